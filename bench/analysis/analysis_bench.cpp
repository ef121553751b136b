// Discovery plus identification over a full 1 MiB boot segment of compiled code.
#include <benchmark/benchmark.h>

#include "n64_analyzer/code_analyzer.hpp"
#include "n64_analyzer/fault_logger.hpp"
#include "n64_analyzer/libultra_detector.hpp"
#include "n64_analyzer/rom_loader.hpp"
#include "bench_code.hpp"

namespace {

using korvix::bench::bench_rom;

// The ROM is fetched before the loop because bench_rom() builds it on first use, which would
// otherwise count as measured time.
void BM_Discovery(benchmark::State& state) {
    const korvix::RomImage& rom = bench_rom();
    uint64_t decoded = 0;
    size_t functions = 0;
    for (auto _ : state) {
        korvix::FaultLog log;
        korvix::FunctionMap map = korvix::CodeAnalyzer(rom, log).discover_functions();
        // Summed over all iterations, since a kIsRate counter is divided by the total elapsed
        // time; the function count is simply overwritten, as each pass analyses the same ROM.
        decoded += map.instructions_decoded;
        functions = map.functions.size();
        benchmark::DoNotOptimize(map);
    }
    state.counters["functions"] = static_cast<double>(functions);
    state.counters["insns/s"] = benchmark::Counter(static_cast<double>(decoded), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Discovery)->Unit(benchmark::kMillisecond);

void BM_DiscoveryAndIdentification(benchmark::State& state) {
    const korvix::RomImage& rom = bench_rom();
    uint64_t decoded = 0;
    size_t matches = 0;
    for (auto _ : state) {
        korvix::FaultLog log;
        korvix::FunctionMap map = korvix::CodeAnalyzer(rom, log).discover_functions();
        // Needs the finished map from discovery and shares its log. The time of this step is part
        // of the loop, while insns/s still counts only what the map reports as decoded, so the
        // rate covers both stages.
        matches = korvix::LibultraDetector(rom, log).identify(map).size();
        decoded += map.instructions_decoded;
        benchmark::DoNotOptimize(map);
    }
    state.counters["matches"] = static_cast<double>(matches);
    state.counters["insns/s"] = benchmark::Counter(static_cast<double>(decoded), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DiscoveryAndIdentification)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
