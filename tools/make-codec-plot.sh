#!/bin/sh
# Makes docs/compression-coded.png and docs/compression-entropy.png, the
# README's example of compressing: codebooks trained on four pictures
# ImageMagick draws (as tools/make-set-plot.sh does) and measured on a
# fifth, their coded stream's rate and their indices' entropy each beside
# baseline JPEG of the same picture.
#
#   tools/make-codec-plot.sh [BUILD_DIR]     (default build; run from the top)
set -eu
build=${1:-build}
top=$(pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
. "$top/tools/draw-set-pictures.sh"
for rate in coded entropy; do
  "$top/$build/cbtool" sweep --set @set.txt --test rose.png --alfa 0.05 --r0 0.03:0.2:6 \
    --refine 10 --jpeg 5,10,20,30,50,75,90 --rate "$rate" \
    --plot "$top/docs/compression-$rate.png" --csv "$top/docs/compression-$rate.csv" > /dev/null
done
