#!/usr/bin/env bash
# korvix_cli in project mode on a ROM whose boot segment is 1 MiB of real compiled MIPS code
# (the .text of Debian's MIPS libc), timed side by side with objdump disassembling the same bytes;
# then the size of the generated project and MinGW's -O2 compile time of its segment file.
#
# Usage: bench/pipeline/run_pipeline_bench.sh [native build dir]   (default: build-bench)
#   RUNS=n      hyperfine runs per command (default 10)
#   COMPILE=0   leave out the MinGW compile (it takes minutes and gigabytes for 1 MiB of code)
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$repo/build-bench}
runs=${RUNS:-10}
for tool in hyperfine mips-linux-gnu-objcopy mips-linux-gnu-objdump python3; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
. "$repo/bench/pipeline/bench_build.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
libc=$(mips-linux-gnu-gcc -print-file-name=libc.a)
[[ -f $libc ]] || libc=/usr/mips-linux-gnu/lib/libc.a

# Concatenate the .text of the archive's members, in archive order, up to exactly 1 MiB.
mkdir "$work/objs"
(cd "$work/objs" && ar x "$libc")
: > "$work/text.bin"
for obj in $(ar t "$libc"); do
    [[ -f $work/objs/$obj ]] || continue
    mips-linux-gnu-objcopy -O binary --only-section=.text "$work/objs/$obj" "$work/one.bin" 2>/dev/null || continue
    cat "$work/one.bin" >> "$work/text.bin"
    (( $(stat -c %s "$work/text.bin") >= 1048576 )) && break
done
head -c 1048576 "$work/text.bin" > "$work/segment.bin"
[[ $(stat -c %s "$work/segment.bin") -eq 1048576 ]] || { echo "libc .text is smaller than 1 MiB" >&2; exit 1; }
"$build/korvix_rombuild" -o "$work/bench.z64" --code "$work/segment.bin" --entry 0x80000400 \
    --cart NBNC --title PIPELINEBENCH --cic 6102

hyperfine --warmup 2 --runs "$runs" --export-json "$work/times.json" \
    -n korvix_cli "$build/korvix_cli $work/bench.z64 $work/project" \
    -n objdump "mips-linux-gnu-objdump -D -b binary -m mips:4300 -EB $work/segment.bin > /dev/null"

"$build/korvix_cli" "$work/bench.z64" "$work/project"
project_bytes=$(du -sb "$work/project" | cut -f1)
segment_bytes=$(stat -c %s "$work/project/src/boot_segment_00.cpp")

compile="skipped (no x86_64-w64-mingw32-g++-posix)"
if [[ ${COMPILE:-1} == 0 ]]; then
    compile="skipped (COMPILE=0)"
elif command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    start=$(date +%s.%N)
    x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -I"$repo/include" -I"$work/project" \
        -c "$work/project/src/boot_segment_00.cpp" -o "$work/segment.o"
    end=$(date +%s.%N)
    compile=$(python3 -c "print(f'{$end - $start:.1f} s')")
fi

python3 - "$work/times.json" "$project_bytes" "$segment_bytes" "$compile" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
cli, objdump = results["korvix_cli"], results["objdump"]
print()
print(f"korvix_cli project mode: {cli['mean'] * 1000:.1f} ms +- {cli['stddev'] * 1000:.1f}")
print(f"objdump -D same segment: {objdump['mean'] * 1000:.1f} ms +- {objdump['stddev'] * 1000:.1f}")
print(f"ratio korvix_cli / objdump: {cli['mean'] / objdump['mean']:.2f}")
print(f"generated project: {int(sys.argv[2]) / 1048576:.1f} MiB (boot_segment_00.cpp {int(sys.argv[3]) / 1048576:.1f} MiB)")
print(f"MinGW g++ -O2 boot_segment_00.cpp: {sys.argv[4]}")
PY
