// Decoder throughput on 1 MiB of real compiled MIPS code (the .text sections of the MIPS cross
// toolchain's libc.a, read when the benchmark starts), next to two references measured in the
// same run: a loop that only loads, byte-swaps and sums the words (the memory-bound limit) and
// Capstone's MIPS decoder. The ratios are printed after the table.
#include <benchmark/benchmark.h>
#include <capstone/capstone.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "n64_analyzer/vr4300_decoder.hpp"

namespace {

constexpr size_t kCodeBytes = 1u << 20;
constexpr const char* kLibc = "/usr/mips-linux-gnu/lib/libc.a";

uint32_t be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }

// Appends the .text sections of one big-endian ELF32 object.
void append_text(const unsigned char* elf, size_t size, std::vector<unsigned char>& out) {
    if (size < 52 || std::memcmp(elf, "\x7f" "ELF\x01\x02", 6) != 0) return;
    const uint32_t shoff = be32(elf + 32);
    const uint16_t shentsize = be16(elf + 46), shnum = be16(elf + 48), shstrndx = be16(elf + 50);
    if (shstrndx >= shnum || shoff + size_t(shnum) * shentsize > size) return;
    const unsigned char* strtab_hdr = elf + shoff + size_t(shstrndx) * shentsize;
    const uint32_t strtab = be32(strtab_hdr + 16);
    for (unsigned s = 0; s < shnum; ++s) {
        const unsigned char* sh = elf + shoff + size_t(s) * shentsize;
        const char* name = reinterpret_cast<const char*>(elf + strtab + be32(sh));
        const uint32_t type = be32(sh + 4), offset = be32(sh + 16), length = be32(sh + 20);
        if (type != 1 /* PROGBITS */ || std::strncmp(name, ".text", 5) != 0) continue;
        if (size_t(offset) + length > size) continue;
        out.insert(out.end(), elf + offset, elf + offset + (length & ~3u));
    }
}

// Exactly kCodeBytes of big-endian MIPS code, repeated if the archive holds less.
std::vector<unsigned char> load_code() {
    std::ifstream in(kLibc, std::ios::binary);
    const std::vector<unsigned char> ar((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<unsigned char> code;
    if (ar.size() < 8 || std::memcmp(ar.data(), "!<arch>\n", 8) != 0) return code;
    for (size_t pos = 8; pos + 60 <= ar.size();) {
        const size_t member = std::stoul(std::string(reinterpret_cast<const char*>(&ar[pos + 48]), 10));
        if (pos + 60 + member > ar.size()) break;
        if (ar[pos] != '/') append_text(&ar[pos + 60], member, code);
        pos += 60 + member + (member & 1);
    }
    if (code.empty()) return code;
    const size_t have = code.size();
    while (code.size() < kCodeBytes) code.insert(code.end(), code.begin(), code.begin() + std::min(have, kCodeBytes - code.size()));
    code.resize(kCodeBytes);
    return code;
}

const std::vector<unsigned char>& code() {
    static const std::vector<unsigned char> c = load_code();
    return c;
}

constexpr size_t kWords = kCodeBytes / 4;

void BM_Decode(benchmark::State& state) {
    const unsigned char* p = code().data();
    if (code().empty()) return state.SkipWithError("no MIPS libc.a");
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
    if (code().empty()) return state.SkipWithError("no MIPS libc.a");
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
    if (code().empty()) return state.SkipWithError("no MIPS libc.a");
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
