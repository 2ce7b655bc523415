#!/bin/sh
# Installs the Debian packages the build and tests need; does nothing when all
# are present. Uses sudo when not run as root.
set -eu

PACKAGES="cmake make g++ pkg-config
gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib binutils-arm-none-eabi
libunicorn-dev libgtest-dev libgmock-dev libbenchmark-dev
gdb-multiarch
clang libfuzzer-14-dev libclang-rt-14-dev
libyaml-cpp-dev libncurses-dev tmux
python3
libboost-dev
chromium chromium-driver python3-selenium"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
echo "installing:$missing"
$SUDO apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
