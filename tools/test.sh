#!/usr/bin/env bash
# Every test of the toolkit: native (Release, with benchmarks and MIPS fixtures), the demo command
# in a clean copy of the tree, native again under AddressSanitizer and UndefinedBehaviorSanitizer,
# the Windows cross build under Wine, and a short run of every fuzz target (KORVIX_FUZZ_SECONDS
# per target, default 20).
# Run as root on a fresh Debian machine it first installs the packages listed in tools/packages.txt.
#   bash tools/test.sh                          every suite; last line "N passed, N failed"
#   bash tools/test.sh --install-packages-only  only the package step (used by tools/demo.sh)
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

install_packages() {
    [[ "$(id -u)" == 0 ]] || return 0
    command -v dpkg-query >/dev/null && command -v apt-get >/dev/null || return 0
    local missing=() pkg
    while read -r pkg; do
        pkg="${pkg%%#*}"
        pkg="${pkg//[[:space:]]/}"
        [[ -n "$pkg" ]] || continue
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done < "$root/tools/packages.txt"
    ((${#missing[@]})) || return 0
    echo "== installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

if [[ "${1:-}" == "--install-packages-only" ]]; then
    install_packages
    exit $?
fi
install_packages || { echo "package installation failed"; echo "0 passed, 1 failed"; exit 1; }

total_passed=0
total_failed=0
status=0
logs="$root/build/logs"
mkdir -p "$logs"

# Adds one ctest log's counts to the totals; a suite that never reached its tests counts as one failure.
count_results() {
    local log="$1" line
    line="$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)"
    if [[ -z "$line" ]]; then
        if grep -q "No tests were found" "$log"; then return 0; fi
        total_failed=$((total_failed + 1))
        return 0
    fi
    local failed all
    failed="$(sed -E 's/.*tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")"
    all="$(sed -E 's/.*tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")"
    total_passed=$((total_passed + all - failed))
    total_failed=$((total_failed + failed))
}

# run_suite NAME [-- CTEST_PREFIX...]: configures, builds and tests with the CMakePresets.json
# presets of that name (build folder build/NAME; the test preset sets the test environment).
run_suite() {
    local name="$1"; shift
    local runner=()
    [[ $# -gt 0 && "$1" == "--" ]] && shift
    runner=("$@")
    local dir="$root/build/$name" log="$logs/$name.log"
    echo "== $name: configure and build"
    if ! (cd "$root" && cmake --preset "$name") >"$logs/$name.configure.log" 2>&1; then
        tail -n 40 "$logs/$name.configure.log"
        echo "== $name: configure FAILED (log: $logs/$name.configure.log)"
        total_failed=$((total_failed + 1)); status=1; return
    fi
    if ! cmake --build "$dir" --config Release -j "$jobs" >"$logs/$name.build.log" 2>&1; then
        grep -E "error|FAILED" "$logs/$name.build.log" | head -n 40
        echo "== $name: build FAILED (log: $logs/$name.build.log)"
        total_failed=$((total_failed + 1)); status=1; return
    fi
    echo "== $name: tests"
    (cd "$root" && "${runner[@]}" ctest --preset "$name" -j "$jobs") >"$log" 2>&1
    local rc=$?
    grep -E "tests passed|The following tests FAILED|^\s+[0-9]+ - " "$log"
    ((rc == 0)) || { echo "== $name: tests FAILED (log: $log)"; status=1; }
    count_results "$log"
}

# A Python that can import Pillow: the system one when the first python3 on the path cannot.
python_with_pil() {
    local py
    for py in python3 /usr/bin/python3; do
        if command -v "$py" >/dev/null && "$py" -c "import PIL" 2>/dev/null; then echo "$py"; return 0; fi
    done
    echo python3
}

# The README's first command as a new user runs it: in a copy of the tree without build/, out/ or
# .git, it must end in a frame showing the sample's picture. Counts as one test.
run_demo() {
    local copy="$root/build/demo/Tessaro" log="$logs/demo.log" frame
    echo "== demo: tools/demo.sh in a clean copy"
    rm -rf "$root/build/demo"
    mkdir -p "$copy"
    tar -C "$root" --exclude=./build --exclude=./out --exclude=./.git -cf - . | tar -C "$copy" -xf -
    if bash "$copy/tools/demo.sh" >"$log" 2>&1 &&
        frame="$(sed -n 's/^Frame: //p' "$log" | tail -n 1)" && [[ "$frame" == "$copy/out/"* ]] &&
        "$(python_with_pil)" "$root/tests/n64_runtime/png_check.py" sample "$frame" >>"$log" 2>&1; then
        echo "demo: passed ($frame)"
        total_passed=$((total_passed + 1))
        rm -rf "$root/build/demo"
    else
        tail -n 20 "$log"
        echo "== demo: FAILED (log: $log)"
        total_failed=$((total_failed + 1)); status=1
    fi
}

run_suite native
run_demo
run_suite sanitize

# One Wine prefix inside the build folder (the windows test preset names the same one), created
# before the parallel test run so the tests do not race to initialise it; mono and gecko prompts
# are switched off.
export WINEPREFIX="$root/build/windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$root/build/windows"
xvfb-run -a wineboot --init >/dev/null 2>&1 || true
run_suite windows -- xvfb-run -a
wineserver -k >/dev/null 2>&1 || true

# Fuzz smoke run: every libFuzzer target for a short fixed time; each target counts as one test.
echo "== fuzz: build and run (${KORVIX_FUZZ_SECONDS:-20} s per target)"
bash "$root/tools/run_fuzz.sh" "${KORVIX_FUZZ_SECONDS:-20}" >"$logs/fuzz.log" 2>&1
fuzz_rc=$?
if ((fuzz_rc == 77)); then
    echo "== fuzz: SKIPPED: $(tail -n 1 "$logs/fuzz.log")"
else
    grep -E '^fuzz_|^    ' "$logs/fuzz.log"
    fuzz_line="$(grep -E '^fuzz: [0-9]+ passed, [0-9]+ failed' "$logs/fuzz.log" | tail -n 1)"
    if [[ -n "$fuzz_line" ]]; then
        total_passed=$((total_passed + $(sed -E 's/^fuzz: ([0-9]+) passed.*/\1/' <<<"$fuzz_line")))
        total_failed=$((total_failed + $(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$fuzz_line")))
    else
        total_failed=$((total_failed + 1))
    fi
    ((fuzz_rc == 0)) || { echo "== fuzz: FAILED (log: $logs/fuzz.log)"; status=1; }
fi

# Layout of the C++ lines the last commit changed (or, on a branch, everything since it left
# origin/main), by .clang-format; one test in the tally, left out when clang-format is missing.
# Only changed lines are checked, so the check never fails on code nobody touched.
check_format() {
    command -v git-clang-format >/dev/null && command -v clang-format >/dev/null || {
        echo "== format: clang-format not installed, skipped"; return 0; }
    local base="" head
    head="$(git -C "$root" rev-parse -q --verify HEAD)" || return 0
    if git -C "$root" rev-parse -q --verify origin/main >/dev/null; then
        base="$(git -C "$root" merge-base HEAD origin/main)"
    fi
    if [[ -z "$base" || "$base" == "$head" ]]; then
        base="$(git -C "$root" rev-parse -q --verify HEAD~1)" || {
            echo "== format: no parent commit to compare with, skipped"; return 0; }
    fi
    echo "== format: C++ lines changed since ${base:0:12}"
    local diff rc
    diff="$(cd "$root" && git clang-format --extensions c,cc,cpp,h,hpp --diff "$base" HEAD 2>&1)"
    rc=$?
    if ((rc != 0)) || grep -q '^diff --git' <<<"$diff"; then
        head -n 60 <<<"$diff"
        echo "== format: FAILED (git clang-format $base shows the fix)"
        total_failed=$((total_failed + 1)); status=1
    else
        total_passed=$((total_passed + 1))
    fi
}
check_format

echo "$total_passed passed, $total_failed failed"
exit "$status"
