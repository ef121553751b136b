#!/usr/bin/env python3
"""Writes zlib and raw DEFLATE streams made by this machine's zlib, for the inflate tests.

Usage: make_zlib_fixtures.py <out_dir>
  zlib_cases.txt   one line per case: <name> <zlib|raw>; files <name>.plain and <name>.packed
  zlib_scan.bin    filler bytes with zlib streams embedded at odd offsets
  zlib_scan.txt    one line per embedded stream: <offset> <compressed size> <decompressed size>
  zlib_codes.txt   hand-built raw DEFLATE blocks with unusual Huffman codes, one line per case:
                   <name> <ok|bad> as this machine's zlib judges it; files <name>.raw and, when
                   ok, <name>.plain (zlib's output)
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


# Dynamic blocks whose literal/length or distance code is complete, incomplete or a single code,
# written bit by bit. zlib accepts an incomplete code only as one code of length one.
class BitWriter:
    def __init__(self):
        self.acc, self.count, self.out = 0, 0, bytearray()

    def put(self, value, bits):  # least significant bit first
        self.acc |= value << self.count
        self.count += bits
        while self.count >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.count -= 8

    def code(self, code, length):  # Huffman codes go most significant bit first
        self.put(int(format(code, "0%db" % length)[::-1], 2), length)

    def finish(self):
        if self.count:
            self.out.append(self.acc & 0xFF)
        return bytes(self.out)


def canonical_codes(lengths):
    codes, code = {}, 0
    for length in range(1, 16):
        for symbol, l in enumerate(lengths):
            if l == length:
                codes[symbol] = (code, length)
                code += 1
        code <<= 1
    return codes


def dynamic_block(lit, dist, data):
    """lit, dist: {symbol: length}; data: literal bytes, 256, or (length symbol, distance symbol)."""
    nlen, ndist = max(257, max(lit) + 1), max(1, max(dist, default=0) + 1)
    lit_lengths = [lit.get(i, 0) for i in range(nlen)]
    dist_lengths = [dist.get(i, 0) for i in range(ndist)]
    w = BitWriter()
    w.put(1, 1)
    w.put(2, 2)
    w.put(nlen - 257, 5)
    w.put(ndist - 1, 5)
    w.put(19 - 4, 4)
    # Code-length code: lengths 0..15 all four bits long (complete), repeats unused.
    for symbol in (16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15):
        w.put(4 if symbol < 16 else 0, 3)
    for length in lit_lengths + dist_lengths:
        w.code(length, 4)
    lit_codes, dist_codes = canonical_codes(lit_lengths), canonical_codes(dist_lengths)
    for item in data:
        if isinstance(item, tuple):
            w.code(*lit_codes[item[0]])  # length symbols 257..264 carry no extra bits
            w.code(*dist_codes[item[1]])  # distance symbols 0..3 neither
        else:
            w.code(*lit_codes[item])
    return w.finish()


A = 0x41
code_cases = [
    ("code_complete", {A: 1, 256: 2, 257: 2}, {0: 1, 1: 1}, [A, (257, 0), 256]),
    ("lit_single_len1", {256: 1}, {}, [256]),
    ("lit_single_len2", {256: 2}, {}, [256]),
    ("lit_single_len9", {256: 9}, {}, [256]),
    ("lit_incomplete", {A: 1, 256: 2}, {}, [A, 256]),
    ("dist_single_len1", {A: 2, 256: 2, 257: 1}, {0: 1}, [A, (257, 0), 256]),
    ("dist_single_len1_unused", {A: 1, 256: 1}, {3: 1}, [A, 256]),
    ("dist_single_len2", {A: 2, 256: 2, 257: 1}, {0: 2}, [A, (257, 0), 256]),
    ("dist_single_len5", {A: 2, 256: 2, 257: 1}, {2: 5}, [A, (257, 2), 256]),
    ("dist_incomplete", {A: 2, 256: 2, 257: 1}, {0: 1, 1: 2}, [A, (257, 0), 256]),
    ("dist_none", {A: 1, 256: 1}, {}, [A, A, 256]),
]
with open(os.path.join(out, "zlib_codes.txt"), "w") as manifest:
    for name, lit, dist, data in code_cases:
        raw = dynamic_block(lit, dist, data)
        with open(os.path.join(out, name + ".raw"), "wb") as f:
            f.write(raw)
        try:
            plain = zlib.decompress(raw, -15)
            verdict = "ok"
            with open(os.path.join(out, name + ".plain"), "wb") as f:
                f.write(plain)
        except zlib.error:
            verdict = "bad"
        manifest.write("%s %s\n" % (name, verdict))
