#!/usr/bin/env python3
"""Reads PNG files the way two decoders nobody here wrote do, and knows the sample's picture.

read_png(path) walks the chunks, checks every CRC with zlib.crc32, inflates the image data with
zlib (which checks Adler-32) and undoes the scanline filters, then decodes the same file with
Pillow; both must agree. It returns (width, height, [0xRRGGBB, ...] row by row).

sample_picture() is the picture samples/demo.c draws with no input, computed from its formula.

    png_check.py sample <png>    exit 0 when the file shows the sample's picture
"""
import struct
import sys
import zlib

from PIL import Image


def _strict_decode(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    at = 8
    chunks = []
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        assert crc == zlib.crc32(kind + body), "bad CRC in chunk " + kind.decode("latin-1")
        chunks.append((kind, body))
        at += 12 + length
    assert chunks[0][0] == b"IHDR" and chunks[-1][0] == b"IEND", "chunk order"
    width, height, depth, colour, method, filt, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    assert (depth, colour, method, filt, interlace) == (8, 2, 0, 0, 0), "not 8-bit RGB"
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    stride = width * 3
    assert len(raw) == (stride + 1) * height, "image data size"
    pixels = []
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        assert line[0] == 0, "writer uses filter None only"
        row = line[1:]
        pixels.extend((row[i] << 16) | (row[i + 1] << 8) | row[i + 2] for i in range(0, stride, 3))
    return width, height, pixels


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    width, height, pixels = _strict_decode(data)
    with Image.open(path) as im:
        im.load()
        assert im.size == (width, height) and im.mode == "RGB", "Pillow reads {} {}".format(im.size, im.mode)
        theirs = [(r << 16) | (g << 8) | b for r, g, b in im.getdata()]
    assert theirs == pixels, "Pillow and zlib decode different pixels"
    return width, height, pixels


def _expand5(v):
    return (v << 3) | (v >> 2)


def _rgb_of_5551(c):
    return (_expand5((c >> 11) & 31) << 16) | (_expand5((c >> 6) & 31) << 8) | _expand5((c >> 1) & 31)


def sample_picture(dx=0, dy=0):
    """samples/demo.c: a 64-entry colour ramp, a 16-pixel checker that inverts it, frame 0, moved
    right by dx and down by dy pixels (the pattern repeats without end)."""
    ramp = []
    for i in range(64):
        up = i >> 1
        ramp.append(((up & 31) << 11) | (((31 - up) & 31) << 6) | (((i * 3) & 31) << 1) | 1)
    pixels = []
    for y in range(240):
        py = y - dy
        for x in range(320):
            px = x - dx
            colour = ramp[(px + py) & 63]
            checker = ((px >> 4) ^ (py >> 4)) & 1
            pixels.append(_rgb_of_5551(colour if checker else (~colour & 0xFFFF)))
    return 320, 240, pixels


def first_difference(expected, actual):
    """None when equal, else a sentence about the first pixel that differs."""
    ew, eh, ep = expected
    aw, ah, ap = actual
    if (ew, eh) != (aw, ah):
        return "size {}x{}, expected {}x{}".format(aw, ah, ew, eh)
    for i, (e, a) in enumerate(zip(ep, ap)):
        if e != a:
            return "pixel ({}, {}) is {:06x}, expected {:06x}".format(i % ew, i // ew, a, e)
    return None


def main():
    if len(sys.argv) != 3 or sys.argv[1] != "sample":
        sys.exit("usage: png_check.py sample <png>")
    problem = first_difference(sample_picture(), read_png(sys.argv[2]))
    if problem:
        sys.exit("{}: {}".format(sys.argv[2], problem))
    print("{}: the sample's picture".format(sys.argv[2]))


if __name__ == "__main__":
    main()
