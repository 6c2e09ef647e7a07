#!/usr/bin/env bash
# Builds the 32-bit and 64-bit Windows executables with mingw-w64 and tests them:
#   windows-x86  build, then ctest: the PE header, manifest and import checks of the 32-bit
#                executables (this machine has no 32-bit Wine to run them)
#   windows-x64  build, then ctest under 64-bit Wine: the unit tests, the OS layer's tests, the
#                PE checks, the end-to-end tests of quorvel.exe and of its recording options,
#                and the zip of both builds
# Installs what is missing (as root, through apt-get, without questions). Works without a
# terminal, standard input or display, as CI runs it. Exits non-zero on any failure.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
exec </dev/null

wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
prefix=$root/build/windows-x64/wineprefix
jobs=$(nproc 2>/dev/null || echo 2)

log() { printf '== test-windows: %s\n' "$*"; }

# ---- tools ----
missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v make >/dev/null || missing+=(make)
command -v python3 >/dev/null || missing+=(python3)
command -v flock >/dev/null || missing+=(util-linux)
command -v rsvg-convert >/dev/null || missing+=(librsvg2-bin)  # renders the Windows build's plot
command -v i686-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-i686)
command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-x86-64)
[ -x "$wine64" ] && [ -x "$wineserver" ] || missing+=(wine64)
[ -f /usr/src/googletest/CMakeLists.txt ] || missing+=(googletest)
if [ "${#missing[@]}" -gt 0 ]; then
    log "installing ${missing[*]}"
    if [ "$(id -u)" -eq 0 ]; then
        sudo=()
    elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
        sudo=(sudo -n)
    else
        echo "test-windows: missing ${missing[*]}, and only root can install them" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" apt-get install -y -q "${missing[@]}"
fi

# ---- the 32-bit build: subsystem 5.01, checked without running ----
log "windows-x86: configure and build"
cmake --preset windows-x86
cmake --build --preset windows-x86 -j "$jobs"
log "windows-x86: PE header, manifest and import checks"
ctest --preset windows-x86

# ---- the 64-bit build: everything under Wine ----
log "windows-x64: configure and build (boots the Wine prefix the first time)"
cmake --preset windows-x64
cmake --build --preset windows-x64 -j "$jobs"

stop_wine() {
    WINEPREFIX=$prefix "$wineserver" -k >/dev/null 2>&1 || true
    WINEPREFIX=$prefix "$wineserver" -w >/dev/null 2>&1 || true
}
trap stop_wine EXIT
# One persistent Wine server (with its services) for the run: the unit tests' discovery then
# takes well under its 5 s limit. Its output goes nowhere, so it holds no pipe of ctest's.
WINEPREFIX=$prefix "$wineserver" -p >/dev/null 2>&1 || true

log "windows-x64: unit tests, PE checks, end-to-end tests and the zip under Wine"
# The zip test packs the 32-bit build built above; here its absence is a failure, not a skip.
QUORVEL_REQUIRE_X86=1 ctest --preset windows-x64 -j "$jobs"
stop_wine
trap - EXIT
log "all passed"
