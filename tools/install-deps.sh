#!/bin/sh
# Installs the Debian packages cbgen needs, when any is missing; uses sudo
# when not run as root.
#
#   tools/install-deps.sh run    building and running cbgen and cbtool (make run)
#   tools/install-deps.sh test   that, and everything the tests and checks
#                                use (make test, make check, make fuzz)
#   tools/install-deps.sh package        what making the .deb needs
#   tools/install-deps.sh package-test   what trying it in a chroot needs
set -eu

RUN_PACKAGES="
  build-essential cmake pkg-config
  libgif-dev libsdl2-dev libx11-dev
  libcairo2-dev libpng-dev zlib1g-dev libjpeg-dev libnetpbm-dev libcli11-dev nlohmann-json3-dev
  python3-dev pybind11-dev python3-numpy
  libopenjp2-7-dev libwebp-dev libavif-dev libjxl-dev
"
TEST_PACKAGES="
  libgtest-dev libgmock-dev libbenchmark-dev libfaiss-dev
  clang libclang-rt-14-dev clang-format clang-tidy g++-aarch64-linux-gnu
  xvfb x11-apps xdotool imagemagick gifsicle libx11-dev util-linux
  man-db mandoc python3-pytest python3-scipy libjpeg-turbo-progs python3-pandas
  libopenjp2-tools webp libavif-bin libjxl-tools
  python3-setuptools python3-pybind11 python3-pip python3-venv python3-wheel
"
PACKAGE_PACKAGES="dpkg-dev file"
PACKAGE_TEST_PACKAGES="debootstrap"

case "${1:-test}" in
  run) PACKAGES="$RUN_PACKAGES" ;;
  test) PACKAGES="$RUN_PACKAGES $TEST_PACKAGES" ;;
  package) PACKAGES="$RUN_PACKAGES $PACKAGE_PACKAGES" ;;
  package-test) PACKAGES="$PACKAGE_TEST_PACKAGES" ;;
  *) echo "usage: $0 run|test|package|package-test" >&2; exit 2 ;;
esac

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

echo "installing:$missing"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
