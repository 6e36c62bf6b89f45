#!/bin/sh
# Makes docs/final-screen.png, the README's picture of the final screen an
# operator sees: cbgen run on samples/rose.gif at a terminal (script(1)
# plays it) with its window on an Xvfb server of its own, shot with xwd
# once the codebook is written, then dismissed with a key.
#
#   tools/make-screenshot.sh [BUILD_DIR]     (default build; run from the top)
set -eu

build=${1:-build}
top=$(pwd)
display=:71
work=$(mktemp -d)
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
sleep 1

cp "$top/samples/rose.gif" "$top/$build/SVGA256.DRV" "$work/"
cd "$work"
# The answers, then a pause that keeps the terminal open while the final
# screen is held.
{ printf '0.05\n0.1\n'; sleep 30; } |
  DISPLAY=$display script -qc "$top/$build/cbgen rose.gif" /dev/null >/dev/null 2>&1 &

window=""
for _ in $(seq 1 200); do
  window=$(DISPLAY=$display xdotool search --name 'written to teste.cod' 2>/dev/null | head -n 1) || true
  [ -n "$window" ] && break
  sleep 0.05
done
[ -n "$window" ] || { echo "no final screen shown" >&2; exit 1; }
sleep 0.5  # the last frame is drawn at the window's next tick
DISPLAY=$display xwd -silent -id "$window" | convert xwd:- "$top/docs/final-screen.png"
DISPLAY=$display xdotool keydown --window "$window" space
echo "docs/final-screen.png: $(DISPLAY=$display xdotool getwindowname "$window" 2>/dev/null || echo dismissed)"
