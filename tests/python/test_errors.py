"""The exceptions the module raises for what the libraries refuse: one
mapping by the failure's category, the same from every function (a file
that cannot be read OSError; damaged input, a bad argument or a value past
a limit ValueError; no memory MemoryError), the message "WHAT: reason"."""
import os
import struct
import subprocess
import sys
import textwrap
import zlib

import numpy as np
import pytest

import cbgen

SOURCE = os.environ.get("CBGEN_SOURCE", ".")
ROSE = os.path.join(SOURCE, "samples", "rose.gif")

# A codebook of three neurons, no training needed.
W = cbgen.normalize(np.array([[0, 0, 0, 0], [63, 63, 63, 63], [0, 63, 0, 63]], np.uint8))
LEVELS = np.array([[0, 63, 5], [63, 0, 9]], np.uint8)


def resealed(data):
    """The stream with its last four bytes the CRC-32 of the others again."""
    return data[:-4] + struct.pack("<I", zlib.crc32(data[:-4]))


def stream_header(version, width, height):
    """A stream of no coded indices whose header says version, width and
    height (the fixed header every version begins with), CRC made good."""
    return resealed(b"CBIX" + struct.pack("<BIIHII", version, width, height, len(W), 0, 0) +
                    bytes(4))


@pytest.fixture
def files(tmp_path):
    """A missing file, a damaged one (a GIF cut after its signature), one
    whose header says more pixels than the limit, and a torn codebook."""
    (tmp_path / "bad.gif").write_bytes(b"GIF89a\x01")
    (tmp_path / "big.pgm").write_bytes(b"P5\n20000 20000\n255\n")
    (tmp_path / "cut.cod").write_bytes(b"\x02\x00" + bytes(20))
    return tmp_path


# Each function that takes pictures, given a path.
PICTURE_CALLS = {
    "grey_levels": lambda p: cbgen.grey_levels(p),
    "train": lambda p: cbgen.train([p], 0.05, 0.1),
    "evaluate": lambda p: cbgen.evaluate(p, W),
    "refine": lambda p: cbgen.refine(W, p, iterations=1),
    "kmeans": lambda p: cbgen.kmeans(p, 2),
    "anchor": lambda p: cbgen.anchor(p, "jpeg", 50),
}

PICTURE_CASES = [
    ("none.gif", OSError, r"none\.gif: No such file or directory"),
    ("bad.gif", ValueError, r"bad\.gif: damaged GIF file"),
    ("big.pgm", ValueError, r"big\.pgm: picture of 20000 x 20000 pixels, above the limit of "
                            r"268435456 pixels$"),
]


@pytest.mark.parametrize("name", PICTURE_CALLS)
@pytest.mark.parametrize("file, raised, message", PICTURE_CASES)
def test_pictures_raise_by_category(files, name, file, raised, message):
    with pytest.raises(raised, match=message) as info:
        PICTURE_CALLS[name](str(files / file))
    assert type(info.value) is raised


@pytest.mark.parametrize("call, raised, message", [
    (lambda d: cbgen.read_codebook(str(d / "none.cod")), OSError,
     r"none\.cod: No such file or directory"),
    (lambda d: cbgen.read_codebook(str(d / "cut.cod")), ValueError, r"cut\.cod: is 22 bytes"),
    (lambda d: cbgen.write_codebook(str(d / "no" / "x.cod"), W), OSError,
     r"no/x\.cod: No such file or directory"),
    (lambda d: cbgen.decompress(cbgen.compress(LEVELS, W)[:-1], W), ValueError, r"^data: torn"),
    (lambda d: cbgen.decompress(b"GIF89a", W), ValueError, r"^data: .*no CBIX magic"),
    (lambda d: cbgen.decompress(cbgen.compress(LEVELS, W), W[:2].copy()), ValueError,
     r"^data: coded with a codebook of 3 neurons, not this one of 2$"),
    (lambda d: cbgen.decompress(stream_header(1, 65536, 32768), W), ValueError,
     r"^data: picture of 65536 x 32768 pixels, above the limit of 268435456 pixels$"),
    (lambda d: cbgen.decompress(stream_header(200, 4, 4), W), ValueError,
     r"^data: version 200 of the index stream; this module reads "),
    (lambda d: cbgen.decode(np.full((1, 1), 3, np.uint16), W, (2, 2)), ValueError,
     r"^indices: index 3 past the codebook's 3 neurons$"),
    (lambda d: cbgen.anchor(LEVELS, "jpeg", 0), ValueError,
     r"^quality: jpeg has no quality 0 \(1 \.\. 100\)$"),
    (lambda d: cbgen.anchor(np.zeros((1, 16384), np.uint8), "webp", 50), ValueError,
     r"^picture: a picture of 16384 x 1 pixels, past what a WebP holds \(16383 on a side\)$"),
])
def test_each_binding_raises_by_category(files, call, raised, message):
    with pytest.raises(raised, match=message) as info:
        call(files)
    assert type(info.value) is raised
    assert "cbtool" not in str(info.value) and "--" not in str(info.value)
    assert not (files / "no").exists()  # write_codebook made no folder


def test_no_memory_raises_memory_error(files):
    """Each function that holds a picture it reads, in an interpreter whose
    address space leaves no room for a 16000 x 16000 picture's levels
    (train takes a set's pictures a row at a time: it holds none)."""
    (files / "huge.pgm").write_bytes(b"P5\n16000 16000\n255\n")
    script = textwrap.dedent("""
        import resource, sys
        import numpy as np
        import cbgen
        W = cbgen.normalize(np.zeros((2, 4), np.uint8))
        calls = [lambda p: cbgen.grey_levels(p), lambda p: cbgen.evaluate(p, W),
                 lambda p: cbgen.refine(W, p, iterations=1), lambda p: cbgen.kmeans(p, 2),
                 lambda p: cbgen.anchor(p, "jpeg", 50)]
        size = next(int(line.split()[1]) for line in open("/proc/self/status")
                    if line.startswith("VmSize:"))
        room = size * 1024 + (160 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (room, room))
        for call in calls:
            try:
                call(sys.argv[1])
                print("none")
            except Exception as e:
                print(type(e).__name__, e)
    """)
    r = subprocess.run([sys.executable, "-c", script, str(files / "huge.pgm")],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert len(lines) == 5
    for line in lines:
        assert line.startswith("MemoryError ") and "huge.pgm: picture too large for the memory" \
            in line, line
