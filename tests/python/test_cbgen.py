"""import cbgen against cbtool on the same inputs: bytes and figures alike,
the errors, and a round trip."""
import json
import math
import os
import pathlib
import re
import shutil
import struct
import subprocess
import zlib

import numpy as np
import pytest

import cbgen

BUILD = os.environ.get("CBGEN_BUILD", "build")
SOURCE = os.environ.get("CBGEN_SOURCE", ".")
CBTOOL = os.path.join(BUILD, "cbtool")
ROSE = os.path.join(SOURCE, "samples", "rose.gif")
LOGO = os.path.join(SOURCE, "samples", "logo.gif")


def cbtool(*args, cwd=None):
    return subprocess.run([os.path.abspath(CBTOOL), *args], cwd=cwd, capture_output=True,
                          text=True)


@pytest.fixture
def folder(tmp_path):
    return tmp_path


@pytest.fixture
def trained(folder):
    """A codebook cbtool trained on the two samples."""
    path = str(folder / "t.cod")
    r = cbtool("train", ROSE, LOGO, "--alfa", "0.05", "--r0", "0.1", "-o", path)
    assert r.returncode == 0, r.stderr
    return path


def test_codebook_file_round_trip(trained, folder):
    W = cbgen.read_codebook(trained)
    assert W.dtype == np.float32 and W.shape[1] == 5
    assert W.shape[0] == (os.path.getsize(trained) - 2) // 20
    copy = str(folder / "copy.cod")
    cbgen.write_codebook(copy, W)
    with open(trained, "rb") as a, open(copy, "rb") as b:
        assert a.read() == b.read()


def test_train_is_cbtool_train_to_the_byte(trained, folder):
    W = cbgen.train([ROSE, LOGO], 0.05, 0.1)
    out = str(folder / "py.cod")
    cbgen.write_codebook(out, W)
    with open(trained, "rb") as a, open(out, "rb") as b:
        assert a.read() == b.read()
#One picture is a set of one.
    assert np.array_equal(cbgen.train(ROSE, 0.05, 0.1), cbgen.train([ROSE], 0.05, 0.1))
#The same from arrays of levels.
    levels = [cbgen.grey_levels(ROSE), cbgen.grey_levels(LOGO)]
    assert np.array_equal(cbgen.train(levels, 0.05, 0.1).view(np.uint32), W.view(np.uint32))

#alfa and R0 are read as cbgen reads an answer : a number by the text Python
#writes for it, a str as typed.0.5000000298023224 lies just above the
#midpoint of two floats, and the double nearest it on the midpoint itself:
#read as a double and then rounded, it would be the float 0.5.
@pytest.mark.parametrize("alfa, text", [
    (0.5000000298023224, "0.5000000298023224"),
    ("0,05", "0.05"),
    (np.float32(0.05), "0.05"),
])
def test_parameters_are_read_as_cbgen_reads_them(folder, alfa, text):
    out = str(folder / "t.cod")
    assert cbtool("train", ROSE, "--alfa", text, "--r0", "0.1", "-o", out).returncode == 0
    W = cbgen.train(ROSE, alfa, 0.1)
    assert np.array_equal(W.view(np.uint32), cbgen.read_codebook(out).view(np.uint32))
    with pytest.raises(ValueError, match='alfa: "0x0.1p0" is no number'):
        cbgen.train(ROSE, "0x0.1p0", 0.1)


def test_a_full_table_raises(folder):
    with pytest.raises(cbgen.TableFull, match=r"^table full: 30 neurons after \d+ of 7245 blocks "):
        cbgen.train([ROSE], 0.05, 0.001, table=30)
    r = cbtool("train", ROSE, "--alfa", "0.05", "--r0", "0.001", "--table", "30", "-o",
               str(folder / "x.cod"))
    with pytest.raises(cbgen.TableFull) as raised:
        cbgen.train([ROSE], 0.05, 0.001, table=30)
    assert r.stderr == "cbtool: " + str(raised.value) + "\n"


