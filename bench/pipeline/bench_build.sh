# Sourced by the pipeline benchmarks: builds korvix_cli and korvix_rombuild in $build (Release)
# when either is missing.
if [[ ! -x $build/korvix_cli || ! -x $build/korvix_rombuild ]]; then
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    ninja -C "$build" korvix_cli korvix_rombuild >/dev/null
fi
