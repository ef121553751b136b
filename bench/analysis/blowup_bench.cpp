// Discovery over the costly shapes (every word a function whose walk runs through all that
// follow), at sizes every version finishes: compare builds side by side on the same machine.
#include <benchmark/benchmark.h>

#include "blowup_shapes.hpp"
#include "n64_analyzer/code_analyzer.hpp"
#include "n64_analyzer/fault_logger.hpp"
#include "n64_analyzer/rom_loader.hpp"

namespace {

namespace kt = korvix::tools;

void BM_BlowupDiscovery(benchmark::State& state) {
    const kt::BlowupName& shape = kt::kBlowupNames[state.range(0)];
    const uint32_t bytes = static_cast<uint32_t>(state.range(1)) * 1024;
    korvix::RomImage rom;
    rom.bytes = kt::build_rom(kt::blowup_rom(shape.shape, bytes));
    rom.parse_header();
    uint64_t decoded = 0;
    size_t entries = 0;
    for (auto _ : state) {
        korvix::FaultLog log;
        korvix::FunctionMap map = korvix::CodeAnalyzer(rom, log).discover_functions();
        decoded += map.instructions_decoded;
        entries = log.entries.size();
        benchmark::DoNotOptimize(map);
    }
    state.SetLabel(std::string(shape.name) + " " + std::to_string(bytes / 1024) + " KiB");
    state.counters["log_entries"] = static_cast<double>(entries);
    state.counters["insns/s"] = benchmark::Counter(static_cast<double>(decoded), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BlowupDiscovery)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {4, 8, 16}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
