#!/bin/sh
# Makes docs/training-set.png, the README's example of training on a set:
# codebooks trained on four pictures ImageMagick draws itself (at 512 x 512,
# in grey levels at their own size) and measured on a fifth, beside
# k-means and their own refinements.
#
#   tools/make-set-plot.sh [BUILD_DIR]     (default build; run from the top)
set -eu
build=${1:-build}
top=$(pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
convert wizard: -resize 512x512! -colorspace gray wizard.png
convert logo: -resize 512x512! logo.png
convert granite: -resize 512x512! granite.jpg
convert -seed 3 -size 512x512 plasma:fractal -blur 0x2 plasma.png
convert rose: -resize 512x512! rose.png
printf '%s\n' wizard.png logo.png granite.jpg plasma.png > set.txt
"$top/$build/cbtool" sweep --set @set.txt --test rose.png --alfa 0.05,0.2 --r0 0.04:0.2:5 \
  --baseline --refine 10 --plot "$top/docs/training-set.png" --csv "$top/docs/training-set.csv"
