#!/bin/bash
# Runs cbtool's subcommands (and cbgen, and the Python module) on the
# samples and the golden pictures, and prints one line per output and per
# message: its name and its SHA-256. Two builds give the same lines when
# they behave the same:
#
#   tools/compare-outputs.sh build > before.txt   # on one build
#   tools/compare-outputs.sh build > after.txt    # on another
#   diff before.txt after.txt
#
# A PDF is hashed without its dates. A command's standard output, standard error and status count as its
# messages; every file it writes counts as an output.
set -u
build=$(cd "${1:?usage: compare-outputs.sh BUILD_DIR}" && pwd)
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir bin && ln -s "$build/cbtool" bin/cbtool && ln -s "$build/cbgen" bin/cbgen
export PATH="$work/bin:$PATH"
unset DISPLAY WAYLAND_DISPLAY
cp "$repo"/samples/*.gif "$repo"/tests/golden/*.gif "$repo"/tests/golden/*.cod \
  "$repo"/tests/tool/pictures/rose.jpg "$repo"/tests/tool/streams/*.cbix .
cp "$build/SVGA256.DRV" .

n=0
# run NAME COMMAND...: the command's messages and status, then every file
# it wrote in out/ (emptied before).
run() {
  local name=$1
  shift
  rm -rf out && mkdir out
  "$@" >stdout 2>stderr </dev/null
  local rc=$?
  if [ -n "${COMPARE_SHOW:-}" ]; then { echo "== $name"; cat stdout stderr; } >&2; fi
  echo "$name status $rc"
  echo "$name stdout $(sha256sum <stdout | cut -c1-64)"
  echo "$name stderr $(sha256sum <stderr | cut -c1-64)"
  local f
  for f in $(cd out && find . -type f | sort); do
    # A PDF holds the time it was made.
    echo "$name ${f#./} $(grep -av 'CreationDate\|ModDate' "out/$f" | sha256sum | cut -c1-64)"
  done
  n=$((n + 1))
}

pictures="rose.gif logo.gif granite_i.gif logo800.gif netscape_mono.gif rose2x.gif"
codebooks=$(ls ./*.cod | sort)
for s in "" info sheet encode decode compress decompress eval jpeg anchor compare train refine sweep; do
  run "help-$s" cbtool $s --help
done
run "version" cbtool --version

for c in $codebooks; do
  run "info-$c" cbtool info "$c"
  run "info-json-$c" cbtool info --json --neurons "$c"
  run "sheet-$c" cbtool sheet "$c" -o out/s.png --scale 3
  run "sheet-b-$c" cbtool sheet "$c" -o out/s.svg --order brightness
done
cb=logo800_0.05_0.1.cod
for p in $pictures rose.jpg; do
  run "encode-$p" cbtool encode "$p" "$cb" -o out/map.png
  cp out/map.png map.png
  run "decode-$p" cbtool decode "$cb" map.png -o out/recon.png
  run "compress-$p" cbtool compress "$p" "$cb" -o out/s.cbix
  cp out/s.cbix s.cbix
  run "decompress-$p" cbtool decompress s.cbix "$cb" -o out/recon.png
  run "compress-l4-$p" cbtool compress "$p" "$cb" -o out/s.cbix --lambda 4 --jobs 3
  run "eval-$p" cbtool eval "$p" "$cb" -o out/recon.png
  run "eval-json-$p" cbtool eval --json "$p" "$cb"
done
for c in $codebooks; do
  run "eval-set-$c" cbtool eval --per-picture --csv out/e.csv $pictures "$c"
  run "eval-lambda-$c" cbtool eval --json --lambda 2 rose.gif logo.gif "$c"
done
for x in rose.cbix logo.cbix rose_lambda4.cbix; do
  run "decompress-$x" cbtool decompress "$x" "$cb" -o out/recon.png
done
run "jpeg" cbtool jpeg --quality 10,50,90 --csv out/j.csv $pictures rose.jpg
run "train" cbtool train --alfa 0.05 --r0 0.1 -o out/t.cod rose.gif logo.gif rose.jpg
run "train-jobs" cbtool train --alfa 0.2 --r0 0.04 --jobs 2 -o out/t.cod granite_i.gif rose2x.gif
run "train-neurons" cbtool train --alfa 0.05 --neurons 100 -o out/t.cod rose.gif logo.gif
run "train-full" cbtool train --alfa 0.05 --r0 0.001 --table 50 -o out/t.cod rose.gif
run "refine" cbtool refine "$cb" rose.gif logo.gif -o out/r.cod --iterations 5
run "refine-prune" cbtool refine "$cb" rose.gif -o out/r.cod --prune --iterations 3 --jobs 2
run "refine-lambda" cbtool refine "$cb" rose.gif logo.gif -o out/r.cod --lambda 8 --iterations 4
run "sweep" cbtool sweep rose.gif --alfa 0.05,0.2 --r0 0.05:0.1:2 --csv out/s.csv --plot out/s.png \
  --keep out
run "sweep-set" cbtool sweep --set rose.gif --set logo.gif --test granite_i.gif --alfa 0.05 --r0 0.1 \
  --baseline --refine 2 --lambda 1,4 --csv out/s.csv --plot out/s.svg
run "sweep-jpeg" cbtool sweep --set rose.gif --set logo.gif --alfa 0.1 --r0 0.1 --jpeg 50,90 \
  --plot out/s.pdf --rate entropy
run "sweep-fixed" cbtool sweep rose.gif --alfa 0.1 --r0 0.08 --plot out/s.png --rate fixed

# Messages at and past every limit.
run "alfa-over" cbtool train --alfa 1.5 --r0 0.1 -o out/t.cod rose.gif
run "alfa-top" cbtool train --alfa 1 --r0 2 --table 100 -o out/t.cod rose.gif
run "r0-over" cbtool train --alfa 0.1 --r0 2.5 -o out/t.cod rose.gif
run "r0-neg" cbtool train --alfa 0.1 --r0 -1 -o out/t.cod rose.gif
run "table-low" cbtool train --alfa 0.1 --r0 0.1 --table 1 -o out/t.cod rose.gif
run "table-high" cbtool train --alfa 0.1 --r0 0.1 --table 65537 -o out/t.cod rose.gif
run "neurons-high" cbtool train --alfa 0.1 --neurons 65536 -o out/t.cod rose.gif
run "neurons-table" cbtool train --alfa 0.1 --neurons 100 --table 100 -o out/t.cod rose.gif
run "jobs-high" cbtool compress rose.gif "$cb" -o out/s.cbix --jobs 4097
run "iterations-high" cbtool refine "$cb" rose.gif -o out/r.cod --iterations 100001
run "iterations-top" cbtool refine "$cb" rose.gif -o out/r.cod --iterations 100000 --jobs 1 --max-pixels 10
run "sweep-iterations" cbtool sweep rose.gif --alfa 0.1 --r0 0.1 --refine 100001
run "list-count-high" cbtool sweep rose.gif --alfa 0.1:0.2:10001 --r0 0.1
run "list-count-top" cbtool sweep rose.gif --alfa 0.1:0.2:10000 --r0 0:0.1:0
run "list-count-zero" cbtool sweep rose.gif --alfa 0.1:0.2:0 --r0 0.1
run "lambda-list-high" cbtool sweep rose.gif --alfa 0.1 --r0 0.1 --lambda 1:2:10001
run "quality-high" cbtool jpeg --quality 101 rose.gif
run "quality-low" cbtool jpeg --quality 0 rose.gif
run "scale-high" cbtool sheet "$cb" -o out/s.png --scale 257
run "max-pixels" cbtool eval --max-pixels 100 rose.gif "$cb"
run "lambda-neg" cbtool compress rose.gif "$cb" -o out/s.cbix --lambda -1
run "lambda-bad" cbtool refine "$cb" rose.gif -o out/r.cod --lambda x
/usr/bin/python3 - "$build" >/dev/null 2>&1 <<'PY' && run "big-codebook" cbtool compress rose.gif big.cod -o out/s.cbix
import struct, sys
n = 65535
with open("big.cod", "wb") as f:
    f.write(struct.pack("<H", n))
    for k in range(n):
        f.write(struct.pack("<5f", 0.5, 0.5, 0.5, 0.5, 0.0))
PY
run "big-codebook-eval" cbtool eval rose.gif big.cod
run "big-codebook-refine" cbtool refine big.cod rose.gif -o out/r.cod --iterations 1

# The messages the README quotes, and damaged and foreign inputs.
mkdir x
run "msg-folder" cbtool info x
run "msg-png-codebook" cbtool info map.png
run "msg-stdin-twice" cbtool eval - -
printf 'BM\0\0\0\0\0\0\0\0\0\0' >p.bmp
run "msg-bmp" cbtool eval p.bmp "$cb"
run "msg-comma" cbtool sweep rose.gif --alfa 0,05 --r0 0.1
run "msg-hex" cbtool train rose.gif --alfa 0x0.1p0 --r0 0.1 -o out/t.cod
head -c 100 map.png >cut.png
run "msg-cut-png" cbtool eval cut.png "$cb"
run "msg-cut-map" cbtool decode "$cb" cut.png -o out/r.png
head -c 300 rose.jpg >cut.jpg
run "msg-cut-jpeg" cbtool eval cut.jpg "$cb"
head -c 200 rose.gif >cut.gif
run "msg-cut-gif" cbtool eval cut.gif "$cb"
printf 'P5\n4 4\n255\n\1\2' >cut.pgm
run "msg-cut-pgm" cbtool eval cut.pgm "$cb"
head -c 30 rose.cbix >torn.cbix
run "msg-torn-stream" cbtool decompress torn.cbix "$cb" -o out/r.png
/usr/bin/python3 -c 'import sys; b = bytearray(open("rose.cbix", "rb").read()); b[30] ^= 1; open("flipped.cbix", "wb").write(b)'
run "msg-flipped-stream" cbtool decompress flipped.cbix "$cb" -o out/r.png
/usr/bin/python3 -c 'import sys; b = bytearray(open("rose.cbix", "rb").read()); b[4] = 9; open("v9.cbix", "wb").write(b)'
run "msg-version-stream" cbtool decompress v9.cbix "$cb" -o out/r.png
run "msg-other-codebook" cbtool decompress rose.cbix logo800_0.2_0.04.cod -o out/r.png
head -c 21 "$cb" >cut.cod
run "msg-cut-codebook" cbtool info cut.cod
run "msg-missing" cbtool info none.cod
run "msg-output-folder" cbtool encode rose.gif "$cb" -o x
run "msg-csv-folder" cbtool eval rose.gif "$cb" --csv x
run "msg-table-low" cbtool train rose.gif --alfa 0.1 --r0 0.1 --table 1 -o out/t.cod
run "msg-scale-low" cbtool sheet "$cb" -o out/s.png --scale 0
run "msg-anchor-quality" cbtool anchor rose.gif --codec jxl --quality 2
run "msg-anchor-codec" cbtool anchor rose.gif --codec png --quality 2
run "anchor" cbtool anchor rose.gif logo.gif --codec jpeg,webp --quality 30,70 --csv out/a.csv

# cbgen itself.
for p in rose.gif logo.gif granite_i.gif netscape_mono.gif; do
  run "cbgen-$p" bash -c "printf '0.05\n0.1\n' | cbgen $p && mv teste.cod out/"
done
run "cbgen-usage" cbgen
run "cbgen-bad-answer" bash -c "printf 'x\n' | cbgen rose.gif"

# The Python module.
cat >module.py <<'PY'
import cbgen, numpy as np
W = cbgen.read_codebook("logo800_0.05_0.1.cod")
print(W.shape, W.dtype, float(W.sum()))
for name in sorted(n for n in dir(cbgen) if not n.startswith("_")):
    print(name, (getattr(cbgen, name).__doc__ or "").strip())
def show(f, *a, **k):
    try:
        r = f(*a, **k)
        print(f.__name__, "->", repr(r)[:2000])
    except Exception as e:
        print(f.__name__, "raised", type(e).__name__, e)
lv = cbgen.grey_levels("rose.gif")
show(cbgen.grey_levels, "logo.gif")
show(cbgen.grey_levels, "nothing.gif")
for fn in ("evaluate", "encode", "compress", "refine", "train", "kmeans"):
    if hasattr(cbgen, fn):
        print("has", fn)
show(cbgen.write_codebook, "out/w.cod", W)
show(cbgen.write_codebook, "out/z.cod", np.zeros((65536, 5), np.float32))
show(cbgen.write_codebook, "out/z.cod", np.zeros((0, 5), np.float32))
show(cbgen.evaluate, ["rose.gif", "logo.gif"], W)
show(cbgen.evaluate, "rose.gif", W, lam=3.0)
show(cbgen.encode, lv, W)
c = cbgen.compress(lv, W, lam=2.0)
print(len(c), hash(bytes(c)) & 0)
import hashlib
print(hashlib.sha256(bytes(c)).hexdigest())
show(cbgen.decompress, c, W)
show(cbgen.decompress, c[:-1], W)
show(cbgen.decode, cbgen.encode(lv, W), W, lv.shape)
show(cbgen.normalize, cbgen.blocks(lv))
if hasattr(cbgen, "refine"):
    show(cbgen.refine, W, ["rose.gif"], iterations=2)
    show(cbgen.refine, W, ["rose.gif"], iterations=3, lam=4.0)
    show(cbgen.refine, W, ["rose.gif"], iterations=3, prune=True)
    show(cbgen.refine, W, ["rose.gif"], iterations=-1)
if hasattr(cbgen, "train"):
    show(cbgen.train, ["rose.gif"], alfa=0.05, r0=0.1)
    show(cbgen.train, ["rose.gif"], alfa=1.5, r0=0.1)
    show(cbgen.train, ["rose.gif"], alfa=0.05, r0=2.5)
    show(cbgen.train, ["rose.gif"], alfa=0.05, r0=0.1, table=1)
    show(cbgen.train, ["rose.gif"], alfa=0.05, r0=0.1, table=65537)
if hasattr(cbgen, "kmeans"):
    show(cbgen.kmeans, ["rose.gif"], 0)
    show(cbgen.kmeans, ["rose.gif"], 65536)
    show(cbgen.kmeans, ["rose.gif"], 8)
PY
run "python" env PYTHONPATH="$build/python" /usr/bin/python3 module.py
echo "commands $n"
