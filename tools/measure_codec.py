"""The codec's curves against the other codecs, picture by picture.

Run through tools/measure-codec.sh (it finds the build and the module). The
photographs come in two folds; each picture of one fold is measured with
codebooks trained on the other: several sizes, each plain and refined at
several lambdas, coded plainly and at those lambdas. Every VQ point is a
stream compress wrote and decompress decoded: its rate is the file's size,
its psnr8 and SSIM those of the decoded picture. The anchors are cbtool
anchor's rows. For each picture and anchor: the mean difference over
0.25 .. 1 bpp (on log-rate) between the best VQ curve (the upper envelope of
every VQ point) and the anchor's curve, both piecewise-cubic (PCHIP) in
log-rate, over the part of the range both cover.

Trained and refined codebooks, and the anchors' rows, are kept in a cache
keyed by what they are made of: the pictures' bytes, the parameters, and the
bytes cbtool's train and refine give on a small probe, so a codec change
reuses them and a change to training or refining remakes them.
"""
import argparse
import concurrent.futures
import csv
import hashlib
import math
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy.interpolate import PchipInterpolator

cbgen = None  # the module, imported from the build named on the command line

FOLD_A = "camera coffee rocket coins brick gravel".split()
FOLD_B = "astronaut chelsea motorcycle_left moon grass page".split()
# Up to the largest codebook a stream holds: on smooth pictures even 8192 neurons stop short of
# 1 bpp (README.md, "Measuring the codec").
SIZES = [8, 16, 32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 1536, 2048, 3072, 4096, 6144, 8192,
         12288, 16384, 24576, 32768, 49152, 65535]
LAMBDAS = [0.125, 0.25, 0.5, 1, 2, 4, 8, 16, 32, 64, 128]
ALFA = 0.05
DEFAULT_TABLE = 2400  # train's table; larger codebooks need a larger one
REFINE_ITERATIONS = 5
ANCHORS = {
    "jpeg": [2, 3, 5, 10, 15, 20, 25, 30, 40, 50, 60, 70, 80, 90, 95],
    "jpeg-opt": [2, 3, 5, 10, 15, 20, 25, 30, 40, 50, 60, 70, 80, 90, 95],
    "jpeg2000": [15, 20, 25, 30, 40, 50, 60, 70, 85, 100, 120, 150],
    "webp": [0, 5, 10, 20, 30, 40, 50, 60, 70, 80, 90],
    "avif": [0, 5, 10, 20, 30, 40, 50, 60, 70, 80, 90],
    "jxl": [5, 10, 20, 30, 40, 50, 60, 70, 80, 90, 95],
}
LOW, HIGH = 0.25, 1.0
TIMEOUT = 600  # seconds for one cbtool run
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Failed(Exception):
    pass


def run(cbtool, args):
    """cbtool with these arguments; its standard output, or Failed with its last line."""
    try:
        r = subprocess.run([cbtool, *args], capture_output=True, text=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failed(f"cbtool {args[0]}: no end after {TIMEOUT} s")
    if r.returncode != 0:
        lines = (r.stderr or r.stdout).strip().splitlines()
        raise Failed(lines[-1] if lines else f"cbtool {args[0]}: status {r.returncode}")
    return r.stdout


def digest(*parts):
    h = hashlib.sha256()
    for p in parts:
        h.update(p if isinstance(p, bytes) else str(p).encode())
        h.update(b"\0")
    return h.hexdigest()[:24]


def file_digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def write_atomically(path, data):
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".tmp-")
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def cached(cache, key, suffix, make):
    """The cache's file for key, made by make(temporary path) when missing."""
    path = os.path.join(cache, key + suffix)
    if not os.path.exists(path):
        fd, tmp = tempfile.mkstemp(dir=cache, prefix=".tmp-", suffix=suffix)
        os.close(fd)
        try:
            make(tmp)
            os.replace(tmp, path)
        finally:
            if os.path.exists(tmp):
                os.remove(tmp)
    return path


