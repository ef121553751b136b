#!/usr/bin/env bash
# The toolkit's main job, ending in a picture: builds korvix_cli natively (Release) if needed,
# recompiles a ROM (by default the bundled sample) into out/<cart code>_Recomp, builds that
# project with the native runner (tools/native_runner), runs it headless until the last field to
# capture and writes the frame the VI shows at each of those fields beside the project (by
# default field 60: one second).
#   bash tools/demo.sh [rom] [fields]      e.g. tools/demo.sh my.z64 60,300,600
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/native"
run_build="$root/build/native-run"
rom="$(realpath "${1:-$root/samples/tessaro_demo.z64}")"
fields="${2:-60}"
if [[ ! $fields =~ ^[0-9]+(,[0-9]+)*$ ]]; then
    echo "fields must be VI field numbers separated by commas (such as 60,120), not \"$fields\"" >&2
    exit 2
fi
last="$(tr ',' '\n' <<<"$fields" | sort -n | tail -n 1)"

bash "$root/tools/test.sh" --install-packages-only
if [[ ! -f "$build/build.ninja" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target korvix_cli -j "$(nproc)" >/dev/null

mkdir -p "$root/out"
cd "$root/out"
summary="$("$build/korvix_cli" "$rom")"
echo "$summary"
project="$(sed -n 's/^Project & Report Dir: *//p' <<<"$summary" | tail -n 1)"
[[ -d "$project" ]] || { echo "korvix_cli named no project folder" >&2; exit 1; }

echo "Building the recompiled program natively..."
log="$run_build.log"
mkdir -p "$run_build"
if ! { cmake -S "$root/tools/native_runner" -B "$run_build" -G Ninja -DKORVIX_PROJECT="$project" &&
       cmake --build "$run_build" -j "$(nproc)"; } >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "native build failed (log: $log)" >&2
    exit 1
fi

# The runner is named after the project (<cart code>_Recomp); it runs in the project folder, so
# runtime_trace.log lands there too.
program="$run_build/$(basename "$project")"
frames=()
for field in ${fields//,/ }; do
    frames+=("$project/$(printf 'frame_%04d.png' "$((10#$field))")")
done
rm -f "${frames[@]}"
cd "$project"
KORVIX_CAPTURE_FIELDS="$fields" KORVIX_CAPTURE_DIR="$project" KORVIX_STOP_AFTER_FIELD="$last" \
    "$program" --headless "$rom"
missing=0
for frame in "${frames[@]}"; do
    if [[ -f "$frame" ]]; then
        echo "Frame: $frame"
    else
        echo "no frame captured for $(basename "$frame") (see $project/runtime_trace.log)" >&2
        missing=1
    fi
done
exit "$missing"
