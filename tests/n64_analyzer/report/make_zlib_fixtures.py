#!/usr/bin/env python3
"""Writes zlib and raw DEFLATE streams made by this machine's zlib, for the inflate tests.

Usage: make_zlib_fixtures.py <out_dir>
  zlib_cases.txt   one line per case: <name> <zlib|raw>; files <name>.plain and <name>.packed
  zlib_scan.bin    filler bytes with zlib streams embedded at odd offsets
  zlib_scan.txt    one line per embedded stream: <offset> <compressed size> <decompressed size>
"""
import os
import random
import sys
import zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(6)

text = b"".join(b"osSendMesg %d: the gecko climbs the wall of level %d\n" % (i, i * 7 % 13) for i in range(3000))
noise = bytes(rng.getrandbits(8) for _ in range(70000))
runs = b"".join(bytes([rng.getrandbits(8)]) * rng.randint(1, 300) for _ in range(2000))
# Two copies of a 40 KiB block: the second refers back across most of the 32 KiB window.
far = bytes(rng.getrandbits(8) for _ in range(20000)) * 3


def compress(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY, wbits=15):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, 9, strategy)
    return c.compress(data) + c.flush()


cases = [
    ("empty", "zlib", b"", compress(b"")),
    ("one_byte", "zlib", b"A", compress(b"A")),
    ("text_dynamic", "zlib", text, compress(text, 9)),
    ("text_fixed", "zlib", text, compress(text, 6, zlib.Z_FIXED)),
    ("text_huffman_only", "zlib", text, compress(text, 6, zlib.Z_HUFFMAN_ONLY)),
    ("runs_rle", "zlib", runs, compress(runs, 6, zlib.Z_RLE)),
    ("noise_stored", "zlib", noise, compress(noise, 0)),
    ("noise_default", "zlib", noise, compress(noise)),
    ("far_matches", "zlib", far, compress(far, 9)),
    ("small_window", "zlib", text, compress(text, 9, wbits=9)),
    ("raw_text", "raw", text, compress(text, 9, wbits=-15)),
    ("raw_runs", "raw", runs, compress(runs, 1, wbits=-15)),
]
with open(os.path.join(out, "zlib_cases.txt"), "w") as manifest:
    for name, kind, plain, packed in cases:
        assert (zlib.decompress(packed, -15) if kind == "raw" else zlib.decompress(packed)) == plain
        with open(os.path.join(out, name + ".plain"), "wb") as f:
            f.write(plain)
        with open(os.path.join(out, name + ".packed"), "wb") as f:
            f.write(packed)
        manifest.write("%s %s\n" % (name, kind))

# A ROM-like image: code-ish filler with three streams, one right after another.
image = bytearray(bytes(rng.getrandbits(8) for _ in range(0x1001)))
entries = []
for payload in (text[:5000], runs[:9000], far[:30000]):
    packed = compress(payload, 9)
    entries.append((len(image), len(packed), len(payload)))
    image += packed
image += bytes(rng.getrandbits(8) for _ in range(777))
packed = compress(noise[:3000], 0)
entries.append((len(image), len(packed), 3000))
image += packed + bytes(64)
with open(os.path.join(out, "zlib_scan.bin"), "wb") as f:
    f.write(image)
with open(os.path.join(out, "zlib_scan.txt"), "w") as f:
    for entry in entries:
        f.write("%d %d %d\n" % entry)
