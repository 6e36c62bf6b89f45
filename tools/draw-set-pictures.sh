#!/bin/sh
# The start of the tools that make the README's set examples
# (tools/make-*.sh), sourced from the top of the tree: `build` is the
# build folder (the caller's first argument, default build) and `top` the
# tree; it moves into a temporary folder, removed on exit, and draws there
# the pictures those examples use: five, 512 x 512, drawn by ImageMagick
# itself, four of them listed in set.txt.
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
