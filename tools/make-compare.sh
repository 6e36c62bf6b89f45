#!/bin/sh
# Makes docs/compare.png, the README's picture of a codebook beside the
# other codecs: a codebook of 1024 neurons trained on four of the pictures
# ImageMagick draws (tools/draw-set-pictures.sh: the logo, granite, plasma
# and the rose), its stream on the fifth, the wizard, at the lambda that
# lands nearest 0.4 bits a pixel, and each anchor at the quality nearest
# that: the wizard's face and hat.
#
#   tools/make-compare.sh [BUILD_DIR]     (default build; run from the top)
set -eu
. tools/draw-set-pictures.sh
"$top/$build/cbtool" train logo.png granite.jpg plasma.png rose.png --alfa 0.05 --neurons 1024 \
  -o set1024.cod > /dev/null 2>&1
"$top/$build/cbtool" compare wizard.png set1024.cod --bpp 0.4 --lambda auto \
  --crop 160x160+80+60 -o "$top/docs/compare.png"
