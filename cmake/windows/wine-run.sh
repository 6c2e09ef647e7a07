#!/bin/sh
# Runs a Windows program under Wine in a prefix of its own: the emulator that ctest and
# gtest_discover_tests use for the windows-x64 build, and the way scripts reach Wine.
#
#   wine-run.sh PREFIX WINE_LOADER PROGRAM [ARGUMENT...]
#
# The prefix is made on first use, under a lock, so that programs started at once do not each
# try to boot it. It is always a 64-bit prefix, booted by the 64-bit loader beside
# WINE_LOADER where there is one: a 32-bit program then runs in it as on 64-bit Windows
# (WOW64), beside 64-bit ones. Debug channels are off, and the Mono and Gecko installers are
# not offered.
set -eu
if [ "$#" -lt 3 ]; then
    echo "usage: wine-run.sh PREFIX WINE_LOADER PROGRAM [ARGUMENT...]" >&2
    exit 2
fi
prefix=$1
loader=$2
shift 2

WINEPREFIX=$prefix
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES

if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$(dirname "$prefix")"
    (
        flock 9
        if [ ! -f "$prefix/system.reg" ]; then
            booter=$loader
            if [ -x "$(dirname "$loader")/wine64" ]; then
                booter=$(dirname "$loader")/wine64
            fi
            "$booter" wineboot --init >/dev/null 2>&1 || true
            # The registry reaches the disk when the server ends; wait for that (not forever:
            # a server started as persistent does not end by itself).
            for server in "$(dirname "$loader")/wineserver64" "$(dirname "$loader")/wineserver32" \
                          "$(command -v wineserver || true)"; do
                if [ -n "$server" ] && [ -x "$server" ]; then
                    timeout 300 "$server" -w 2>/dev/null || true
                    break
                fi
            done
        fi
    ) 9>"$prefix.lock"
fi

# The program's output goes through files, not straight to the caller's pipes: the Wine server
# and the services that the first program of a session starts (winedevice.exe and others)
# inherit its standard output and keep it open after the program has ended, and whoever reads
# the pipe (ctest, gtest_discover_tests) would wait for them until it times out.
output=$(mktemp)
errors=$(mktemp)
trap 'rm -f "$output" "$errors"' EXIT
trap 'exit 130' INT TERM
status=0
"$loader" "$@" >"$output" 2>"$errors" || status=$?
cat "$output"
cat "$errors" >&2
exit "$status"
