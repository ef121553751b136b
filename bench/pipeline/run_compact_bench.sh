#!/usr/bin/env bash
# What a generated project costs to compile, in both forms, for three boot segments of 1 MiB that
# real ROMs other than the launcher's two games have: zero fill after the code, table/microcode
# data the walks take for code (tools/rom_builder/project_shapes.hpp), and 1 MiB of real compiled
# code (the .text of Debian's MIPS libc). For each: the size of the generated C++, then MinGW -O2
# compiling the compact project's parts with JOBS compilers side by side (wall time, the largest
# compiler's peak memory) and the default project's single segment file (stopped after CAP
# seconds or past CAP_MB MiB; what it reached is reported).
#
# Usage: bench/pipeline/run_compact_bench.sh [native build dir]   (default: build-bench)
#   JOBS=n      compilers side by side for the parts (default 8)
#   CAP=s       seconds the default segment file may compile (default 600)
#   CAP_MB=m    MiB of memory it may take (default 12288)
#   SHAPES="zerofill datablock libc"   which inputs
#   DEFAULT=0   leave out the default form's compile
#   FULL=1      also build the compact libc project as a user does: its generated CMakeLists with the
#               MinGW toolchain and Ninja, JOBS jobs, runtime and analyzer sources included
#   COMPARE=rev the compact parts also compiled against the headers (include/) of git revision rev,
#               right before this tree's, on the same generated text: what a change to the runtime's
#               inline code costs or saves, side by side (the generated text must not differ)
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$repo/build-bench}
jobs=${JOBS:-8}
cap=${CAP:-600}
cap_mb=${CAP_MB:-12288}
shapes=${SHAPES:-zerofill datablock libc}
cxx=${CXX:-x86_64-w64-mingw32-g++-posix}
for tool in "$cxx" python3 /usr/bin/time pgrep xargs; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
. "$repo/bench/pipeline/bench_build.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flags=(-std=c++20 -O2 -I"$repo/include")
if [[ -n ${COMPARE:-} ]]; then
    mkdir -p "$work/compare"
    git -C "$repo" archive "$COMPARE" include | tar -x -C "$work/compare"
fi

libc_rom() {
    command -v mips-linux-gnu-objcopy >/dev/null || { echo "missing mips-linux-gnu-objcopy" >&2; exit 1; }
    local libc objs="$work/objs"
    libc=$(mips-linux-gnu-gcc -print-file-name=libc.a)
    [[ -f $libc ]] || libc=/usr/mips-linux-gnu/lib/libc.a
    mkdir -p "$objs"
    (cd "$objs" && ar x "$libc")
    : > "$work/text.bin"
    for obj in $(ar t "$libc"); do
        [[ -f $objs/$obj ]] || continue
        mips-linux-gnu-objcopy -O binary --only-section=.text "$objs/$obj" "$work/one.bin" 2>/dev/null || continue
        cat "$work/one.bin" >> "$work/text.bin"
        (( $(stat -c %s "$work/text.bin") >= 1048576 )) && break
    done
    head -c 1048576 "$work/text.bin" > "$work/libc.bin"
    "$build/korvix_rombuild" -o "$1" --code "$work/libc.bin" --entry 0x80000400 --cart NBNC --title LIBC --cic 6102
}

# The process and its descendants, deepest first.
tree() {
    local child
    for child in $(pgrep -P "$1"); do tree "$child"; done
    echo "$1"
}

# One compiler on one generated file; its time and peak memory go to FILE.time.
cat > "$work/compile_one.sh" <<'SH'
#!/usr/bin/env bash
# compile_one.sh CXX PROJECT [extra flags...] FILE
cxx=$1 project=$2 file=${@: -1}
set -- "${@:3:$#-3}"
/usr/bin/time -f '%e %M' -o "$file.time" "$cxx" -std=c++20 -O2 -I"$INCLUDE" -I"$project" "$@" \
    -c "$file" -o "$file.o" 2>"$file.err" || echo "failed: $file: $(head -c 300 "$file.err")" >&2
SH
chmod +x "$work/compile_one.sh"
export INCLUDE=$repo/include

