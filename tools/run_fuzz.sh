#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (in build/fuzz, the whole tree instrumented
# with AddressSanitizer and UBSan) and runs each for a fixed time over its seed corpus. Any crash,
# sanitizer report, violated property, leak, timeout or memory blow-up is a failed target; the
# input that caused it lands in build/fuzz/findings/<target>/.
#
# Usage: tools/run_fuzz.sh [seconds per target, default 20] [target...]   (default: all targets)
#   Prints one line per target (executions, executions per second, PASS/FAIL) and last
#   "fuzz: N passed, N failed". Exits 77 when clang with libFuzzer is not available.
#   JOBS=n  build parallelism (default: nproc)
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-20}"
shift || true
targets=("$@")
((${#targets[@]})) || targets=(rom_pipeline overlay settings_file rom_store cart_code inflate rdp_commands rsp_program)
build="$root/build/fuzz"

# Largest input per target: small ROMs and blobs keep the pipeline targets fast.
declare -A max_len=([rom_pipeline]=1024 [overlay]=1024 [settings_file]=512 [rom_store]=512 [cart_code]=256
                    [inflate]=4096 [rdp_commands]=2048 [rsp_program]=2048)

probe="$(mktemp -d)"
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/p.cpp"
if ! command -v clang++ >/dev/null || ! clang++ -fsanitize=fuzzer,address "$probe/p.cpp" -o "$probe/p" 2>/dev/null; then
    echo "fuzz: clang++ with libFuzzer (-fsanitize=fuzzer) not available"
    exit 77
fi

mkdir -p "$build"
if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKORVIX_BUILD_FUZZ=ON -DKORVIX_BUILD_TESTS=OFF -DKORVIX_BUILD_BENCH=OFF >"$build/configure.log" 2>&1 ||
   ! cmake --build "$build" --target fuzz_targets -j "${JOBS:-$(nproc)}" >"$build/build.log" 2>&1; then
    tail -n 30 "$build/configure.log" "$build/build.log" 2>/dev/null
    echo "fuzz: 0 passed, ${#targets[@]} failed (build failed, logs in $build)"
    exit 1
fi

# Scratch files go to memory when it can hold them.
[[ -d /dev/shm && -w /dev/shm ]] && export TMPDIR=/dev/shm
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
passed=0
failed=0
for t in "${targets[@]}"; do
    corpus="$build/corpus/$t" findings="$build/findings/$t" log="$build/$t.log"
    # A target without written seeds starts from its corpus alone (libFuzzer stops on a missing folder).
    mkdir -p "$corpus" "$findings" "$build/tests/fuzz/seeds/$t"
    "$build/fuzz_$t" -max_total_time="$seconds" -max_len="${max_len[$t]:-4096}" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$build/tests/fuzz/seeds/$t" >"$log" 2>&1
    rc=$?
    runs="$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log" | tail -n 1)"
    rate="$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+).*/\1/p' "$log" | tail -n 1)"
    if ((rc == 0)); then
        passed=$((passed + 1))
        printf 'fuzz_%-14s PASS  %9s runs  %6s/s\n' "$t" "${runs:-?}" "${rate:-?}"
    else
        failed=$((failed + 1))
        printf 'fuzz_%-14s FAIL  (exit %d; log %s; input in %s)\n' "$t" "$rc" "$log" "$findings"
        grep -m 5 -E 'ERROR|property violated|runtime error|SUMMARY' "$log" | sed 's/^/    /'
    fi
done
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
