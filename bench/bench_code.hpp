#pragma once
// The benchmarks' input: 1 MiB of real compiled MIPS code (the .text of the MIPS cross
// toolchain's libc, merged by a relocatable link at build time), and a ROM whose boot segment
// is exactly that code.
#include <cstdint>
#include <vector>

#include "n64_analyzer/code_analyzer.hpp"
#include "n64_analyzer/rom_loader.hpp"
#include "rom_builder.hpp"

namespace korvix::bench {

inline constexpr uint32_t kBenchEntry = 0x80000400;

// Exactly one boot segment of code (libc's .text is larger, so this is a plain cut).
inline const std::vector<uint8_t>& bench_code() {
    static const std::vector<uint8_t> code = [] {
        std::vector<uint8_t> bytes = tools::read_file(KORVIX_BENCH_CODE);
        bytes.resize(kBootSegmentLimit, 0);
        return bytes;
    }();
    return code;
}

inline const RomImage& bench_rom() {
    static const RomImage rom = [] {
        tools::RomSpec spec;
        spec.entry_point = kBenchEntry;
        spec.code = bench_code();
        RomImage image;
        image.bytes = tools::build_rom(spec);
        image.parse_header();
        return image;
    }();
    return rom;
}

}  // namespace korvix::bench
