#!/bin/sh
# Makes docs/rate-distortion.png, the README's example of cbtool's plot: a
# sweep over samples/logo.gif with the k-means baseline.
#
#   tools/make-plot.sh [BUILD_DIR]     (default build; run from the top)
set -eu
build=${1:-build}
top=$(pwd)
cd "$top/$build"   # beside the driver file cbgen's screen needs
./cbtool sweep "$top/samples/logo.gif" --alfa 0.02,0.05,0.2 --r0 0.03:0.3:7 --baseline \
  --plot "$top/docs/rate-distortion.png" --csv "$top/docs/rate-distortion.csv"
