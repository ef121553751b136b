#!/usr/bin/env bash
# Compile cost of a generated project whose entry function walks through 1 MiB of zero-fill (boot
# code followed by padding, as in real cartridges): MinGW g++ -O2 time and peak memory of the
# segment file as written today, side by side with the same file carrying a label and a line on
# every instruction (what the emitter wrote before it labelled only goto targets and wrote runs of
# nops as one line: each address comment turned back into a label, each run back into its words,
# gives that text byte for byte).
#
# Usage: bench/pipeline/run_zero_fill_bench.sh [native build dir]   (default: build-bench)
#   CAP=s   seconds the labelled compile may take before it is stopped (default 300)
#   CXX=... compiler (default x86_64-w64-mingw32-g++-posix, else g++)
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$repo/build-bench}
cap=${CAP:-300}
cxx=${CXX:-}
if [[ -z $cxx ]]; then
    if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then cxx=x86_64-w64-mingw32-g++-posix; else cxx=g++; fi
fi
for tool in "$cxx" python3 /usr/bin/time pgrep; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
. "$repo/bench/pipeline/bench_build.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# addiu sp,sp,-16; zero words up to the 1 MiB segment limit; beqz a0 over j back to the entry; jr ra.
python3 - "$work/code.bin" <<'PY'
import struct, sys
tail = [0x10800003, 0, 0x08000100, 0, 0x03E00008, 0x27BD0010]
words = [0x27BDFFF0] + [0] * ((1 << 18) - 1 - len(tail)) + tail
open(sys.argv[1], "wb").write(struct.pack(">%dI" % len(words), *words))
PY
"$build/korvix_rombuild" -o "$work/zero_fill.z64" --code "$work/code.bin" --entry 0x80000400 \
    --cart NZFE --title ZEROFILLBENCH --cic 6102
"$build/korvix_cli" "$work/zero_fill.z64" "$work/project" >/dev/null
segment=$work/project/src/boot_segment_00.cpp
# A run of nops is one line today ("// A..B: N nops"); the old text had a label and a nop per word.
python3 - "$segment" "$work/labelled.cpp" <<'PY'
import re, sys
out = []
for line in open(sys.argv[1]):
    run = re.match(r"^// ([0-9A-F]{8})\.\.([0-9A-F]{8}): (\d+) nops$", line)
    if run:
        first = int(run.group(1), 16)
        out.extend("L_%08X:;\n    // nop\n" % (first + 4 * i) for i in range(int(run.group(3))))
    else:
        out.append(re.sub(r"^// ([0-9A-F]{8})$", r"L_\1:;", line))
open(sys.argv[2], "w").write("".join(out))
PY

# The process and its descendants, deepest first.
tree() {
    local child
    for child in $(pgrep -P "$1"); do tree "$child"; done
    echo "$1"
}

# compile NAME FILE LIMIT: prints "NAME: <s> s, <MiB> MiB peak", or that it was stopped after
# LIMIT seconds (0: no limit) with the peak so far. Peak memory is the compiler proper's high-water
# mark, sampled from /proc while it runs, and taken from the finished run's usage when it ends.
compile() {
    local name=$1 file=$2 limit=$3 peak=0 stopped=0 p hwm
    /usr/bin/time -f '%e %M' -o "$work/$name.time" \
        "$cxx" -std=c++20 -O2 -I"$repo/include" -I"$work/project" -c "$file" -o "$work/$name.o" 2>"$work/$name.err" &
    local pid=$! start=$SECONDS
    while kill -0 "$pid" 2>/dev/null; do
        for p in $(tree "$pid"); do
            hwm=$(sed -nE 's/^VmHWM:[[:space:]]+([0-9]+) kB/\1/p' "/proc/$p/status" 2>/dev/null)
            if ((${hwm:-0} > peak)); then peak=$hwm; fi
        done
        if ((limit > 0 && SECONDS - start >= limit)); then
            stopped=1
            for p in $(tree "$pid"); do kill "$p" 2>/dev/null; done
            break
        fi
        sleep 1
    done
    wait "$pid" 2>/dev/null || true  # non-zero when stopped
    if ((stopped)); then
        echo "$name: stopped after $limit s (did not finish), $((peak / 1024)) MiB peak so far"
        return
    fi
    local secs kib
    read -r secs kib < <(tail -n 1 "$work/$name.time")
    if ((kib > peak)); then peak=$kib; fi
    if [[ ! -f $work/$name.o ]]; then
        echo "$name: failed after $secs s: $(head -c 300 "$work/$name.err")"
    else
        echo "$name: $secs s, $((peak / 1024)) MiB peak"
    fi
}

echo "segment file: $(( $(stat -c %s "$segment") / 1048576 )) MiB, $(grep -c '^L_' "$segment") labels;" \
     "labelled copy: $(grep -c '^L_' "$work/labelled.cpp") labels"
echo "compiler: $cxx -O2"
compile after "$segment" 0
compile before "$work/labelled.cpp" "$cap"
