#!/usr/bin/env python3
"""Writes the decoder's objdump corpus: every opcode map entry, a few thousand pseudo-random
words and a set of branches and jumps at awkward addresses, each disassembled by GNU objdump
for the VR4300, once with its aliases and once without.

    tools/decoder_oracle/make_fixture.py            rewrite the committed fixture
    tools/decoder_oracle/make_fixture.py --check    exit 1 if the fixture is out of date

Line format (tab separated): vaddr, word, objdump text, objdump text with -M no-aliases.
The text is the mnemonic, a space and the operands as objdump prints them."""
import os
import struct
import subprocess
import sys
import tempfile

OBJDUMP = os.environ.get("MIPS_OBJDUMP", "mips-linux-gnu-objdump")
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURE = os.path.join(ROOT, "tests", "n64_analyzer", "decoder", "objdump_corpus.txt")
RANDOM_WORDS = 3000


def xorshift32(seed):
    x = seed
    while True:
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        yield x


def r_type(op, rs, rt, rd, sa, fn):
    return (op << 26) | (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn


def enumeration():
    words = []
    # Every primary opcode with operand patterns that make some forms canonical and some not.
    for op in range(64):
        for low in (0x00000000, 0x00851021, 0x00A0FFF0, 0x00058000, 0x03FFFFFF, 0x01E00010):
            words.append((op << 26) | low)
    # Every SPECIAL function, with fields that suit shifts, three-register forms, moves and jumps.
    for fn in range(64):
        for rs, rt, rd, sa in ((0, 0, 0, 0), (4, 5, 2, 0), (0, 5, 2, 3), (31, 0, 0, 0), (25, 0, 31, 0),
                               (0, 0, 2, 0), (4, 0, 0, 0), (31, 31, 31, 31)):
            words.append(r_type(0, rs, rt, rd, sa, fn))
    # Every REGIMM rt, forwards and backwards.
    for rt in range(32):
        for imm in (0x0003, 0xFFFF):
            words.append((1 << 26) | (4 << 21) | (rt << 16) | imm)
    # COP0 by rs, the CO group by function, and the CO bit with other rs values.
    for rs in range(32):
        words.append(r_type(16, rs, 2, 12, 0, 0))
    for fn in range(64):
        words.append(r_type(16, 16, 0, 0, 0, fn))
    for rs in range(17, 32):
        words.append(r_type(16, rs, 0, 0, 0, 24))
    # COP1 moves by rs, the FPU branch by rt, and every function in every format.
    for rs in range(32):
        words.append(r_type(17, rs, 2, 4, 0, 0))
    for rt in range(32):
        words.append((17 << 26) | (8 << 21) | (rt << 16) | 0x0004)
    for fmt in range(16, 24):
        for fn in range(64):
            words.append(r_type(17, fmt, 2, 4, 6, fn))
            words.append(r_type(17, fmt, 0, 4, 6, fn))
            words.append(r_type(17, fmt, 2, 4, 0, fn))
    # COP2 and COP3 by rs.
    for cop in (18, 19):
        for rs in range(32):
            words.append(r_type(cop, rs, 2, 4, 0, 0))
    return words


def random_words():
    gen = xorshift32(0x4B4F5258)
    return [next(gen) for _ in range(RANDOM_WORDS)]


# Branches and jumps at addresses where the target wraps or leaves its 256 MiB region.
TARGET_WORDS = [
    0x10007FFF, 0x1000FFF0, 0x1000FFFF, 0x14A40010, 0x5085FFFE, 0x1C40FFFE, 0x04118000,
    0x04137FFF, 0x45010001, 0x4503FFFF, 0x08000100, 0x0BFFFFFF, 0x0C000010, 0x0C000000,
]
TARGET_BASES = [0x80000000, 0x8FFFFFC8, 0xFFFFFFE0, 0x00000000, 0x7FFFFFC8, 0xA4000040]


def objdump(words, vma, extra):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "corpus.bin")
        with open(path, "wb") as f:
            f.write(b"".join(struct.pack(">I", w) for w in words))
        out = subprocess.run([OBJDUMP, "-D", "-b", "binary", "-m", "mips:4300", "-EB",
                              f"--adjust-vma={vma:#x}", *extra, path],
                             check=True, capture_output=True, text=True).stdout
    texts = []
    for line in out.splitlines():
        parts = line.split("\t")
        if len(parts) < 3 or not parts[0].strip().endswith(":"):
            continue
        texts.append(" ".join(p.strip() for p in parts[2:] if p.strip()))
    if len(texts) != len(words):
        raise SystemExit(f"objdump printed {len(texts)} instructions for {len(words)} words")
    return texts


def section(words, vma):
    plain = objdump(words, vma, [])
    bare = objdump(words, vma, ["-M", "no-aliases"])
    return [f"{(vma + 4 * i) & 0xFFFFFFFF:08x}\t{w:08x}\t{a}\t{b}" for i, (w, a, b) in
            enumerate(zip(words, plain, bare))]


def generate():
    version = subprocess.run([OBJDUMP, "--version"], check=True, capture_output=True,
                             text=True).stdout.splitlines()[0]
    lines = [f"# {os.path.basename(FIXTURE)}: written by tools/decoder_oracle/make_fixture.py",
             f"# {version}; objdump -D -b binary -m mips:4300 -EB [-M no-aliases]"]
    lines += section(enumeration(), 0x80000000)
    lines += section(random_words(), 0x80100000)
    for base in TARGET_BASES:
        lines += section(TARGET_WORDS, base)
    return "\n".join(lines) + "\n"


def main():
    text = generate()
    if "--check" in sys.argv[1:]:
        with open(FIXTURE) as f:
            if f.read() != text:
                print(f"{FIXTURE} is out of date; run {sys.argv[0]}", file=sys.stderr)
                return 1
        return 0
    with open(FIXTURE, "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
