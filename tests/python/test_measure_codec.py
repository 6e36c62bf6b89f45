"""The measuring harness's figures (tools/measure_codec.py): the envelope and
the mean difference over the rate range, on curves whose answer is known."""
import math
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.environ.get("CBGEN_SOURCE", "."), "tools"))
measure_codec = pytest.importorskip("measure_codec")  # needs SciPy


def line(rates, offset, slope=6.0):
    """PSNR offset + slope x log2(rate): straight on log-rate, so PCHIP is exact."""
    return [(r, offset + slope * math.log2(r)) for r in rates]


WIDE = [0.1, 0.2, 0.4, 0.8, 1.6]


@pytest.mark.parametrize("test, anchor, want", [
    # One dB above over the whole range.
    (line(WIDE, 31), line(WIDE, 30), (1.0, 0.25, 1.0)),
    # A slope: the mean is taken on log-rate, the middle of [0.25, 1] being 0.5.
    (line(WIDE, 30, 4), line(WIDE, 30, 2), (2 * math.log2(0.5), 0.25, 1.0)),
    # The test curve stops at 0.5 bpp: only [0.25, 0.5] counts.
    (line([0.1, 0.2, 0.5], 30.5), line(WIDE, 30), (0.5, 0.25, 0.5)),
    # The anchor starts at 0.4 bpp.
    (line(WIDE, 30), line([0.4, 0.8, 2.0], 32), (-2.0, 0.4, 1.0)),
    # A point under the envelope (dearer and worse) and a repeated rate change nothing.
    (line(WIDE, 31) + [(0.9, 20.0), (0.4, 10.0)], line(WIDE, 30), (1.0, 0.25, 1.0)),
])
def test_mean_difference_over_the_range(test, anchor, want):
    got = measure_codec.mean_difference(test, anchor)
    assert got[0] == pytest.approx(want[0], abs=1e-9)
    assert (got[3], got[4]) == pytest.approx(want[1:], rel=1e-12)


@pytest.mark.parametrize("test, anchor", [
    (line([0.05, 0.2], 30), line(WIDE, 30)),          # all below the range
    (line([1.2, 3.0], 30), line(WIDE, 30)),           # all above it
    (line([0.3, 0.5], 30), line([0.6, 0.9], 30)),     # inside, but apart
    ([(0.5, 30.0)], line(WIDE, 30)),                  # one point is no curve
    ([(0.3, 30.0), (0.6, float("nan"))], line(WIDE, 30)),
])
def test_no_figure_where_the_curves_share_no_stretch(test, anchor):
    assert measure_codec.mean_difference(test, anchor) is None


def test_the_envelope_keeps_each_point_above_every_cheaper_one():
    points = [(0.5, 30.0), (0.3, 31.0), (0.4, 29.0), (0.6, 32.0), (0.6, 33.0), (0.0, 40.0)]
    assert measure_codec.envelope(points) == [(0.3, 31.0), (0.6, 33.0)]


def test_refine_options_are_part_of_the_cache_key(tmp_path):
    """A codebook refined with other options of refine's is made again, not taken from the cache."""
    pictures = {}
    for n in ("a", "b"):
        pictures[n] = str(tmp_path / (n + ".pgm"))
        with open(pictures[n], "wb") as f:
            f.write(n.encode())
    plain = str(tmp_path / "plain.cod")
    with open(plain, "wb") as f:
        f.write(b"codebook")
    folds = {"A": ({"a": pictures["a"]}, {"b": pictures["b"]})}
    codebooks = {("A", "plain", 64, 0.0): plain}

    def jobs(refine_args):
        args = type("Args", (), {"lambdas": [0.25, 4.0], "refine_args": refine_args})
        return measure_codec.refine_jobs(args, str(tmp_path), folds, ("t", "r"), codebooks)
    plain_jobs, coded_jobs = jobs([]), jobs(["--rates", "coded"])
    assert plain_jobs.keys() == coded_jobs.keys()
    for k in plain_jobs:
        assert plain_jobs[k][0] != coded_jobs[k][0]
        assert coded_jobs[k][1][-2:] == ["--rates", "coded"]
    assert len({key for key, _ in plain_jobs.values()}) == 2  # one a lambda


def test_every_size_trains_within_the_tables_limit(tmp_path):
    picture = str(tmp_path / "a.pgm")
    with open(picture, "wb") as f:
        f.write(b"a")
    args = type("Args", (), {"sizes": measure_codec.SIZES})
    jobs = measure_codec.train_jobs(args, "cbtool", str(tmp_path), {"A": ({"a": picture}, {})},
                                    ("t", "r"))
    for (_, _, n, _), (_, argv) in jobs.items():
        table = int(argv[argv.index("--table") + 1]) if "--table" in argv else 2400
        assert n < table <= 65536
