#!/usr/bin/env bash
# The toolkit's main job: builds korvix_cli natively (Release) if needed and recompiles a ROM, by
# default the bundled sample, into out/<cart code>_Recomp.
#   bash tools/demo.sh [rom]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/native"
rom="$(realpath "${1:-$root/samples/tessaro_demo.z64}")"

bash "$root/tools/test.sh" --install-packages-only
if [[ ! -f "$build/build.ninja" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target korvix_cli -j "$(nproc)" >/dev/null

mkdir -p "$root/out"
cd "$root/out"
exec "$build/korvix_cli" "$rom"
