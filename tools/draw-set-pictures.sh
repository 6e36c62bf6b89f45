#!/bin/sh
# Draws, in the current folder, the pictures the README's set examples use:
# four to train on (listed in set.txt) and rose.png to measure on, all
# 512 x 512 and drawn by ImageMagick itself. Sourced by
# tools/make-set-plot.sh and tools/make-codec-plot.sh.
convert wizard: -resize 512x512! -colorspace gray wizard.png
convert logo: -resize 512x512! logo.png
convert granite: -resize 512x512! granite.jpg
convert -seed 3 -size 512x512 plasma:fractal -blur 0x2 plasma.png
convert rose: -resize 512x512! rose.png
printf '%s\n' wizard.png logo.png granite.jpg plasma.png > set.txt
