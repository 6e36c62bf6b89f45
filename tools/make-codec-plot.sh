#!/bin/sh
# Makes docs/compression-coded.png and docs/compression-entropy.png, the
# README's example of compressing: codebooks trained on four pictures
# ImageMagick draws (as tools/make-set-plot.sh does) and measured on a
# fifth, their coded stream's rate and their indices' entropy each beside
# baseline JPEG of the same picture; the first with k-means and the
# codebooks refined and coded weighing the rate.
#
#   tools/make-codec-plot.sh [BUILD_DIR]     (default build; run from the top)
set -eu
. tools/draw-set-pictures.sh
# The coded plot adds k-means and each codebook refined and coded at six
# weights of the rate (sweep --lambda); the entropy plot has no such points.
for rate in coded entropy; do
  more=""
  [ "$rate" = coded ] && more="--baseline --lambda 1,2,4,8,16,32"
  # shellcheck disable=SC2086
  "$top/$build/cbtool" sweep --set @set.txt --test rose.png --alfa 0.05 --r0 0.03:0.2:6 \
    --refine 10 --jpeg 5,10,20,30,50,75,90 --rate "$rate" $more \
    --plot "$top/docs/compression-$rate.png" --csv "$top/docs/compression-$rate.csv" > /dev/null
done