def probe_keys(cbtool, source, work):
    """What cbtool's train and refine give on a small picture: a change to either changes its key."""
    picture = os.path.join(source, "samples", "logo.gif")
    plain, refined = os.path.join(work, "probe.cod"), os.path.join(work, "probe_refined.cod")
    run(cbtool, ["train", picture, "--alfa", "0.05", "--r0", "0.1", "-o", plain, "--jobs", "1"])
    run(cbtool, ["refine", plain, picture, "--lambda", "4", "--iterations", "2", "-o", refined,
                 "--jobs", "1"])
    return file_digest(plain), file_digest(refined)


# The curves.

def envelope(points):
    """The upper envelope of (rate, value) points: by rate, each above every cheaper one."""
    out = []
    for r, v in sorted((r, v) for r, v in points if r > 0 and math.isfinite(v)):
        if out and v <= out[-1][1]:
            continue
        if out and r == out[-1][0]:
            out.pop()
        out.append((r, v))
    return out


def mean_difference(test, anchor, low=LOW, high=HIGH):
    """The mean of test minus anchor over [low, high] on log-rate, each curve the PCHIP of its
    envelope, over the part of the range both cover; (difference, test's mean, anchor's mean,
    covered low, covered high), or None when they share no stretch of it."""
    curves = [envelope(test), envelope(anchor)]
    if any(len(c) < 2 for c in curves):
        return None
    fits = [PchipInterpolator(np.log([p[0] for p in c]), [p[1] for p in c]) for c in curves]
    a = max([math.log(low)] + [math.log(c[0][0]) for c in curves])
    b = min([math.log(high)] + [math.log(c[-1][0]) for c in curves])
    if b <= a:
        return None
    means = [float(f.integrate(a, b)) / (b - a) for f in fits]
    return means[0] - means[1], means[0], means[1], math.exp(a), math.exp(b)


# The work.

def photo_paths(photos, names):
    paths = {}
    for n in names:
        matches = [f for f in sorted(os.listdir(photos)) if os.path.splitext(f)[0] == n]
        if not matches:
            raise Failed(f"{photos}: no picture named {n}")
        paths[n] = os.path.join(photos, matches[0])
    return paths


def train_jobs(args, cbtool, cache, folds, keys):
    """The codebooks for each fold's test pictures: (fold, kind, size, lambda) -> path or Failed."""
    jobs = {}
    for fold, (train_paths, _) in folds.items():
        pictures = sorted(train_paths.values())
        set_key = digest(*(file_digest(p) for p in pictures), ALFA, keys[0])
        for n in args.sizes:
            key = digest("train", set_key, n)
            table = ["--table", str(n + 1)] if n >= DEFAULT_TABLE else []
            jobs[(fold, "plain", n, 0.0)] = (key, ["train", *pictures, "--alfa", str(ALFA),
                                                   "--neurons", str(n), *table, "--jobs", "1"])
    return jobs


def refine_jobs(args, cache, folds, keys, plain):
    jobs = {}
    for (fold, _, n, _), path in plain.items():
        if isinstance(path, Failed):
            continue
        pictures = sorted(folds[fold][0].values())
        for lam in args.lambdas:
            key = digest("refine", file_digest(path), *(file_digest(p) for p in pictures), lam,
                         REFINE_ITERATIONS, keys[1], *args.refine_args)
            jobs[(fold, "refined", n, lam)] = (key, ["refine", path, *pictures, "--lambda", str(lam),
                                                     "--iterations", str(REFINE_ITERATIONS),
                                                     "--jobs", "1", *args.refine_args])
    return jobs


def make_codebooks(pool, cbtool, cache, jobs):
    def one(key, argv):
        try:
            return cached(cache, key, ".cod", lambda tmp: run(cbtool, argv + ["-o", tmp]))
        except Failed as e:
            return e
    futures = {k: pool.submit(one, *v) for k, v in jobs.items()}
    return {k: f.result() for k, f in futures.items()}


