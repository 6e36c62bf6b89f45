"""cbgen's SSIM and MS-SSIM against a plain numpy computation of the
published definitions (the whole 2-D window at every position, no
separable filter, the reference script's symmetric 2 x 2 downsampling)."""
import os

import numpy as np
import pytest

import cbgen

SOURCE = os.environ.get("CBGEN_SOURCE", ".")
ROSE = os.path.join(SOURCE, "samples", "rose.gif")
LOGO = os.path.join(SOURCE, "samples", "logo.gif")
WEIGHTS = np.array([0.0448, 0.2856, 0.3001, 0.2363, 0.1333])


def window():
    x = np.arange(11) - 5
    g = np.exp(-(x[:, None] ** 2 + x[None, :] ** 2) / (2 * 1.5 ** 2))
    return g / g.sum()


def terms(a, b):
    """The means of the SSIM map and of the contrast-structure map."""
    w = window()
    view = np.lib.stride_tricks.sliding_window_view

    def filt(p):
        return np.einsum("ijkl,kl->ij", view(p, (11, 11)), w)

    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    mu_a, mu_b = filt(a), filt(b)
    var_a = filt(a * a) - mu_a ** 2
    var_b = filt(b * b) - mu_b ** 2
    cov = filt(a * b) - mu_a * mu_b
    cs = (2 * cov + c2) / (var_a + var_b + c2)
    lum = (2 * mu_a * mu_b + c1) / (mu_a ** 2 + mu_b ** 2 + c1)
    return (lum * cs).mean(), cs.mean()


def halve(p):
    # imfilter(p, ones(2)/4, 'symmetric', 'same') then every other pixel
    q = np.pad(p, ((0, 1), (0, 1)), mode="symmetric")
    mean = (q[:-1, :-1] + q[1:, :-1] + q[:-1, 1:] + q[1:, 1:]) / 4
    return mean[::2, ::2]


def reference(a, b):
    a, b = a.astype(np.float64), b.astype(np.float64)
    ssim = terms(a, b)[0]
    values = []
    while len(values) < 5 and min(a.shape) >= 11:
        values.append(terms(a, b))
        a, b = halve(a), halve(b)
    n = len(values)
    weights = WEIGHTS[:n] if n == 5 else WEIGHTS[:n] / WEIGHTS[:n].sum()
    parts = [cs for _, cs in values[:-1]] + [values[-1][0]]
    return ssim, float(np.prod(np.maximum(parts, 0) ** weights))


def eight_bit(levels):
    return ((levels << 2) | (levels >> 4)).astype(np.uint8)


def distorted(p, seed):
    rng = np.random.default_rng(seed)
    noisy = p.astype(np.int32) + rng.integers(-30, 31, p.shape)
    return np.clip(noisy, 0, 255).astype(np.uint8)


@pytest.mark.parametrize("picture, crop", [
    (LOGO, None),                     # 480 x 640: five scales
    (ROSE, None),                     # 138 x 210: four, odd halves
    (ROSE, (slice(0, 45), slice(3, 70))),  # three scales
    (LOGO, (slice(100, 111), slice(0, 30))),  # the window's height: one scale
])
def test_agrees_with_numpy(picture, crop):
    a = eight_bit(cbgen.grey_levels(picture))
    if crop:
        a = np.ascontiguousarray(a[crop])
    b = distorted(a, 1)
    ssim, ms_ssim = reference(a, b)
    assert 0 < ssim < 1
    assert cbgen.ssim(a, b) == pytest.approx(ssim, abs=1e-4)
    assert cbgen.ms_ssim(a, b) == pytest.approx(ms_ssim, abs=1e-4)
    assert cbgen.ssim(a, a) == 1 and cbgen.ms_ssim(a, a) == 1


def test_bad_input():
    a = np.zeros((20, 20), np.uint8)
    assert cbgen.ssim(a[:10], a[:10]) is None
    with pytest.raises(ValueError, match="shape"):
        cbgen.ssim(a, a[:19])
    with pytest.raises(ValueError, match="uint8"):
        cbgen.ms_ssim(a.astype(np.float32), a)


def test_evaluate_gives_the_reconstructions_ssim():
    levels = cbgen.grey_levels(ROSE)
    W = cbgen.train(LOGO, 0.05, 0.1)
    decoded = cbgen.decode(cbgen.encode(levels, W), W, levels.shape)
    f = cbgen.evaluate(levels, W, deblock=False, restore=False)
    assert f["ssim"] == pytest.approx(cbgen.ssim(eight_bit(levels), eight_bit(decoded)), abs=1e-12)
    assert f["ms_ssim"] == pytest.approx(cbgen.ms_ssim(eight_bit(levels), eight_bit(decoded)),
                                         abs=1e-12)
    # Two pictures pool by pixels.
    small = np.ascontiguousarray(levels[:40, :60])
    both = cbgen.evaluate([levels, small], W)
    ones = [cbgen.evaluate(p, W)["ssim"] for p in (levels, small)]
    pixels = [levels.size, small.size]
    assert both["ssim"] == pytest.approx(np.average(ones, weights=pixels), abs=1e-12)
