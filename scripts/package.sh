#!/usr/bin/env bash
# Builds the packages into build/packages:
#   quorvel_VERSION_ARCH.deb          the Linux tool (native build, linked statically)
#   quorvel-VERSION-windows.zip       x86/quorvel.exe and x64/quorvel.exe, README.md, LICENSE
#                                     (windows-x86 and windows-x64 builds)
#   bash scripts/package.sh [deb|zip]   one of them only; both without an argument
# The Windows builds need mingw-w64 (scripts/test-windows.sh installs it).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
exec </dev/null

what=${1:-all}
case "$what" in
    all|deb|zip) ;;
    *) echo "usage: bash scripts/package.sh [deb|zip]" >&2; exit 2 ;;
esac
jobs=$(nproc 2>/dev/null || echo 2)

# What this run built, listed at the end; a package from an earlier run is not listed.
built=()
# Adds the packages that match a pattern to the list; none is a failure of the step that ran.
collect() {
    local found
    found=$(ls -1t build/packages/$1 2>/dev/null | head -n 1 || true)
    if [ -z "$found" ]; then
        echo "package: no build/packages/$1 after cpack" >&2
        exit 1
    fi
    built+=("$found")
}

if [ "$what" != zip ]; then
    echo "== package: the .deb"
    cmake --preset native
    cmake --build --preset native -j "$jobs"
    cpack --preset deb
    collect 'quorvel_*.deb'
fi
if [ "$what" != deb ]; then
    echo "== package: the Windows zip"
    for preset in windows-x86 windows-x64; do
        cmake --preset "$preset"
        cmake --build --preset "$preset" -j "$jobs"
    done
    cpack --preset windows-zip
    collect 'quorvel-*-windows.zip'
fi
echo "== packages in build/packages:"
printf '%s\n' "${built[@]}"