def test_levels_blocks_and_vectors():
    levels = cbgen.grey_levels(ROSE)
    assert levels.shape == (138, 210) and levels.dtype == np.uint8 and levels.max() <= 63
    blocks = cbgen.blocks(levels)
    assert blocks.shape == (69 * 105, 4)
    assert list(blocks[0]) == [levels[0, 0], levels[0, 1], levels[1, 0], levels[1, 1]]
    odd = np.array([[1, 2, 3]], dtype=np.uint8)
    assert cbgen.blocks(odd).tolist() == [[1, 2, 1, 2], [3, 3, 3, 3]]  # the edge repeated
    X = cbgen.normalize(np.array([[63, 0, 32, 1], [0, 0, 0, 0]], dtype=np.uint8))
    assert X.dtype == np.float32 and X.shape == (2, 5)
#Normaliza_X's worked example: raw 252, 0, 128, 4.
    assert X[0].view(np.uint32).tolist() == [0x3EFC5E37, 0, 0x3E802FDB, 0x3C002FDB, 0x3F554FA2]
    assert X[1].tolist() == [0, 0, 0, 0, 1]


def test_grey_levels_of_a_ppm_are_the_gifs(folder):
    """A 16-bit PPM of the GIF's colours (each 8-bit v as v x 257) reads
    as the GIF: the top 8 bits, by the same grey rule."""
    ppm = str(folder / "rose.ppm")
    if shutil.which("convert") is None:
        pytest.skip("ImageMagick's convert is not installed")
    subprocess.run(["convert", ROSE, "-depth", "16", ppm], check=True)
    assert np.array_equal(cbgen.grey_levels(ppm), cbgen.grey_levels(ROSE))


def test_grey_is_the_truncated_mean_of_the_components(folder):
    """grey() is what psnr8 measures against: (R + G + B) / 3 truncated, not
    rounded and not the levels shown in 8 bits."""
    rgb = np.array([[[1, 1, 0], [255, 255, 254], [10, 20, 31]],
                    [[0, 0, 0], [255, 255, 255], [3, 2, 2]]], dtype=np.uint8)
    ppm = folder / "p.ppm"
    ppm.write_bytes(b"P6 3 2 255\n" + rgb.tobytes())
    grey = cbgen.grey(ppm)
    assert grey.dtype == np.uint8
    assert grey.tolist() == [[0, 254, 20], [0, 255, 2]]
    assert cbgen.grey_levels(ppm).shape == grey.shape


def test_encode_decode_and_evaluate_agree_with_cbtool(trained, folder):
    W = cbgen.read_codebook(trained)
    levels = cbgen.grey_levels(ROSE)
    index = cbgen.encode(levels, W)
    assert index.shape == (69, 105) and index.dtype == np.uint16
    recon = cbgen.decode(index, W, levels.shape)
    assert recon.shape == levels.shape and recon.dtype == np.uint8
    r = cbtool("eval", ROSE, LOGO, trained, "--json")
    assert r.returncode == 0, r.stderr
    assert cbgen.evaluate([ROSE, LOGO], W) == json.loads(r.stdout)
    one = json.loads(cbtool("eval", ROSE, trained, "--json").stdout)
    assert cbgen.evaluate(ROSE, W) == one
    # From the levels the 8-bit grey is theirs shown in 8 bits, which the
    # restoration filter is fitted to: the same figures without it.
    from_levels = cbgen.evaluate(levels, W, restore=False)
    unrestored = cbgen.evaluate(ROSE, W, restore=False)
    assert from_levels["mse"] == unrestored["mse"] and from_levels["psnr"] == unrestored["psnr"]
    # The figures of the picture compress's stream decodes to (with the
    # filters it names: mse on the levels its 8-bit values show, psnr8 on
    # those), and without the filters decode's.
    grey8 = cbgen.grey(ROSE)
    shown = cbgen.decompress(cbgen.compress(levels, W, grey8=grey8), W, grey8=True)
    mse = float(np.mean((levels.astype(float) - (shown >> 2)) ** 2))
    assert math.isclose(one["mse"], mse, rel_tol=1e-12)
    mse8 = float(np.mean((grey8.astype(float) - shown) ** 2))
    assert math.isclose(one["psnr8"], 10 * math.log10(255 * 255 / mse8), rel_tol=1e-12)
    plain = json.loads(cbtool("eval", ROSE, trained, "--json", "--no-deblock",
                              "--no-restore").stdout)
    assert cbgen.evaluate(ROSE, W, deblock=False, restore=False) == plain
    mse = float(np.mean((levels.astype(float) - recon) ** 2))
    assert math.isclose(plain["mse"], mse, rel_tol=1e-12)
    assert plain["mse"] > one["mse"]


