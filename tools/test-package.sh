#!/bin/sh
# Installs the cbgen package from BUILD_DIR (made by make package) in a fresh
# Debian 12 chroot (debootstrap, minbase) with apt-get, then runs cbgen from
# an empty folder on a sample, answers piped in, and compares its codebook
# with the one the build folder's cbgen writes, and reads that codebook
# with the Python module the package installs; then draws the codebook and
# codes the sample with two of the other codecs, which cbtool loads as
# modules from the install folder. Needs root.
#
#   tools/test-package.sh build-package
set -eu

build=${1:-build-package}
deb=$(ls "$build"/cbgen_*.deb | head -n 1)
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
root=$(mktemp -d /var/tmp/cbgen-chroot-XXXXXX)
cleanup() {
  umount "$root/proc" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT INT TERM

echo "debootstrap into $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.log" 2>&1 ||
  { cat "$root.log"; rm -f "$root.log"; exit 1; }
rm -f "$root.log"
mount -t proc proc "$root/proc"
cp "$deb" "$root/tmp/"
chroot "$root" apt-get update -qq
chroot "$root" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")"

# The codebook the same program writes here, for the comparison.
here=$(mktemp -d)
cp samples/rose.gif SVGA256.DRV "$here/"
(cd "$here" && printf '0.05\n0.1\n' | env -u DISPLAY -u WAYLAND_DISPLAY "$OLDPWD/$build/cbgen" rose.gif >/dev/null)

chroot "$root" sh -c '
  set -eu
  mkdir /tmp/run && cd /tmp/run
  printf "0.05\n0.1\n" | cbgen /usr/share/doc/cbgen/samples/rose.gif
  echo
  test -s teste.cod
  test -f /usr/share/man/man1/cbgen.1.gz
  test -f /usr/share/cbgen/SVGA256.DRV
  python3 -c "import cbgen; W = cbgen.read_codebook(\"teste.cod\"); print(W.shape[0], \"neurons read by the Python module\")"
  # The other codecs and the drawing: modules cbtool loads from the install folder.
  cbtool sheet teste.cod -o sheet.png
  test -s sheet.png
  cbtool anchor /usr/share/doc/cbgen/samples/rose.gif --codec webp,jxl --quality 50'
cmp "$root/tmp/run/teste.cod" "$here/teste.cod"
rm -rf "$here"
echo "package test: installed, ran, same codebook"
