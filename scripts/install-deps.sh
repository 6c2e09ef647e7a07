#!/usr/bin/env bash
# Installs the Debian packages that building and testing on Linux need, when any is missing.
set -euo pipefail

# dpkg (dpkg-deb, dpkg -x) reads the .deb in its test; groff-base checks the manual page there.
# prometheus (with promtool) and prometheus-node-exporter serve the --prometheus test.
# zlib1g-dev: --from inflates gzip recordings (libz.a, linked statically).
packages=(cmake g++ make zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev python3 python3-psutil
          clang-format clang-tidy cppcheck dpkg groff-base librsvg2-bin clang-14 libfuzzer-14-dev
          chromium prometheus prometheus-node-exporter "$@")
missing=()
for package in "${packages[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi
echo "installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
