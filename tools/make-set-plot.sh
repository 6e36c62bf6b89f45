#!/bin/sh
# Makes docs/training-set.png, the README's example of training on a set:
# codebooks trained on four pictures ImageMagick draws itself (at 512 x 512,
# in grey levels at their own size) and measured on a fifth, beside
# k-means and their own refinements.
#
#   tools/make-set-plot.sh [BUILD_DIR]     (default build; run from the top)
set -eu
. tools/draw-set-pictures.sh
"$top/$build/cbtool" sweep --set @set.txt --test rose.png --alfa 0.05,0.2 --r0 0.04:0.2:5 \
  --baseline --refine 10 --plot "$top/docs/training-set.png" --csv "$top/docs/training-set.csv"
