// Decoder throughput on 1 MiB of real compiled MIPS code (the MIPS cross toolchain's libc), next
// to two references measured in the same run: a loop that only loads, byte-swaps and sums the
// words (the memory-bound limit) and Capstone's MIPS decoder. The ratios are printed after the table.
#include <benchmark/benchmark.h>
#include <capstone/capstone.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_code.hpp"
#include "n64_analyzer/vr4300_decoder.hpp"

namespace {

constexpr size_t kCodeBytes = korvix::kBootSegmentLimit;

const std::vector<uint8_t>& code() { return korvix::bench::bench_code(); }

constexpr size_t kWords = kCodeBytes / 4;

void BM_Decode(benchmark::State& state) {
    const unsigned char* p = code().data();
    for (auto _ : state) {
        uint32_t acc = 0;
        for (size_t i = 0; i < kWords; ++i) {
            uint32_t w;
            std::memcpy(&w, p + 4 * i, 4);
            const korvix::Instruction d = korvix::decode_instruction(__builtin_bswap32(w), 0x80000000u + 4u * uint32_t(i));
            // What function discovery reads of every word it walks.
            acc += static_cast<uint32_t>(d.op) + d.rs + d.rt + static_cast<uint32_t>(d.imm) + d.target +
                   d.has_delay_slot + d.is_call;
        }
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kWords));
}
BENCHMARK(BM_Decode);

void BM_LoadSwapSum(benchmark::State& state) {
    const unsigned char* p = code().data();
    for (auto _ : state) {
        uint32_t acc = 0;
        for (size_t i = 0; i < kWords; ++i) {
            uint32_t w;
            std::memcpy(&w, p + 4 * i, 4);
            acc += __builtin_bswap32(w);
        }
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kWords));
}
BENCHMARK(BM_LoadSwapSum);

void BM_Capstone(benchmark::State& state) {
    csh handle;
    if (cs_open(CS_ARCH_MIPS, cs_mode(CS_MODE_MIPS3 | CS_MODE_BIG_ENDIAN), &handle) != CS_ERR_OK) {
        return state.SkipWithError("cs_open failed");
    }
    cs_insn* insn = cs_malloc(handle);
    for (auto _ : state) {
        uint32_t acc = 0;
        const uint8_t* p = code().data();
        size_t left = kCodeBytes;
        uint64_t address = 0x80000000u;
        while (left >= 4) {
            if (cs_disasm_iter(handle, &p, &left, &address, insn)) {
                acc += insn->id;
            } else {  // undecodable word: step over it as the decoder would
                p += 4;
                left -= 4;
                address += 4;
            }
        }
        benchmark::DoNotOptimize(acc);
    }
    cs_free(insn, 1);
    cs_close(&handle);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kWords));
}
BENCHMARK(BM_Capstone);

// Prints the decoder's rate relative to the two references once every run is in.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const auto it = r.counters.find("items_per_second");
            if (it != r.counters.end() && r.run_type == Run::RT_Iteration) rate_[r.run_name.function_name] = it->second;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double decode = rate_["BM_Decode"], swap = rate_["BM_LoadSwapSum"], capstone = rate_["BM_Capstone"];
        if (decode <= 0) return;
        std::printf("decoder: %.1f Mwords/s\n", decode / 1e6);
        if (swap > 0) std::printf("decoder / load+byteswap+sum: %.3f (target >= 0.10)\n", decode / swap);
        if (capstone > 0) std::printf("decoder / Capstone: %.1f (target >= 20)\n", decode / capstone);
    }

private:
    std::map<std::string, double> rate_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
