// emit_function over every function of a 1 MiB boot segment of compiled code, in bytes of C++
// text per second. Functions come from discovery, and separately from a plain split after each
// jr $ra (covers all code, including what discovery does not reach).
#include <benchmark/benchmark.h>

#include "korvix/format.hpp"
#include "n64_analyzer/code_analyzer.hpp"
#include "n64_analyzer/fault_logger.hpp"
#include "recompiler/code_emitter.hpp"
#include "bench_code.hpp"

namespace {

using korvix::bench::bench_rom;
constexpr uint32_t kEntry = korvix::bench::kBenchEntry;

korvix::FunctionMap discovered() {
    korvix::FaultLog log;
    return korvix::CodeAnalyzer(bench_rom(), log).discover_functions();
}

korvix::FunctionMap split_at_returns() {
    const korvix::RomImage& rom = bench_rom();
    korvix::FunctionMap map;
    uint32_t start = kEntry;
    for (uint32_t offset = 0; offset + 8 <= korvix::kBootSegmentLimit; offset += 4) {
        if (rom.read_u32(0x1000 + offset) != 0x03E00008u) continue;  // jr $ra
        const uint32_t end = kEntry + offset + 8;                    // keep the delay slot
        korvix::FunctionInfo f;
        f.start = start;
        f.end = end;
        f.rom_offset = 0x1000 + (start - kEntry);
        f.name = korvix::format("func_{:08X}", start);
        map.functions[start] = std::move(f);
        start = end;
        offset += 4;
    }
    return map;
}

void emit_all(benchmark::State& state, korvix::FunctionMap map) {
    korvix::FaultLog log;
    const korvix::CodeEmitter emitter(bench_rom(), map, {}, log);
    uint64_t bytes = 0;
    korvix::EmitStats stats;
    for (auto _ : state) {
        stats = {};
        for (const auto& [start, function] : map.functions) {
            std::string text = emitter.emit_function(function, stats);
            bytes += text.size();
            benchmark::DoNotOptimize(text);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["functions"] = static_cast<double>(map.functions.size());
    state.counters["instructions"] = static_cast<double>(stats.instructions_emitted);
    state.counters["unhandled"] = static_cast<double>(stats.unhandled_op_comments);
}

void BM_EmitDiscoveredFunctions(benchmark::State& state) { emit_all(state, discovered()); }
BENCHMARK(BM_EmitDiscoveredFunctions)->Unit(benchmark::kMillisecond);

void BM_EmitSplitAtReturns(benchmark::State& state) { emit_all(state, split_at_returns()); }
BENCHMARK(BM_EmitSplitAtReturns)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
