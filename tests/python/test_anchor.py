"""cbgen.anchor against cbtool anchor: the same row, the same file."""
import csv
import shutil
import subprocess

import pytest

import cbgen
from test_cbgen import LOGO, ROSE, cbtool


@pytest.mark.parametrize("codec, quality", [
    ("jpeg", 50), ("jpeg-opt", 75), ("jpeg2000", 60), ("webp", 0), ("avif", 100), ("jxl", 5),
])
def test_anchor_is_cbtool_anchor(tmp_path, codec, quality):
    r = cbtool("anchor", ROSE, "--codec", codec, "--quality", str(quality), "--csv",
               str(tmp_path / "a.csv"), "--keep", str(tmp_path))
    assert r.returncode == 0, r.stderr
    with open(tmp_path / "a.csv", newline="") as f:
        row = next(csv.DictReader(f))
    got = cbgen.anchor(ROSE, codec, quality)
    assert got["codec"] == codec and got["quality"] == quality
    assert got["bytes"] == int(row["bytes"]) == len(got["file"])
    assert f"{got['bpp']:.4f}" == row["bpp"]
    # avif at 100 is lossless: cbtool's inf is None.
    assert (f"{got['psnr8']:.4f}" if got["psnr8"] is not None else "inf") == row["psnr8"]
    for key in ("ssim", "ms_ssim"):
        assert f"{got[key]:.4f}" == row[key]
    ext = {"jpeg": "jpg", "jpeg-opt": "jpg", "jpeg2000": "j2k"}.get(codec, codec)
    assert got["file"] == (tmp_path / f"rose.{codec}.{quality}.{ext}").read_bytes()


@pytest.mark.skipif(shutil.which("convert") is None, reason="ImageMagick is missing")
def test_anchor_of_levels_codes_them_shown_in_8_bits(tmp_path):
    levels = cbgen.grey_levels(LOGO)
    shown = (levels << 2) | (levels >> 4)
    pgm = tmp_path / "shown.pgm"
    pgm.write_bytes(b"P5\n%d %d\n255\n" % (shown.shape[1], shown.shape[0]) + shown.tobytes())
    assert subprocess.run(["convert", str(pgm), str(tmp_path / "shown.png")]).returncode == 0
    from_levels = cbgen.anchor(levels, "jpeg2000", 40)
    assert from_levels == cbgen.anchor(str(tmp_path / "shown.png"), "jpeg2000", 40)


@pytest.mark.parametrize("codec, quality, error", [
    ("png", 50, r'"png" is no codec \(jpeg, jpeg-opt, jpeg2000, webp, avif, jxl\)'),
    ("jpeg", 0, r"jpeg has no quality 0 \(1 \.\. 100\)"),
    ("jxl", 4, r"jxl has no quality 4 \(5 \.\. 100\)"),
])
def test_anchor_bad_input(codec, quality, error):
    with pytest.raises(ValueError, match=error):
        cbgen.anchor(ROSE, codec, quality)