def anchor_rows(pool, cbtool, cache, paths):
    """Each codec's rows for the pictures, as futures: {(picture, codec): [(bpp, psnr8, ssim)]}."""
    def one(path, codec, qualities):
        q = ",".join(str(x) for x in qualities)
        key = digest("anchor", file_digest(path), codec, q)
        out = cached(cache, key, ".csv", lambda tmp: run(
            cbtool, ["anchor", path, "--codec", codec, "--quality", q, "--jobs", "1", "--csv", tmp]))
        with open(out, newline="") as f:
            rows = [r for r in csv.DictReader(f) if r.get("scope", "picture") == "picture"]
        return [(float(r["bpp"]), float(r["psnr8"]), number(r.get("ssim"))) for r in rows]
    return {(n, c): pool.submit(one, p, c, q) for n, p in paths.items() for c, q in ANCHORS.items()}


def number(text):
    try:
        return float(text)
    except (TypeError, ValueError):
        return float("nan")


def code_point(cbtool, work, name, picture, original, codebook, lam, extra):
    """One stream: compress, decompress, measure the decoded picture against the original."""
    fd, stream = tempfile.mkstemp(dir=work, suffix=".cbix")
    os.close(fd)
    decoded = stream[:-5] + ".pgm"
    try:
        argv = ["compress", picture, codebook, "-o", stream, "--jobs", "1", *extra]
        if lam:
            argv += ["--lambda", str(lam)]
        run(cbtool, argv)
        run(cbtool, ["decompress", stream, codebook, "-o", decoded, "--format", "pgm"])
        size = os.path.getsize(stream)
        picture8 = cbgen.grey(decoded)
        if picture8.shape != original.shape:
            raise Failed(f"decompress gave {picture8.shape[1]} x {picture8.shape[0]}, "
                         f"not {original.shape[1]} x {original.shape[0]}")
        mse = float(np.mean((picture8.astype(np.int32) - original.astype(np.int32)) ** 2))
        psnr8 = math.inf if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)
        ssim = cbgen.ssim(picture8, original)
        return size, 8.0 * size / original.size, psnr8, ssim if ssim is not None else math.nan
    finally:
        for p in (stream, decoded):
            if os.path.exists(p):
                os.remove(p)


def coding_jobs(args, codebooks, folds):
    """(fold, picture, kind, size, refine lambda, coding lambda) for every point to code."""
    for (fold, kind, n, lam), path in codebooks.items():
        if isinstance(path, Failed):
            continue
        coded_at = [0.0] + args.lambdas if kind == "plain" else [lam]
        for name in folds[fold][1]:
            for at in coded_at:
                yield (fold, name, kind, n, lam, at), path


