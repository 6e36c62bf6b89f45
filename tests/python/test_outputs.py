"""cbtool's CSV files read back as spreadsheets read them, and a figure the
same in every output: text, JSON, CSV and the module's."""
import csv
import json
import math
import os
import shutil
import subprocess

import numpy as np
import pytest

import cbgen

try:
    import pandas
except ImportError:  # the checks with pandas are skipped without it
    pandas = None

BUILD = os.environ.get("CBGEN_BUILD", "build")
SOURCE = os.environ.get("CBGEN_SOURCE", ".")
CBTOOL = os.path.abspath(os.path.join(BUILD, "cbtool"))
ROSE = os.path.abspath(os.path.join(SOURCE, "samples", "rose.gif"))
LOGO = os.path.abspath(os.path.join(SOURCE, "samples", "logo.gif"))

FIGURES = ["neurons", "blocks", "used", "mse", "psnr", "psnr8", "bpp_fixed", "bpp_entropy",
           "bpp_coded", "ssim", "ms_ssim"]
OTHER = ["psnr", "psnr8", "ssim", "ms_ssim", "bpp_fixed", "bpp_entropy", "bpp_coded"]


def cbtool(folder, *args):
    r = subprocess.run([CBTOOL, *args], cwd=folder, capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return r.stdout


@pytest.fixture(scope="module")
def perfect(tmp_path_factory):
    """A folder with rose.gif, a codebook of its distinct blocks (one
    neuron each: every block reconstructed exactly, so psnr is infinite)
    and the build's driver file, for sweep's screen."""
    folder = tmp_path_factory.mktemp("perfect")
    W = cbgen.normalize(np.unique(cbgen.blocks(cbgen.grey_levels(ROSE)), axis=0))
    cbgen.write_codebook(str(folder / "perfect.cod"), W)
    shutil.copy(ROSE, folder / "rose.gif")
    shutil.copy(os.path.join(BUILD, "SVGA256.DRV"), folder)
    return folder


def read_back(path):
    """The CSV's rows by Python's csv module, every one as long as the
    header, as dicts; pandas' frame of it too, where pandas is installed."""
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    assert rows and all(len(row) == len(rows[0]) for row in rows), rows
    frame = None
    if pandas is not None:
        frame = pandas.read_csv(path)
        assert list(frame.columns) == rows[0]
        assert len(frame) == len(rows) - 1
    return [dict(zip(rows[0], row)) for row in rows[1:]], frame


def test_eval_csv_quotes_names_and_marks_the_pooled_row_by_a_column(perfect):
    # A comma, a quote, a line break and the pooled row's old name.
    names = ["comma,name.gif", 'quote"d.gif', "line\nbreak.gif", "all"]
    for name in names:
        shutil.copy(ROSE, perfect / name)
    cbtool(perfect, "eval", *names, "perfect.cod", "--csv", "e.csv")
    rows, frame = read_back(perfect / "e.csv")
    assert list(rows[0]) == ["scope", "picture"] + FIGURES
    assert [(r["scope"], r["picture"]) for r in rows] == \
        [("picture", n) for n in names] + [("all", "")]
    assert rows[-1]["blocks"] == str(4 * 7245)
    if frame is not None:
        assert list(frame["picture"][:4]) == names and math.isnan(frame["picture"][4])
        assert list(frame["scope"]) == ["picture"] * 4 + ["all"]
        assert frame["blocks"].dtype.kind == "i"


# Every CSV cbtool writes, and the columns it is read by.
@pytest.mark.parametrize("args, columns", [
    (["eval", "rose.gif", "perfect.cod", "--lambda", "2"], ["scope", "picture"] + FIGURES),
    (["jpeg", "rose.gif", "--quality", "50,90"], ["quality", "bpp", "psnr8"]),
    (["anchor", "rose.gif", "--codec", "jpeg,webp", "--quality", "50"],
     ["scope", "picture", "codec", "quality", "bytes", "bpp", "psnr8", "ssim", "ms_ssim"]),
    (["sweep", "rose.gif", "--alfa", "0.05", "--r0", "0.1,0.3", "--baseline", "--refine", "1",
      "--lambda", "1,4"],
     ["alfa", "R0", "status"] + [f for f in FIGURES if f != "blocks"] +
     ["kmeans_" + f for f in OTHER] + ["refined_" + f for f in OTHER] + ["lambda"]),
    (["sweep", "--set", "rose.gif", "--alfa", "0.05", "--r0", "0.1"],
     ["alfa", "R0", "status"] + [f for f in FIGURES if f != "blocks"]),
])
def test_every_csv_reads_back(perfect, args, columns):
    cbtool(perfect, *args, "--csv", "out.csv")
    rows, frame = read_back(perfect / "out.csv")
    assert rows and list(rows[0]) == columns
    if frame is not None:
        for column in columns:
            if column not in ("scope", "picture", "status", "codec"):
                assert frame[column].dtype.kind in "if", column


def test_a_perfect_reconstructions_psnr_is_infinite_in_every_output(perfect):
    # Without the restoration filter, which moves the levels towards the
    # picture's 8-bit grey, between the levels.
    W = cbgen.read_codebook(str(perfect / "perfect.cod"))
    module = cbgen.evaluate(str(perfect / "rose.gif"), W, restore=False)
    assert module["mse"] == 0 and module["psnr"] == math.inf
    [one] = cbgen.evaluate(str(perfect / "rose.gif"), W, per_picture=True,
                           restore=False)["pictures"]
    assert one["psnr"] == math.inf
    assert "\npsnr         inf dB\n" in cbtool(perfect, "eval", "rose.gif", "perfect.cod",
                                               "--no-restore")
    # JSON has no infinity: null stands for it there, as in JavaScript's.
    shown = json.loads(cbtool(perfect, "eval", "rose.gif", "perfect.cod", "--json",
                              "--no-restore"))
    assert shown["psnr"] is None
    assert {k: v for k, v in shown.items() if k != "psnr"} == \
        {k: v for k, v in module.items() if k != "psnr"}
    cbtool(perfect, "eval", "rose.gif", "perfect.cod", "--csv", "p.csv", "--no-restore")
    rows, frame = read_back(perfect / "p.csv")
    assert [float(r["psnr"]) for r in rows] == [math.inf, math.inf]
    if frame is not None:
        assert list(frame["psnr"]) == [math.inf, math.inf]