def test_compress_is_cbtool_compress_and_decompress_gives_decode(trained, folder):
    W = cbgen.read_codebook(trained)
    levels = cbgen.grey_levels(ROSE)
    grey8 = cbgen.grey(ROSE)
    data = cbgen.compress(levels, W, grey8=grey8)
    out = str(folder / "s.cbix")
    assert cbtool("compress", ROSE, trained, "-o", out).returncode == 0
    with open(out, "rb") as f:
        assert f.read() == data
    assert cbgen.compress(levels, W, grey8=grey8) == data
    assert cbgen.compress(levels, W, grey8=grey8, restore=False) != data
    plain = cbgen.compress(levels, W, deblock=False, restore=False)
    assert cbtool("compress", ROSE, trained, "--no-deblock", "--no-restore", "-o",
                  out).returncode == 0
    with open(out, "rb") as f:
        assert f.read() == plain
    expected = cbgen.decode(cbgen.encode(levels, W), W, levels.shape)
    assert np.array_equal(cbgen.decompress(plain, W), expected)
    assert not np.array_equal(cbgen.decompress(data, W), expected)  # filtered
    assert cbgen.evaluate(ROSE, W)["bpp_coded"] == 8 * len(data) / levels.size
    odd = np.arange(15, dtype=np.uint8).reshape(3, 5)
    assert np.array_equal(cbgen.decompress(cbgen.compress(odd, W, deblock=False, restore=False),
                                           W),
                          cbgen.decode(cbgen.encode(odd, W), W, odd.shape))
    # A grey8 that is not the levels' 8-bit picture is refused.
    for bad, raised, message in ((grey8[:-1], ValueError, "grey8 must have the levels' shape"),
                                 (grey8.T.copy(), ValueError, "grey8 must have the levels' shape"),
                                 (grey8.astype(np.uint16), ValueError,
                                  "grey8 must be of dtype uint8, not uint16"),
                                 (grey8.tolist(), TypeError, "grey8 must be a numpy array, not list")):
        with pytest.raises(raised, match=message):
            cbgen.compress(levels, W, grey8=bad)


@pytest.mark.parametrize("lam", [0.0, 3.0, 40.0])
def test_compress_and_evaluate_with_lam_are_cbtools_with_lambda(trained, folder, lam):
    W = cbgen.read_codebook(trained)
    levels = cbgen.grey_levels(ROSE)
    data = cbgen.compress(levels, W, lam=lam, grey8=cbgen.grey(ROSE))
    out = str(folder / "s.cbix")
    assert cbtool("compress", ROSE, trained, "--lambda", repr(lam), "-o", out).returncode == 0
    with open(out, "rb") as f:
        assert f.read() == data
    r = cbtool("eval", ROSE, LOGO, trained, "--lambda", repr(lam), "--json")
    assert r.returncode == 0, r.stderr
    assert cbgen.evaluate([ROSE, LOGO], W, lam=lam) == json.loads(r.stdout)
    assert cbgen.evaluate(ROSE, W, lam=lam)["bpp_coded"] == 8 * len(data) / levels.size
    if lam == 0:
        assert data == cbgen.compress(levels, W, grey8=cbgen.grey(ROSE))


