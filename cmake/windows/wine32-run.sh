#!/bin/sh
# The emulator of the windows-x86 build: runs a 32-bit Windows program under a 32-bit Wine when
# the machine has one, through wine-run.sh.
#
#   wine32-run.sh PREFIX WINE_LOADER PROGRAM [ARGUMENT...]
#
# Without one (this project's machines have only the 64-bit wine64 package) it says so on
# standard error. Asked for a GoogleTest list it then lists nothing, so that ctest registers no
# unit test instead of stopping at a discovery error, and the build's other tests (the PE
# header checks) still run. Anything else fails.
set -eu
if [ "$#" -lt 3 ]; then
    echo "usage: wine32-run.sh PREFIX WINE_LOADER PROGRAM [ARGUMENT...]" >&2
    exit 2
fi
if [ -x "$2" ]; then
    exec "$(dirname "$0")/wine-run.sh" "$@"
fi
echo "wine32-run.sh: no 32-bit Wine at $2; $3 is not run" >&2
for argument in "$@"; do
    if [ "$argument" = "--gtest_list_tests" ]; then
        exit 0
    fi
done
exit 1
