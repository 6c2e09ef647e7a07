#!/bin/sh
# The emulator of the windows-x86 build: runs a 32-bit Windows program under the 32-bit Wine,
# in a 64-bit prefix (as 64-bit Windows runs it), through wine-run.sh.
#
#   wine32-run.sh PREFIX WINE_LOADER PROGRAM [ARGUMENT...]
#
# Where there is no 32-bit Wine that runs (wine32:i386 not installed, or a kernel that cannot
# execute 32-bit Linux programs, which the 32-bit loader is) it says so on standard error.
# Asked for a GoogleTest list it then lists nothing, so that ctest registers no unit test
# instead of stopping at a discovery error, and the build's other tests (the PE header checks)
# still run. Anything else fails.
set -eu
if [ "$#" -lt 3 ]; then
    echo "usage: wine32-run.sh PREFIX WINE_LOADER PROGRAM [ARGUMENT...]" >&2
    exit 2
fi
if [ -x "$2" ] && "$2" --version >/dev/null 2>&1; then
    exec "$(dirname "$0")/wine-run.sh" "$@"
fi
if [ -x "$2" ]; then
    echo "wine32-run.sh: the 32-bit Wine at $2 does not run here; $3 is not run" >&2
else
    echo "wine32-run.sh: no 32-bit Wine at $2; $3 is not run" >&2
fi
for argument in "$@"; do
    if [ "$argument" = "--gtest_list_tests" ]; then
        exit 0
    fi
done
exit 1
