#!/usr/bin/env python3
"""The runtime's PNG writer against zlib and Pillow: sizes around the 65535-byte stored-block
limit, single rows and columns, and a full VI frame.

    png_writer_test.py <png_probe> <work_dir>
"""
import os
import shutil
import subprocess
import sys

from png_check import first_difference, read_png

# (width, height, why)
CASES = [
    (1, 1, "smallest image: one block, one row"),
    (3, 2, "odd width"),
    (1456, 15, "image data exactly 65535 bytes: one full stored block"),
    (1457, 15, "one byte per row past it: a second block"),
    (320, 240, "a VI frame: four blocks"),
    (4096, 1, "the widest VI line"),
    (1, 3000, "many one-pixel rows"),
]


def expected(width, height):
    return width, height, [(((x * 7 + y) & 0xFF) << 16) | (((x ^ (y * 3)) & 0xFF) << 8) | ((x * y) & 0xFF)
                           for y in range(height) for x in range(width)]


def main():
    probe, work = sys.argv[1:3]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    failures = []
    for width, height, why in CASES:
        path = os.path.join(work, "{}x{}.png".format(width, height))
        subprocess.run([probe, path, str(width), str(height)], check=True)
        try:
            problem = first_difference(expected(width, height), read_png(path))
        except Exception as error:  # a decoder that rejects the file
            problem = str(error)
        if problem:
            failures.append("{}x{} ({}): {}".format(width, height, why, problem))
    for line in failures:
        print("FAIL", line)
    if failures:
        sys.exit(1)
    print("ok: {} images decoded alike by zlib and Pillow".format(len(CASES)))


if __name__ == "__main__":
    main()
