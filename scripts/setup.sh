#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need, when run as root.
set -euo pipefail

packages=(cmake g++ make pkg-config libgtest-dev libssl-dev openssl libsimdjson-dev bubblewrap util-linux
          clang libclang-rt-14-dev clang-tidy cppcheck valgrind strace libbenchmark-dev libnss-systemd)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
