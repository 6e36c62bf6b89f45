"""cbgen's Bjontegaard figures against an independent computation: SciPy's
PchipInterpolator (and numpy's polyfit for the cubic) integrated over the
curves' overlap, as the common test conditions' scripts do."""
import math

import numpy as np
import pytest
from scipy.interpolate import PchipInterpolator

import cbgen


def reference(anchor, test, method):
    def integral(x, y, lo, hi):
        order = np.argsort(x)
        x, y = np.asarray(x)[order], np.asarray(y)[order]
        if method == "pchip":
            return PchipInterpolator(x, y).integrate(lo, hi)
        p = np.polyint(np.polyfit(x, y, 3))
        return np.polyval(p, hi) - np.polyval(p, lo)

    def mean_difference(xa, ya, xt, yt):
        lo, hi = max(min(xa), min(xt)), min(max(xa), max(xt))
        return (integral(xt, yt, lo, hi) - integral(xa, ya, lo, hi)) / (hi - lo)

    ra, qa = zip(*anchor)
    rt, qt = zip(*test)
    la, lt = np.log(ra), np.log(rt)
    bd_rate = (math.exp(mean_difference(qa, la, qt, lt)) - 1) * 100
    bd_psnr = mean_difference(la, qa, lt, qt)
    return bd_rate, bd_psnr


# Curves shaped as coded pictures' are: concave, flattening at high rates,
# with uneven steps; the test curves cross the anchor or lie off its ends.
JPEG_LIKE = [(0.18, 27.1), (0.31, 29.9), (0.45, 31.6), (0.72, 33.8), (1.05, 35.9), (1.9, 39.0)]
VQ_LIKE = [(0.12, 26.0), (0.2, 28.4), (0.33, 30.1), (0.5, 31.4), (0.81, 33.0)]
CROSSING = [(0.25, 29.5), (0.4, 31.0), (0.6, 32.1), (1.2, 34.0), (2.5, 36.5)]
FOUR = [(0.2, 28.0), (0.4, 30.9), (0.9, 34.2), (1.6, 36.1)]


@pytest.mark.parametrize("anchor, test", [
    (JPEG_LIKE, VQ_LIKE), (VQ_LIKE, JPEG_LIKE), (JPEG_LIKE, CROSSING), (CROSSING, FOUR),
    (FOUR, VQ_LIKE),
])
@pytest.mark.parametrize("method", ["pchip", "cubic"])
def test_agrees_with_scipy(anchor, test, method):
    bd_rate, bd_psnr = reference(anchor, test, method)
    assert cbgen.bd_rate(anchor, test, method) == pytest.approx(bd_rate, abs=0.1)
    assert cbgen.bd_psnr(anchor, test, method) == pytest.approx(bd_psnr, abs=0.01)
    # The same from arrays, in another order.
    shuffled = np.array(test[::-1], dtype=np.float64)
    assert cbgen.bd_rate(np.array(anchor), shuffled, method) == cbgen.bd_rate(anchor, test, method)


def test_a_known_shift():
    anchor = [(r, 20 * math.log10(r) + 30) for r in (0.1, 0.2, 0.4, 0.8, 1.6)]
    test = [(r, q + 1) for r, q in anchor]
    assert cbgen.bd_psnr(anchor, test) == pytest.approx(1, abs=1e-9)
    assert cbgen.bd_rate(anchor, test) == pytest.approx((10 ** (-1 / 20) - 1) * 100, abs=1e-9)


def test_no_figure_and_bad_input():
    assert cbgen.bd_rate([(1, 30), (2, 33)], [(4, 36), (8, 39)]) is None
    with pytest.raises(ValueError, match="method"):
        cbgen.bd_rate(FOUR, FOUR, "linear")
    with pytest.raises(ValueError, match="points"):
        cbgen.bd_psnr(FOUR, [(1, 2, 3)])
