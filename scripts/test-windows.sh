#!/usr/bin/env bash
# Builds the 32-bit and 64-bit Windows executables with mingw-w64 and tests them:
#   windows-x64  build, then ctest under 64-bit Wine: the unit tests, the OS layer's tests, the
#                PE checks, the end-to-end tests of quorvel.exe and of its recording options,
#                a 64-bit target above 4 GiB, and the zip of both builds
#   windows-x86  build, then ctest under the 32-bit Wine (Debian's wine32:i386), in a 64-bit
#                prefix as 64-bit Windows runs a 32-bit program: the same tests, the
#                large-target one against the 64-bit build's reading. Where no 32-bit Wine runs
#                (not installable, or a kernel that cannot execute 32-bit Linux programs) it
#                says so and runs the PE header, manifest and import checks only.
# Installs what is missing (as root, through apt-get, without questions; wine32:i386 after
# adding the i386 architecture). Works without a terminal, standard input or display, as CI
# runs it. Exits non-zero on any failure.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
exec </dev/null

wine64=/usr/lib/wine/wine64
wine32=/usr/lib/wine/wine
wineserver=/usr/lib/wine/wineserver64
prefix=$root/build/windows-x64/wineprefix
prefix32=$root/build/windows-x86/wineprefix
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
# zlib for both targets, its static library linked into each executable.
[ -f /usr/x86_64-w64-mingw32/lib/libz.a ] && [ -f /usr/i686-w64-mingw32/lib/libz.a ] ||
    missing+=(libz-mingw-w64-dev)
if [ "$(id -u)" -eq 0 ]; then
    sudo=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    sudo=(sudo -n)
else
    sudo=(false)  # no root: nothing can be installed
fi
export DEBIAN_FRONTEND=noninteractive
if [ "${#missing[@]}" -gt 0 ]; then
    log "installing ${missing[*]}"
    if [ "${sudo[0]:-}" = false ]; then
        echo "test-windows: missing ${missing[*]}, and only root can install them" >&2
        exit 1
    fi
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" apt-get install -y -q "${missing[@]}"
fi
# The 32-bit Wine, where it can be had: its absence is said below, not a failure.
if [ ! -x "$wine32" ] && [ "${sudo[0]:-}" != false ] && command -v dpkg >/dev/null; then
    log "installing wine32:i386"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        "${sudo[@]}" dpkg --add-architecture i386 || true
    fi
    { "${sudo[@]}" apt-get update -q && "${sudo[@]}" apt-get install -y -q wine32:i386; } ||
        log "wine32:i386 could not be installed"
fi
wine32_runs=false
if [ ! -x "$wine32" ]; then
    wine32_why="no 32-bit Wine is installed ($wine32)"
elif ! wine32_error=$("$wine32" --version 2>&1 >/dev/null); then
    # Debian's 32-bit loader is a 32-bit Linux program: a kernel without IA-32 emulation
    # refuses it ("Exec format error").
    wine32_why="the 32-bit Wine does not run here: ${wine32_error:-no reason given}"
else
    wine32_runs=true
fi

# ---- the 32-bit build first: the 64-bit build's zip test packs it ----
log "windows-x86: configure and build"
cmake --preset windows-x86
cmake --build --preset windows-x86 -j "$jobs"

stop_wine() {
    for folder in "$prefix" "$prefix32"; do
        WINEPREFIX=$folder "$wineserver" -k >/dev/null 2>&1 || true
        WINEPREFIX=$folder "$wineserver" -w >/dev/null 2>&1 || true
    done
}
trap stop_wine EXIT

# ---- the 64-bit build: everything under Wine ----
log "windows-x64: configure and build (boots the Wine prefix the first time)"
cmake --preset windows-x64
cmake --build --preset windows-x64 -j "$jobs"
# One persistent Wine server (with its services) for the run: the unit tests' discovery then
# takes well under its limit. Its output goes nowhere, so it holds no pipe of ctest's.
WINEPREFIX=$prefix "$wineserver" -p >/dev/null 2>&1 || true
log "windows-x64: unit tests, PE checks, end-to-end tests and the zip under Wine"
# The zip test packs the 32-bit build built above; here its absence is a failure, not a skip.
QUORVEL_REQUIRE_X86=1 ctest --preset windows-x64 -j "$jobs"
stop_wine

# ---- the 32-bit build under the 32-bit Wine, where one runs ----
if [ "$wine32_runs" = true ]; then
    # The prefix was booted (by the 64-bit loader) when the build was made; a persistent
    # server before ctest, whose discovery of the unit tests runs them under Wine.
    WINEPREFIX=$prefix32 "$wineserver" -p >/dev/null 2>&1 || true
    log "windows-x86: unit tests, PE checks and end-to-end tests under the 32-bit Wine"
    ctest --preset windows-x86 -j "$jobs"
    stop_wine
else
    log "windows-x86: $wine32_why; its unit and end-to-end tests are not run"
    log "windows-x86: PE header, manifest and import checks"
    # The build registered no Wine test, and its emulator lists no unit test.
    ctest --preset windows-x86
fi
trap - EXIT
log "all passed"
