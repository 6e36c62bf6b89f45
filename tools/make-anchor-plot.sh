#!/bin/sh
# Makes docs/anchors.png and its CSVs (docs/anchors.csv, .anchors.csv,
# .bd.csv), the README's plot of a swept set beside every anchor:
# codebooks trained on four of the pictures ImageMagick draws
# (tools/draw-set-pictures.sh: the logo, granite, plasma and the rose, as
# tools/make-compare.sh does), plain and refined and coded at six weights of
# the rate, measured on the fifth, the wizard, beside each codec cbtool
# anchor has.
#
#   tools/make-anchor-plot.sh [BUILD_DIR]     (default build; run from the top)
set -eu
. tools/draw-set-pictures.sh
"$top/$build/cbtool" sweep --set logo.png granite.jpg plasma.png rose.png --test wizard.png \
  --alfa 0.05 --r0 0.03:0.2:6 --refine 10 --lambda 1,2,4,8,16,32 \
  --anchor jpeg:5,10,20,30,40,50,60 --anchor jpeg-opt:5,10,20,30,40,50,60 \
  --anchor jpeg2000:10,15,20,30,40,50,60 --anchor webp:0,20,40,60,70,80 \
  --anchor avif:0,20,30,40,50,60 --anchor jxl:5,20,40,50,60,70 \
  --metric psnr8 --plot "$top/docs/anchors.png" --csv "$top/docs/anchors.csv"
