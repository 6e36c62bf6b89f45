#!/usr/bin/env python3
"""Writes the small damaged and unusual GIF files of tests/regress/.

Each file is as small as shows its case; the file name says what it shows.
Run from the repository's top: python3 tools/make-regress-pictures.py
"""
import os
import struct

OUT = os.path.join(os.path.dirname(__file__), "..", "tests", "regress")


def lzw_codes(pixels, min_size):
    """Codes that encode `pixels` without compression: a clear code often
    enough that the code width never grows."""
    clear = 1 << min_size
    codes = []
    run = (1 << min_size) // 2
    for i, p in enumerate(pixels):
        if i % run == 0:
            codes.append(clear)
        codes.append(p)
    return codes


def pack(codes, width):
    out, acc, nbits = bytearray(), 0, 0
    for c in codes:
        acc |= c << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out.append(len(chunk))
        out += chunk
    return bytes(out) + b"\x00"


def screen(w, h, bits, gct=True):
    flags = (0x80 | (bits - 1) << 4 | (bits - 1)) if gct else 0
    return b"GIF89a" + struct.pack("<HHBBB", w, h, flags, 0, 0)


def cmap(bits):
    n = 1 << bits
    return bytes(v for i in range(n) for v in ((i * 255) // max(1, n - 1), (i * 37) & 0xFF, 255 - (i * 255) // max(1, n - 1)))


def descriptor(w, h, left=0, top=0, interlace=False, local_bits=0):
    flags = (0x40 if interlace else 0) | ((0x80 | (local_bits - 1)) if local_bits else 0)
    return b"\x2C" + struct.pack("<HHHHB", left, top, w, h, flags)


def image_data(pixels, min_size, end_code=True):
    codes = lzw_codes(pixels, min_size)
    if end_code:
        codes.append((1 << min_size) + 1)
    return bytes([min_size]) + blocks(pack(codes, min_size + 1))


def picture(w, h, bits=2, pixels=None, **kw):
    if pixels is None:
        pixels = [(x + y) % (1 << bits) for y in range(h) for x in range(w)]
    return (screen(w, h, bits) + cmap(bits) + descriptor(w, h, **kw) +
            image_data(pixels, max(2, bits)) + b"\x3B")


def main():
    files = {}
    good = picture(6, 5)

    # Sizes.
    files["zero_width.gif"] = screen(4, 4, 2) + cmap(2) + descriptor(0, 4) + image_data([], 2) + b";"
    files["zero_height.gif"] = screen(4, 4, 2) + cmap(2) + descriptor(4, 0) + image_data([], 2) + b";"
    files["width_65535.gif"] = screen(16, 16, 2) + cmap(2) + descriptor(65535, 2) + image_data([1, 2, 3] * 30, 2) + b";"
    files["height_65535.gif"] = screen(16, 16, 2) + cmap(2) + descriptor(2, 65535) + image_data([1, 2, 3] * 30, 2) + b";"
    files["both_65535.gif"] = screen(16, 16, 2) + cmap(2) + descriptor(65535, 65535) + image_data([1, 2, 3] * 30, 2) + b";"
    files["both_65535_interlaced.gif"] = (screen(16, 16, 2) + cmap(2) + descriptor(65535, 65535, interlace=True) +
                                          image_data([3, 2, 1] * 30, 2) + b";")
    files["outside_logical_screen.gif"] = (screen(4, 4, 2) + cmap(2) + descriptor(6, 5, left=60000, top=60000) +
                                           image_data([(i * 7) % 4 for i in range(30)], 2) + b";")

    # Colour indices and codes.
    files["indices_past_map.gif"] = (screen(8, 4, 1) + cmap(1) + descriptor(8, 4) +
                                     image_data([i % 8 for i in range(32)], 3) + b";")
    files["code_size_9.gif"] = screen(4, 4, 2) + cmap(2) + descriptor(4, 4) + b"\x09\x02\x00\x02\x00;"
    files["code_size_0.gif"] = screen(4, 4, 2) + cmap(2) + descriptor(4, 4) + b"\x00\x03\xff\xff\xff\x00;"
    files["bad_lzw_codes.gif"] = screen(4, 4, 2) + cmap(2) + descriptor(4, 4) + b"\x02" + blocks(pack([4, 1, 7, 7, 6, 7, 5], 3)) + b";"
    files["missing_end_code.gif"] = (screen(6, 5, 2) + cmap(2) + descriptor(6, 5) +
                                     image_data([(x * 3) % 4 for x in range(30)], 2, end_code=False) + b";")

    # Cut short at every depth.
    head = screen(6, 5, 2)
    files["cut_in_header.gif"] = b"GIF8"
    files["cut_in_screen_descriptor.gif"] = head[:9]
    files["cut_in_colour_map.gif"] = head + cmap(2)[:7]
    files["cut_after_colour_map.gif"] = head + cmap(2)
    files["cut_in_descriptor.gif"] = head + cmap(2) + descriptor(6, 5)[:6]
    files["cut_in_local_map.gif"] = head + cmap(2) + descriptor(6, 5, local_bits=2) + cmap(2)[:5]
    files["cut_before_image_data.gif"] = head + cmap(2) + descriptor(6, 5)
    files["cut_in_image_data.gif"] = good[: len(good) - 6]

    # Interlace on the smallest pictures.
    files["interlaced_1_row.gif"] = picture(5, 1, interlace=True)
    files["interlaced_2_rows.gif"] = picture(5, 2, interlace=True)

    # Every map size.
    for bits in range(1, 9):
        w, h = 7, 5
        files[f"map_{bits}_bit.gif"] = picture(w, h, bits=bits,
                                              pixels=[(x * 5 + y * 11) % (1 << bits) for y in range(h) for x in range(w)])

    # Many extension blocks before the image.
    ext = b"".join(b"\x21\xFE" + blocks(b"comment %d" % i) for i in range(300))
    ext += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    ext += b"\x21\xF9\x04\x00\x00\x00\x00\x00"
    files["many_extensions.gif"] = screen(6, 5, 2) + cmap(2) + ext + descriptor(6, 5) + image_data(
        [(x + 2) % 4 for x in range(30)], 2) + b";"
    files["no_global_map_local_map.gif"] = (screen(6, 5, 2, gct=False) + descriptor(6, 5, local_bits=2) + cmap(2) +
                                            image_data([x % 4 for x in range(30)], 2) + b";")
    files["no_colour_map.gif"] = (screen(6, 5, 2, gct=False) + descriptor(6, 5) +
                                  image_data([x % 4 for x in range(30)], 2) + b";")
    files["trailer_before_image.gif"] = head + cmap(2) + b";" + descriptor(6, 5) + image_data([0] * 30, 2)
    files["no_record_byte.gif"] = head + cmap(2) + b"\x99"

    os.makedirs(OUT, exist_ok=True)
    for name, data in sorted(files.items()):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
