"""import cbgen against cbtool on the same inputs: bytes and figures alike,
the errors, and a round trip."""
import json
import math
import os
import shutil
import subprocess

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
    # One picture is a set of one.
    assert np.array_equal(cbgen.train(ROSE, 0.05, 0.1), cbgen.train([ROSE], 0.05, 0.1))
    # The same from arrays of levels.
    levels = [cbgen.grey_levels(ROSE), cbgen.grey_levels(LOGO)]
    assert np.array_equal(cbgen.train(levels, 0.05, 0.1).view(np.uint32), W.view(np.uint32))


# alfa and R0 are read as cbgen reads an answer: a number by the text Python
# writes for it, a str as typed. 0.5000000298023224 lies just above the
# midpoint of two floats, and the double nearest it on the midpoint itself:
# read as a double and then rounded, it would be the float 0.5.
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
    with pytest.raises(ValueError, match="alfa must be"):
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
    # Normaliza_X's worked example: raw 252, 0, 128, 4.
    assert X[0].view(np.uint32).tolist() == [0x3EFC5E37, 0, 0x3E802FDB, 0x3C002FDB, 0x3F554FA2]
    assert X[1].tolist() == [0, 0, 0, 0, 1]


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
    from_levels = cbgen.evaluate(levels, W)
    assert from_levels["mse"] == one["mse"] and from_levels["psnr"] == one["psnr"]
    mse = float(np.mean((levels.astype(float) - recon) ** 2))
    assert math.isclose(one["mse"], mse, rel_tol=1e-12)


def test_refine_is_cbtool_refine(trained, folder):
    W = cbgen.read_codebook(trained)
    refined = cbgen.refine(W, [ROSE, LOGO], iterations=5)
    out = str(folder / "r.cod")
    assert cbtool("refine", trained, ROSE, LOGO, "--iterations", "5", "-o", out).returncode == 0
    assert np.array_equal(cbgen.read_codebook(out).view(np.uint32), refined.view(np.uint32))
    assert cbgen.evaluate([ROSE, LOGO], refined)["psnr"] >= cbgen.evaluate([ROSE, LOGO], W)["psnr"]


@pytest.mark.parametrize("call, error", [
    (lambda W: cbgen.encode(np.zeros((4, 4), np.float32), W), "dtype uint8"),
    (lambda W: cbgen.encode(np.zeros(4, np.uint8), W), r"shape \(H, W\)"),
    (lambda W: cbgen.encode(np.full((2, 2), 64, np.uint8), W), "0..63, not 64"),
    (lambda W: cbgen.encode(np.zeros((2, 2), np.uint8), W.astype(np.float64)), "dtype float32"),
    (lambda W: cbgen.encode(np.zeros((2, 2), np.uint8), W[:, :4]), r"shape \(N, 5\)"),
    (lambda W: cbgen.decode(np.full((1, 1), len(W), np.uint16), W, (2, 2)), "past the codebook"),
    (lambda W: cbgen.decode(np.zeros((2, 2), np.uint16), W, (2, 2)), "ceil"),
    (lambda W: cbgen.normalize(np.zeros((3, 5), np.uint8)), r"shape \(M, 4\)"),
    (lambda W: cbgen.train([ROSE], 1.5, 0.1), r"alfa must be a finite number in \[0, 1\]"),
    (lambda W: cbgen.train([ROSE], 0.05, float("nan")), "r0 must be"),
    (lambda W: cbgen.train([], 0.05, 0.1), "no picture"),
])
def test_bad_input_raises_value_error(trained, call, error):
    with pytest.raises(ValueError, match=error):
        call(cbgen.read_codebook(trained))


def test_files_raise_os_error(folder):
    with pytest.raises(OSError, match="none.cod: No such file or directory"):
        cbgen.read_codebook(str(folder / "none.cod"))
    (folder / "cut.cod").write_bytes(b"\x02\x00" + bytes(20))
    with pytest.raises(OSError, match="cut.cod: is 22 bytes"):
        cbgen.read_codebook(str(folder / "cut.cod"))
    (folder / "bad.gif").write_bytes(b"GIF89a\x01")
    with pytest.raises(OSError, match="bad.gif: damaged GIF file"):
        cbgen.grey_levels(str(folder / "bad.gif"))
    with pytest.raises(OSError, match="bad.gif: damaged GIF file"):
        cbgen.train([str(folder / "bad.gif")], 0.05, 0.1)
    W = np.zeros((1, 5), np.float32)
    with pytest.raises(OSError, match="no/such/x.cod: No such file or directory"):
        cbgen.write_codebook(str(folder / "no" / "such" / "x.cod"), W)
    assert not (folder / "no").exists()


# The sweep's k-means baseline, and train with neurons.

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
    (lambda: cbgen.train(ROSE, 0.05, neurons=30, table=30), "below the table's 30"),
    (lambda: cbgen.train(ROSE, 0.05, neurons=0), "neurons must be from 1"),
    (lambda: cbgen.kmeans(ROSE, 0), "n must be from 1"),
    (lambda: cbgen.kmeans(np.zeros((4, 4), np.uint8), 2), "fewer than 2 distinct blocks"),
    (lambda: cbgen.kmeans([], 2), "no picture"),
])
def test_kmeans_and_neurons_bad_input(call, error):
    with pytest.raises(ValueError, match=error):
        call()
