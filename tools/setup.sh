#!/bin/sh
# Install the Debian packages that the build and the tests need; packages that
# are already installed are skipped. Uses sudo when not run as root; without
# sudo it names what is missing and the command to run as root.
set -eu
packages="cmake ninja-build make g++ clang libclang-rt-14-dev pkg-config
g++-mips-linux-gnu binutils-mips-linux-gnu
libunicorn-dev lzma-dev googletest libgtest-dev"

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    sudo=""
elif command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
else
    echo "tools/setup.sh: missing Debian packages:$missing; as root, run: su -c 'apt-get update && apt-get install -y --no-install-recommends$missing'" >&2
    exit 1
fi
echo "Installing:$missing"
$sudo apt-get update
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