def test_match_distance_is_cbtools_and_the_least_error(trained, folder):
    W = cbgen.read_codebook(trained)
    levels = np.ascontiguousarray(cbgen.grey_levels(ROSE)[40:81, 20:83])  # odd sizes
    index = cbgen.encode(levels, W, match="distance")
#Every block against every neuron, the pixels inside alone, the lowest
#index of equal errors.
    neuron = np.clip(np.floor(np.abs(W[:, :4] * 128) + 0.5) * np.sign(W[:, :4]), 0, 63)
    h, w = levels.shape
    padded = np.pad(levels.astype(np.int64), ((0, h % 2), (0, w % 2)), mode="edge")
    inside = np.pad(np.ones((h, w), np.int64), ((0, h % 2), (0, w % 2)))
    blocks = padded.reshape(h // 2 + h % 2, 2, -1, 2).transpose(0, 2, 1, 3).reshape(-1, 4)
    mask = inside.reshape(h // 2 + h % 2, 2, -1, 2).transpose(0, 2, 1, 3).reshape(-1, 4)
    errors = (((blocks[:, None, :] - neuron[None, :, :]) ** 2) * mask[:, None, :]).sum(axis=2)
    assert np.array_equal(index.reshape(-1), np.argmin(errors, axis=1))
    dot = cbgen.encode(levels, W)
    assert errors[np.arange(len(blocks)), index.reshape(-1)].sum() < \
        errors[np.arange(len(blocks)), dot.reshape(-1)].sum()
    picture = str(png_file(folder / "odd.png", (levels * 4).astype(np.uint8)))
    for lam in [0.0, 3.0]:
        data = cbgen.compress(levels, W, lam=lam, match="distance",
                              grey8=cbgen.grey(picture))
        out = str(folder / "s.cbix")
        assert cbtool("compress", picture, trained, "--lambda", repr(lam), "--match", "distance",
                      "-o", out).returncode == 0
        with open(out, "rb") as f:
            assert f.read() == data
        r = cbtool("eval", picture, trained, "--lambda", repr(lam), "--match", "distance",
                   "--json")
        assert r.returncode == 0, r.stderr
        assert cbgen.evaluate(picture, W, lam=lam, match="distance") == json.loads(r.stdout)
    assert np.array_equal(
        cbgen.decompress(cbgen.compress(levels, W, match="distance", deblock=False,
                                        restore=False), W),
        cbgen.decode(index, W, levels.shape))


@pytest.mark.parametrize("damage, error", [
    (lambda d: d[:30] + bytes([d[30] ^ 1]) + d[31:], "CRC-32"),
    (lambda d: d[:-1], "torn"),
    (lambda d: b"GIF89a" + d[6:], "no CBIX magic"),
    (lambda d: b"", "empty"),
])
def test_decompress_refuses_damage(trained, damage, error):
    W = cbgen.read_codebook(trained)
    data = cbgen.compress(cbgen.grey_levels(ROSE), W)
    with pytest.raises(ValueError, match=error):
        cbgen.decompress(damage(data), W)


def test_decompress_refuses_another_codebook(trained):
    W = cbgen.read_codebook(trained)
    data = cbgen.compress(cbgen.grey_levels(ROSE), W)
    with pytest.raises(ValueError, match=f"codebook of {len(W)} neurons, not this one of {len(W) - 1}"):
        cbgen.decompress(data, W[:-1].copy())
    other = W.copy()
    other[0, 4] += 1
    with pytest.raises(ValueError, match="another codebook"):
        cbgen.decompress(data, other)


def numpy_normalize(blocks):
    """Normaliza_X of 4 x level, worked out here: the augmented component is
    the integer square root of 512^2 less the squares, the length rounded to
    float32, each component divided by it."""
    x = 4 * blocks.astype(np.int64)
    radicand = 512 * 512 - (x * x).sum(axis=1)
    aug = np.floor(np.sqrt(radicand.astype(np.float64))).astype(np.int64)
    aug -= (aug * aug > radicand)
    aug += ((aug + 1) * (aug + 1) <= radicand)
    full = np.concatenate([x, aug[:, None]], axis=1)
    length = np.sqrt((full * full).sum(axis=1).astype(np.float64)).astype(np.float32)
    return (full.astype(np.float32) / length[:, None]).astype(np.float32)


def test_figures_are_numpys(trained):
    """The module's figures against numpy's, from the picture and codebook
    alone: the blocks (the edge repeated), their neurons by the largest dot
    product (where the best two are not near a tie), the reconstruction and
    the figures."""
    W = cbgen.read_codebook(trained)
    levels = cbgen.grey_levels(ROSE)
    h, w = levels.shape
    padded = np.pad(levels, ((0, h % 2), (0, w % 2)), mode="edge").astype(np.int64)
    blocks = np.stack([padded[0::2, 0::2], padded[0::2, 1::2], padded[1::2, 0::2],
                       padded[1::2, 1::2]], axis=-1).reshape(-1, 4)
    assert np.array_equal(cbgen.normalize(blocks.astype(np.uint8)).view(np.uint32),
                          numpy_normalize(blocks).view(np.uint32))
    values = numpy_normalize(blocks).astype(np.float64) @ W.astype(np.float64).T
    index = cbgen.encode(levels, W).reshape(-1)
    best = np.sort(values, axis=1)
    clear = best[:, -1] - best[:, -2] > 1e-5
    assert clear.mean() > 0.9
    assert np.array_equal(index[clear], values.argmax(axis=1)[clear])
#The reconstruction from each neuron's levels, round(128 w) held to 0..63.
    neuron_levels = np.clip(np.floor(128 * W[:, :4].astype(np.float64) + 0.5), 0, 63)
    recon = neuron_levels[index].reshape(h // 2 + h % 2, w // 2 + w % 2, 2, 2)
    recon = recon.transpose(0, 2, 1, 3).reshape(2 * recon.shape[0], 2 * recon.shape[1])[:h, :w]
    error = levels.astype(np.float64) - recon
    mse = float(np.mean(error ** 2))
    counts = np.bincount(index, minlength=len(W)) / index.size
    counts = counts[counts > 0]
    f = cbgen.evaluate(levels, W, deblock=False, restore=False)
    assert f["blocks"] == index.size and f["used"] == len(counts)
    assert math.isclose(f["mse"], mse, rel_tol=1e-12)
    assert math.isclose(f["psnr"], 10 * math.log10(63 * 63 / mse), rel_tol=1e-12)
    shown = (levels.astype(np.int64) << 2) | (levels >> 4)
    recon8 = (recon.astype(np.int64) << 2) | (recon.astype(np.int64) >> 4)
    mse8 = float(np.mean((shown - recon8) ** 2.0))
    assert math.isclose(f["psnr8"], 10 * math.log10(255 * 255 / mse8), rel_tol=1e-12)
    assert math.isclose(f["bpp_entropy"], float(-(counts * np.log2(counts)).sum()) / 4,
                        rel_tol=1e-12)


def test_refine_is_cbtool_refine(trained, folder):
    W = cbgen.read_codebook(trained)
    refined = cbgen.refine(W, [ROSE, LOGO], iterations=5)
    out = str(folder / "r.cod")
    assert cbtool("refine", trained, ROSE, LOGO, "--iterations", "5", "-o", out).returncode == 0
    assert np.array_equal(cbgen.read_codebook(out).view(np.uint32), refined.view(np.uint32))
    assert cbgen.evaluate([ROSE, LOGO], refined)["psnr"] >= cbgen.evaluate([ROSE, LOGO], W)["psnr"]


@pytest.mark.parametrize("lam, options", [(None, []), (0.0, ["--lambda", "0"]),
                                          (2.5, ["--lambda", "2.5"])])
def test_refine_with_lam_is_cbtool_refine_lambda(trained, folder, lam, options):
    W = cbgen.read_codebook(trained)
    refined = cbgen.refine(W, [ROSE, LOGO], iterations=4, lam=lam)
    out = str(folder / "r.cod")
    assert cbtool("refine", trained, ROSE, LOGO, "--iterations", "4", *options,
                  "-o", out).returncode == 0
    assert np.array_equal(cbgen.read_codebook(out).view(np.uint32), refined.view(np.uint32))


@pytest.mark.parametrize("call, error", [
    (lambda W: cbgen.encode(np.zeros((4, 4), np.float32), W), "dtype uint8"),
    (lambda W: cbgen.encode(np.zeros(4, np.uint8), W), r"shape \(H, W\)"),
    (lambda W: cbgen.encode(np.full((2, 2), 64, np.uint8), W), "0..63, not 64"),
    (lambda W: cbgen.encode(np.zeros((2, 2), np.uint8), W.astype(np.float64)), "dtype float32"),
    (lambda W: cbgen.encode(np.zeros((2, 2), np.uint8), W[:, :4]), r"shape \(N, 5\)"),
    (lambda W: cbgen.decode(np.full((1, 1), len(W), np.uint16), W, (2, 2)), "past the codebook"),
    (lambda W: cbgen.decode(np.zeros((2, 2), np.uint16), W, (2, 2)), "ceil"),
    (lambda W: cbgen.normalize(np.zeros((3, 5), np.uint8)), r"shape \(M, 4\)"),
    (lambda W: cbgen.train([ROSE], 1.5, 0.1), r"alfa: 1.5 is not a finite number in \[0, 1\]"),
    (lambda W: cbgen.train([ROSE], 0.05, float("nan")), 'r0: "nan" is no number'),
    (lambda W: cbgen.train([], 0.05, 0.1), "no picture"),
    (lambda W: cbgen.refine(W, [ROSE], iterations=100001), "iterations must be at most 100000"),
    (lambda W: cbgen.refine(W, [ROSE], lam=-1.0), "lam must be a finite number, 0 or more"),
    (lambda W: cbgen.refine(W, [ROSE], lam=float("nan")), "lam must be a finite number, 0 or more"),
    (lambda W: cbgen.refine(W, [ROSE], lam=float("inf")), "lam must be a finite number, 0 or more"),
    (lambda W: cbgen.compress(np.zeros((2, 2), np.uint8), W, lam=-1.0), "lam must be a finite"),
    (lambda W: cbgen.evaluate(ROSE, W, lam=float("nan")), "lam must be a finite"),
    (lambda W: cbgen.encode(np.zeros((2, 2), np.uint8), W, match="l2"), "match must be"),
    (lambda W: cbgen.compress(np.zeros((2, 2), np.uint8), W, match=""), "match must be"),
    (lambda W: cbgen.evaluate(ROSE, W, match="Distance"), "match must be"),
])
def test_bad_input_raises_value_error(trained, call, error):
    with pytest.raises(ValueError, match=error):
        call(cbgen.read_codebook(trained))

#The sweep's k-means baseline, and train with neurons.

def test_kmeans_is_the_sweeps_kept_baseline(folder):
    r = cbtool("sweep", "--set", ROSE, LOGO, "--test", ROSE, "--alfa", "0.05", "--r0", "0.1",
               "--baseline", "--keep", str(folder))
    assert r.returncode == 0, r.stderr
    [kept] = [p for p in os.listdir(folder) if p.startswith("kmeans_")]
    n = int(kept[len("kmeans_"):-len(".cod")])
    W = cbgen.kmeans([ROSE, LOGO], n)
    assert W.shape == (n, 5)
    assert np.array_equal(cbgen.read_codebook(str(folder / kept)).view(np.uint32),
                          W.view(np.uint32))
    levels = [cbgen.grey_levels(ROSE), cbgen.grey_levels(LOGO)]
    assert np.array_equal(cbgen.kmeans(levels, n).view(np.uint32), W.view(np.uint32))


def test_train_with_neurons_is_cbtool_train_neurons(folder):
    out = str(folder / "n.cod")
    r = cbtool("train", ROSE, LOGO, "--alfa", "0.05", "--neurons", "40", "-o", out)
    assert r.returncode == 0, r.stderr
    W = cbgen.train([ROSE, LOGO], 0.05, neurons=40)
    assert len(W) <= 40
    assert np.array_equal(cbgen.read_codebook(out).view(np.uint32), W.view(np.uint32))
    levels = [cbgen.grey_levels(ROSE), cbgen.grey_levels(LOGO)]
    assert np.array_equal(cbgen.train(levels, 0.05, neurons=40).view(np.uint32),
                          W.view(np.uint32))


@pytest.mark.parametrize("call, error", [
    (lambda: cbgen.train(ROSE, 0.05), "either r0 or neurons"),
    (lambda: cbgen.train(ROSE, 0.05, 0.1, neurons=20), "either r0 or neurons"),
    (lambda: cbgen.train(ROSE, 0.05, neurons=30, table=30), "neurons: must be below the table's 30"),
    (lambda: cbgen.train(ROSE, 0.05, neurons=0), "neurons: must be 1 or more"),
    (lambda: cbgen.kmeans(ROSE, 0), "n must be from 1"),
    (lambda: cbgen.kmeans(np.zeros((4, 4), np.uint8), 2), "fewer than 2 distinct blocks"),
    (lambda: cbgen.kmeans([], 2), "no picture"),
])
def test_kmeans_and_neurons_bad_input(call, error):
    with pytest.raises(ValueError, match=error):
        call()


def test_train_returns_the_r0_it_trained_with(folder):
    out = str(folder / "n.cod")
    r = cbtool("train", ROSE, LOGO, "--alfa", "0.05", "--neurons", "40", "-o", out)
    assert r.returncode == 0, r.stderr
    W, r0 = cbgen.train([ROSE, LOGO], 0.05, neurons=40, return_r0=True)
    assert r.stdout == "R0 %.9g\n" % r0
    assert np.array_equal(cbgen.read_codebook(out).view(np.uint32), W.view(np.uint32))
#Trained again with the R0 found : the same codebook.
    assert np.array_equal(cbgen.train([ROSE, LOGO], 0.05, r0).view(np.uint32), W.view(np.uint32))
    W, r0 = cbgen.train(ROSE, 0.05, "0,1", return_r0=True)
    assert r0 == float(np.float32(0.1))


def test_paths_may_be_path_like(trained, folder):
    path = pathlib.Path(trained)
    W = cbgen.read_codebook(path)
    cbgen.write_codebook(folder / "copy.cod", W)
    assert (folder / "copy.cod").read_bytes() == path.read_bytes()
    rose, logo = pathlib.Path(ROSE), os.fsencode(LOGO)
    assert np.array_equal(cbgen.grey_levels(rose), cbgen.grey_levels(ROSE))
    assert np.array_equal(cbgen.train([rose, logo], 0.05, 0.1), W)
    assert np.array_equal(cbgen.train(rose, 0.05, 0.1), cbgen.train(ROSE, 0.05, 0.1))
    assert cbgen.evaluate([rose, logo], W) == cbgen.evaluate([ROSE, LOGO], W)
    assert np.array_equal(cbgen.refine(W, rose, iterations=2), cbgen.refine(W, ROSE, iterations=2))
    assert np.array_equal(cbgen.kmeans((p for p in [rose]), 8), cbgen.kmeans(ROSE, 8))
    with pytest.raises(OSError, match="none.cod: No such file"):
        cbgen.read_codebook(folder / "none.cod")
    with pytest.raises(TypeError, match="path must be a str, bytes or os.PathLike, not int"):
        cbgen.read_codebook(3)


def test_decompress_takes_any_bytes_like_object(trained):
    W = cbgen.read_codebook(trained)
    levels = cbgen.grey_levels(ROSE)
    data = cbgen.compress(levels, W)
    expected = cbgen.decompress(data, W)
    doubled = bytes(b for byte in data for b in (byte, 0))
    for like in (bytearray(data), memoryview(data), np.frombuffer(data, np.uint8),
                 memoryview(doubled)[::2]):  # the last one not contiguous
        assert np.array_equal(cbgen.decompress(like, W), expected)
#Refused naming the type; the data itself never shows.
    for call, message in (
            (lambda: cbgen.decompress(data.hex(), W), "data must be a bytes-like object, not str"),
            (lambda: cbgen.decompress(list(data), W), "data must be a bytes-like object, not list"),
            (lambda: cbgen.decompress(data, W.tolist()), "W must be a numpy array, not list")):
        with pytest.raises(TypeError) as raised:
            call()
        assert str(raised.value) == message
    with pytest.raises(ValueError) as raised:
        cbgen.decompress(bytearray(data[:-1]), W)
    assert data[:8].hex() not in str(raised.value) and len(str(raised.value)) < 200


def png_file(path, picture):
    """A PNG of an 8-bit grey (H, W), RGB (H, W, 3) or RGBA (H, W, 4) array."""
    colour_type = 0 if picture.ndim == 2 else {3: 2, 4: 6}[picture.shape[2]]
    height, width = picture.shape[:2]
    rows = b"".join(b"\0" + row.tobytes() for row in picture.reshape(height, -1))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body)))

    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                     chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    return path