# compact PROJECT [LABEL]: the context header precompiled (as the generated build does), then the
# parts and the manifest JOBS at a time, against the headers in $INCLUDE.
compact() {
    local project=$1 label=${2:-compact} start mid end
    rm -f "$project"/src/*.o "$project"/src/*.time "$project"/src/*.err "$project"/context_pch.hxx*
    start=$(date +%s.%N)
    echo '#include "korvix_ctx.hpp"' > "$project/context_pch.hxx"
    "$cxx" -std=c++20 -O2 -I"$INCLUDE" -I"$project" -x c++-header "$project/context_pch.hxx" -o "$project/context_pch.hxx.gch"
    mid=$(date +%s.%N)
    ls "$project"/src/boot_segment_*.cpp "$project/src/recomp_manifest.cpp" |
        xargs -P "$jobs" -n 1 "$work/compile_one.sh" "$cxx" "$project" -include context_pch.hxx -Winvalid-pch
    end=$(date +%s.%N)
    python3 - "$label" "$start" "$mid" "$end" "$project"/src/*.time <<'PY'
import sys
label = sys.argv[1]
start, mid, end = map(float, sys.argv[2:5])
runs = [open(f).read().split() for f in sys.argv[5:]]
secs = [float(r[-2]) for r in runs]
peak = max(int(r[-1]) for r in runs)
print(f"  {label}: {end - start:.1f} s wall ({mid - start:.1f} s precompiling the header, then {len(runs)} files),"
      f" {sum(secs) + mid - start:.1f} s of compiler time, slowest file {max(secs):.1f} s, largest compiler {peak // 1024} MiB")
PY
}

# default PROJECT: its one segment file, stopped at CAP seconds or CAP_MB MiB.
default() {
    local project=$1 file=$1/src/boot_segment_00.cpp peak=0 stopped="" p hwm
    /usr/bin/time -f '%e %M' -o "$work/default.time" \
        "$cxx" "${flags[@]}" -I"$project" -c "$file" -o "$work/default.o" 2>"$work/default.err" &
    local pid=$! start=$SECONDS
    while kill -0 "$pid" 2>/dev/null; do
        for p in $(tree "$pid"); do
            hwm=$(sed -nE 's/^VmHWM:[[:space:]]+([0-9]+) kB/\1/p' "/proc/$p/status" 2>/dev/null)
            if ((${hwm:-0} > peak)); then peak=$hwm; fi
        done
        if ((SECONDS - start >= cap)); then stopped="after $cap s"; fi
        if ((peak / 1024 >= cap_mb)); then stopped="past $cap_mb MiB"; fi
        if [[ -n $stopped ]]; then
            for p in $(tree "$pid"); do kill "$p" 2>/dev/null; done
            break
        fi
        sleep 1
    done
    wait "$pid" 2>/dev/null || true
    if [[ -n $stopped ]]; then
        echo "  default: stopped $stopped (did not finish; $((SECONDS - start)) s, $((peak / 1024)) MiB so far)"
        return
    fi
    local secs="" kib=0
    read -r secs kib < <(tail -n 1 "$work/default.time" 2>/dev/null) || true
    if [[ ! -f $work/default.o ]]; then
        echo "  default: failed after $((SECONDS - start)) s, $((peak / 1024)) MiB peak: $(tail -c 300 "$work/default.err")"
        return
    fi
    if ((kib > peak)); then peak=$kib; fi
    echo "  default: $secs s wall, one compiler, $((peak / 1024)) MiB"
}

echo "compiler: $cxx -O2; parts $jobs at a time"
for shape in $shapes; do
    rom=$work/$shape.z64
    case $shape in
        libc) libc_rom "$rom" ;;
        *) "$build/korvix_rombuild" -o "$rom" --shape "$shape:1048576" --cart NSHP --title "$shape" ;;
    esac
    rm -rf "$work/c" "$work/d"
    "$build/korvix_cli" --compact "$rom" "$work/c" >/dev/null
    "$build/korvix_cli" "$rom" "$work/d" >/dev/null || echo "  (default form refused: see above)"
    c_bytes=$(cat "$work"/c/src/boot_segment_*.cpp | wc -c)
    d_bytes=$(stat -c %s "$work/d/src/boot_segment_00.cpp" 2>/dev/null || echo 0)
    parts=$(ls "$work"/c/src/boot_segment_*.cpp | wc -l)
    echo "$shape: compact $((c_bytes / 1048576)) MiB in $parts parts; default $((d_bytes / 1048576)) MiB in one file"
    if [[ -n ${COMPARE:-} ]]; then
        INCLUDE=$work/compare/include compact "$work/c" "compact, headers of $COMPARE"
    fi
    compact "$work/c"
    if [[ ${FULL:-0} == 1 && $shape == libc ]]; then
        rm -f "$work"/c/src/*.o "$work"/c/src/*.time "$work"/c/src/*.err "$work"/c/context_pch.hxx*
        start=$(date +%s.%N)
        cmake -S "$work/c" -B "$work/c/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DTOOLKIT_DIR="$repo" \
            -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" >/dev/null
        ninja -C "$work/c/build" -j "$jobs" >"$work/full.log" 2>&1 || { tail -n 20 "$work/full.log"; exit 1; }
        end=$(date +%s.%N)
        echo "  compact, whole generated build (cmake + ninja -j$jobs, runtime included): $(python3 -c "print(f'{$end - $start:.1f}')") s wall"
    fi
    if [[ ${DEFAULT:-1} != 0 && $d_bytes -gt 0 ]]; then default "$work/d"; fi
    rm -rf "$work/c" "$work/d"
done