def measure(args):
    source = SOURCE
    cbtool = os.path.abspath(args.cbtool)
    os.makedirs(args.out, exist_ok=True)
    cache = os.path.abspath(args.cache)
    os.makedirs(cache, exist_ok=True)
    start = time.monotonic()
    a, b = photo_paths(args.photos, args.fold_a), photo_paths(args.photos, args.fold_b)
    folds = {"A": (b, a), "B": (a, b)}  # fold: (training pictures, test pictures)
    tests = {**a, **b}
    with tempfile.TemporaryDirectory(dir=args.out, prefix=".work-") as work, \
            concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        keys = probe_keys(cbtool, source, work)
        plain = make_codebooks(pool, cbtool, cache, train_jobs(args, cbtool, cache, folds, keys))
        refined = make_codebooks(pool, cbtool, cache, refine_jobs(args, cache, folds, keys, plain))
        codebooks = {**plain, **refined}
        for k, v in codebooks.items():
            if isinstance(v, Failed):
                print(f"no codebook {k[1]} {k[2]}" + (f" at lambda {k[3]:g}" if k[3] else "") +
                      f" for fold {k[0]}: {v}", file=sys.stderr)
        print(f"{sum(not isinstance(v, Failed) for v in codebooks.values())} codebooks "
              f"({time.monotonic() - start:.0f} s)", file=sys.stderr)
        anchors = anchor_rows(pool, cbtool, cache, tests)
        originals = {n: cbgen.grey(p) for n, p in tests.items()}
        futures = {key: pool.submit(code_point, cbtool, work, key[1], tests[key[1]],
                                    originals[key[1]], path, key[5], args.compress_args)
                   for key, path in coding_jobs(args, codebooks, folds)}
        points, failures = [], 0
        for key, f in futures.items():
            try:
                points.append((*key, *f.result()))
            except Failed as e:
                failures += 1
                if failures <= 5:
                    print(f"{key[1]} {key[2]} {key[3]} lambda {key[5]:g}: {e}", file=sys.stderr)
        anchors = {k: f.result() for k, f in anchors.items()}
    print(f"{len(points)} streams, {failures} failed ({time.monotonic() - start:.0f} s)",
          file=sys.stderr)
    with open(os.path.join(args.out, "points.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["fold", "picture", "kind", "neurons", "refine_lambda", "lambda", "bytes", "bpp",
                    "psnr8", "ssim"])
        w.writerows(points)
    with open(os.path.join(args.out, "anchors.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["picture", "codec", "bpp", "psnr8", "ssim"])
        for (n, c), rows in anchors.items():
            w.writerows((n, c, *r) for r in rows)
    return failures


# The report.

def read_points(out):
    vq = {}
    with open(os.path.join(out, "points.csv"), newline="") as f:
        for r in csv.DictReader(f):
            vq.setdefault(r["picture"], []).append(
                (float(r["bpp"]), float(r["psnr8"]), float(r["ssim"])))
    anchors = {}
    with open(os.path.join(out, "anchors.csv"), newline="") as f:
        for r in csv.DictReader(f):
            anchors.setdefault((r["picture"], r["codec"]), []).append(
                (float(r["bpp"]), float(r["psnr8"]), float(r["ssim"])))
    return vq, anchors


def cell(result, width=7):
    if result is None:
        return "-".rjust(width)
    partial = result[3] > LOW * 1.0001 or result[4] < HIGH * 0.9999
    return f"{result[0]:+.2f}{'*' if partial else ' '}".rjust(width)


def report(out, names, against=None):
    vq, anchors = read_points(out)
    old = read_points(against)[0] if against else None
    codecs = list(ANCHORS)
    head = (f"{'picture':16s} {'psnr8':>6s} " + " ".join(f"{c:>8s}" for c in codecs) +
            f" {'ssim':>6s} {'jpeg-opt':>8s}" + (f" {'vs old':>7s}" if old else ""))
    lines = ["Mean over 0.25-1 bpp (log-rate) of the best VQ curve: psnr8 (dB), minus each anchor's "
             "(dB); SSIM, and jpeg-opt's.", "* the curves cover only part of the range; - none of it.",
             head]
    columns = {c: [] for c in codecs + ["ssim", "ssim_jpeg_opt", "psnr8", "old"]}
    rows = []
    for n in names:
        points = vq.get(n, [])
        psnr = [(r, p) for r, p, _ in points]
        ssim = [(r, s) for r, _, s in points]
        own = mean_difference(psnr, psnr)
        cells, row = [], {"picture": n}
        row["psnr8"] = own[1] if own else None
        if own:
            columns["psnr8"].append(own[1])
        for c in codecs:
            a = anchors.get((n, c), [])
            d = mean_difference(psnr, [(r, p) for r, p, _ in a])
            cells.append(cell(d, 8))
            row[c] = d[0] if d else None
            if d:
                columns[c].append(d[0])
        s = mean_difference(ssim, [(r, x) for r, _, x in anchors.get((n, "jpeg-opt"), [])])
        row["ssim"], row["ssim_jpeg_opt"] = (s[1], s[2]) if s else (None, None)
        if s:
            columns["ssim"].append(s[1])
            columns["ssim_jpeg_opt"].append(s[2])
        line = (f"{n:16s} {own[1] if own else float('nan'):6.2f} " + " ".join(cells) +
                (f" {s[1]:6.4f} {s[2]:8.4f}" if s else f" {'-':>6s} {'-':>8s}"))
        if old:
            d = mean_difference(psnr, [(r, p) for r, p, _ in old.get(n, [])])
            line += " " + cell(d)
            row["vs_old"] = d[0] if d else None
            if d:
                columns["old"].append(d[0])
        lines.append(line)
        rows.append(row)

    def mean(c):
        return f"{np.mean(columns[c]):+.2f}" if columns[c] else "-"
    lines.append(f"{'mean':16s} {np.mean(columns['psnr8']) if columns['psnr8'] else math.nan:6.2f} " +
                 " ".join(f"{mean(c):>8s}" for c in codecs) +
                 (f" {np.mean(columns['ssim']):6.4f} {np.mean(columns['ssim_jpeg_opt']):8.4f}"
                  if columns["ssim"] else "") + (f" {mean('old'):>7s}" if old else ""))
    lines.append(f"{'least':16s} {'':6s} " + " ".join(
        f"{min(columns[c]) if columns[c] else math.nan:>+8.2f}" for c in codecs))
    text = "\n".join(lines) + "\n"
    with open(os.path.join(out, "table.txt"), "w") as f:
        f.write(text)
    with open(os.path.join(out, "table.csv"), "w", newline="") as f:
        fields = ["picture", "psnr8"] + codecs + ["ssim", "ssim_jpeg_opt"] + (["vs_old"] if old else [])
        w = csv.DictWriter(f, fields)
        w.writeheader()
        w.writerows({k: ("" if v is None else v) for k, v in r.items()} for r in rows)
    return text


def numbers(kind):
    def parse(text):
        try:
            return [kind(x) for x in text.split(",")]
        except ValueError:
            raise argparse.ArgumentTypeError(f"not a list of numbers: {text}")
    return parse


def main():
    p = argparse.ArgumentParser(prog="measure-codec.sh", description=__doc__.split("\n\n")[0])
    p.add_argument("photos", help="the folder of photographs (each fold's names, any picture kind)")
    p.add_argument("--build", default=os.path.join(SOURCE, "build"),
                   help="the build folder: its cbtool and Python module (default build/)")
    p.add_argument("--out", help="the folder for points.csv, anchors.csv, table.txt and table.csv "
                                 "(default BUILD/measure)")
    p.add_argument("--cache", default=os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "cbgen-measure"),
        help="the folder of trained codebooks and anchors' rows (default ~/.cache/cbgen-measure)")
    p.add_argument("--jobs", type=int, default=6)
    p.add_argument("--sizes", type=numbers(int), default=SIZES)
    p.add_argument("--lambdas", type=numbers(float), default=LAMBDAS)
    p.add_argument("--fold-a", type=str.split, default=FOLD_A)
    p.add_argument("--fold-b", type=str.split, default=FOLD_B)
    p.add_argument("--compress-args", type=str.split, default=[],
                   help="more of compress's options, for every stream (quoted, space-separated)")
    p.add_argument("--refine-args", type=str.split, default=[],
                   help="more of refine's options, for every refined codebook (quoted, "
                        "space-separated; part of the cache's key)")
    p.add_argument("--against", help="an earlier --out: also the VQ curve's gain over its curve")
    p.add_argument("--report-only", action="store_true", help="only the table of the points in --out")
    args = p.parse_args()
    global cbgen
    build = os.path.abspath(args.build)
    args.cbtool = os.path.join(build, "cbtool")
    args.out = args.out or os.path.join(build, "measure")
    if not os.access(args.cbtool, os.X_OK):
        print(f"measure-codec: {args.cbtool}: no such program (make build first)", file=sys.stderr)
        return 1
    sys.path.insert(0, os.path.join(build, "python"))
    import cbgen as module
    cbgen = module
    failures = 0
    try:
        if not args.report_only:
            failures = measure(args)
        print(report(args.out, args.fold_a + args.fold_b, args.against), end="")
    except (Failed, OSError) as e:
        print(f"measure-codec: {e}", file=sys.stderr)
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