@pytest.mark.parametrize("shape", [(3, 5), (3, 5, 3), (2, 7, 4)])
def test_levels_are_cbtools_levels_of_the_picture(folder, shape):
    """levels() of an 8-bit array gives what grey_levels() gives for a PNG of it."""
    picture = np.random.default_rng(7).integers(0, 256, size=shape, dtype=np.uint8)
    picture.flat[:4] = [0, 3, 4, 255]  # either side of a level's edge, and the top
    expected = cbgen.grey_levels(png_file(folder / "p.png", picture))
    got = cbgen.levels(picture)
    assert got.dtype == np.uint8 and np.array_equal(got, expected)
#A view with strides of its own is read as the picture it shows.
    assert np.array_equal(cbgen.levels(np.asfortranarray(picture)), expected)


@pytest.mark.parametrize("picture, error", [
    (np.zeros((2, 2), np.uint16), "dtype uint8"),
    (np.zeros((2, 2, 2), np.uint8), r"shape \(H, W\), \(H, W, 3\) or \(H, W, 4\)"),
    (np.zeros((0, 2), np.uint8), "neither H nor W 0"),
    (np.zeros(4, np.uint8), "shape"),
])
def test_levels_bad_input(picture, error):
    with pytest.raises(ValueError, match=error):
        cbgen.levels(picture)


def test_evaluate_per_picture_is_eval_per_picture(trained):
    W = cbgen.read_codebook(trained)
    r = cbtool("eval", ROSE, LOGO, trained, "--json", "--per-picture")
    assert r.returncode == 0, r.stderr
    assert cbgen.evaluate([ROSE, LOGO], W, per_picture=True) == json.loads(r.stdout)
    levels = [cbgen.grey_levels(ROSE), cbgen.grey_levels(LOGO)]
    f = cbgen.evaluate(levels, W, per_picture=True)
    assert [p["picture"] for p in f["pictures"]] == ["picture 0", "picture 1"]
    assert f["pictures"][1]["mse"] == cbgen.evaluate(levels[1], W)["mse"]
    assert "pictures" not in cbgen.evaluate(levels, W)


def test_version_is_the_projects():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        version = re.search(r"project\(cbgen VERSION ([0-9.]+)", f.read()).group(1)
    assert cbgen.__version__ == version
