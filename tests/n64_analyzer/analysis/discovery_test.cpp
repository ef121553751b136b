// Function discovery over small images: fixed seeds, fault entries and counters.
#include <gtest/gtest.h>

#include "analysis_support.hpp"
#include "n64_analyzer/code_analyzer.hpp"
#include "n64_analyzer/fault_logger.hpp"
#include "n64_analyzer/libultra_detector.hpp"

namespace korvix {
namespace {

using testing::make_image;
using testing::put_words;

TEST(Discovery, EmptyBootSegmentReportsOnlyTheSummary) {
    RomImage rom = make_image(0x80000400, {}, CicVariant::Unknown);
    FaultLog log;
    const FunctionMap map = CodeAnalyzer(rom, log).discover_functions();
    EXPECT_TRUE(map.functions.empty());
    EXPECT_EQ(map.boot_start, 0x80000400u);
    EXPECT_EQ(map.boot_end, 0x80000400u);
    ASSERT_EQ(log.entries.size(), 2u);
    const FaultEntry& cic = log.entries[0];
    EXPECT_EQ(cic.category, "CIC_BOOT");
    EXPECT_EQ(cic.severity, Severity::Warning);
    EXPECT_EQ(cic.vaddr, 0x80000400u);
    EXPECT_EQ(cic.rom_offset, 0x40u);
    EXPECT_EQ(cic.details, "Unknown IPL3 CIC bootcode checksum; entry point adjustment assumed CIC-6102.");
    const FaultEntry& done = log.entries[1];
    EXPECT_EQ(done.category, "ANALYSIS_DONE");
    EXPECT_EQ(done.severity, Severity::Info);
    EXPECT_EQ(done.vaddr, 0x80000400u);
    EXPECT_EQ(done.rom_offset, 0x1000u);
    EXPECT_EQ(done.details, "Discovered 0 functions (0 instructions decoded).");
}

// The entry word is invalid; the fixed seed 0x80040238 holds a return nothing else reaches.
TEST(Discovery, WalksFixedSeedsAndReportsInvalidWords) {
    RomImage rom = make_image(0x80040000, std::vector<uint8_t>(0x400, 0));
    rom.cart_code = "NX2E";
    put_words(rom, 0x80040000, {0x4C000000});
    put_words(rom, 0x80040238, {0x03E00008, 0x00000000});  // jr $ra; nop
    FaultLog log;
    const FunctionMap map = CodeAnalyzer(rom, log).discover_functions();

    ASSERT_EQ(map.functions.size(), 2u);
    const FunctionInfo& entry = map.functions.at(0x80040000);
    EXPECT_EQ(entry.end, 0x80040004u);
    EXPECT_EQ(entry.rom_offset, 0x1000u);
    EXPECT_EQ(entry.name, "func_80040000");
    const FunctionInfo& seeded = map.functions.at(0x80040238);
    EXPECT_EQ(seeded.end, 0x8004023Cu);
    EXPECT_EQ(seeded.rom_offset, 0x1238u);
    EXPECT_EQ(map.instructions_decoded, 2u);
    EXPECT_EQ(map.invalid_instructions, 1u);

    ASSERT_EQ(log.entries.size(), 2u);
    const FaultEntry& invalid = log.entries[0];
    EXPECT_EQ(invalid.category, "INVALID_OPCODE");
    EXPECT_EQ(invalid.severity, Severity::Fault);
    EXPECT_EQ(invalid.vaddr, 0x80040000u);
    EXPECT_EQ(invalid.rom_offset, 0x1000u);
    EXPECT_EQ(invalid.word, 0x4C000000u);
    EXPECT_EQ(invalid.details, "Unrecognized MIPS III instruction inside func_80040000");
    EXPECT_EQ(log.entries[1].details, "Discovered 2 functions (2 instructions decoded).");
}

// The fixed seeds come from the two launcher games; any other cartridge (an overlay image has
// none) is seeded from its entry point and its prologues alone. Every seed of the table lies in
// the segment here, in zero fill, as it would in another ROM.
TEST(Discovery, FixedSeedsOnlyForTheirTwoCartridges) {
    RomImage rom = make_image(0x80030000, std::vector<uint8_t>(0x40000, 0));
    put_words(rom, 0x80030000, {0x03E00008, 0x00000000});              // entry: jr $ra; nop
    put_words(rom, 0x80031000, {0x27BDFFE8, 0x03E00008, 0x27BD0018});  // a prologue nothing calls
    const struct {
        std::string cart;
        bool seeded;
    } cases[] = {{"NX2E", true},  {"NX3E", true}, {"NTDE", false},
                 {"nx2e", false}, {"NX2", false}, {std::string(4, '\0'), false}};
    for (const auto& c : cases) {
        rom.cart_code = c.cart;
        EXPECT_EQ(extra_seeds_apply(rom), c.seeded) << c.cart;
        FaultLog log;
        const FunctionMap map = CodeAnalyzer(rom, log).discover_functions();
        EXPECT_TRUE(map.functions.contains(0x80030000)) << c.cart;
        EXPECT_TRUE(map.functions.contains(0x80031000)) << c.cart;
        for (uint32_t seed : kExtraFunctionSeeds) EXPECT_EQ(map.functions.contains(seed), c.seeded) << c.cart;
        EXPECT_EQ(map.functions.size(), c.seeded ? 2 + kExtraFunctionSeeds.size() : 2u) << c.cart;
    }
}

// Every seed is walked on its own: code two functions share is decoded and counted for both, and
// the fault both walks meet is one log entry that counts two.
TEST(Discovery, SharedCodeIsWalkedOncePerFunction) {
    RomImage rom = make_image(0x80000400, {});
    rom.bytes.resize(0x1000 + 0x10, 0);
    put_words(rom, 0x80000400, {0x27BDFFF0, 0x27BDFFE8, 0x4C000000, 0x00000000});
    FaultLog log;
    const FunctionMap map = CodeAnalyzer(rom, log).discover_functions();
    ASSERT_EQ(map.functions.size(), 2u);
    EXPECT_EQ(map.functions.at(0x80000400).frame_size, 24);
    EXPECT_EQ(map.functions.at(0x80000404).frame_size, 24);
    EXPECT_EQ(map.instructions_decoded, 5u);
    EXPECT_EQ(map.invalid_instructions, 2u);
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[0].details, "Unrecognized MIPS III instruction inside func_80000400");
    EXPECT_EQ(log.entries[0].vaddr, 0x80000408u);
    EXPECT_EQ(log.entries[0].count, 2u);
    EXPECT_EQ(log.entries[1].category, "ANALYSIS_DONE");
}

}  // namespace
}  // namespace korvix

namespace korvix {
namespace {

// Arbitrary bytes, odd sizes and entry points near the top of the address space: every read is
// bounds-checked first, so nothing may throw.
TEST(Discovery, ArbitraryImagesNeverReadOutsideTheRom) {
    struct Case {
        uint32_t entry;
        size_t code_size;
        uint32_t seed;
    };
    const std::vector<Case> cases = {
        {0x80000400, 0x8000, 1},  {0x80000400, 0x7FFF, 2}, {0x80000400, 3, 3},
        {0xFFFFE000, 0x1000, 4},  {0xFFFFF000, 0x2001, 5}, {0x00000000, 0x4002, 6},
        {0x8003FFF0, 0x30000, 7},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> code(c.code_size);
        uint32_t state = c.seed;
        for (uint8_t& byte : code) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<uint8_t>(state >> 24);
        }
        const RomImage rom = testing::make_image(c.entry, code);
        FaultLog log;
        FunctionMap map;
        EXPECT_NO_THROW(map = CodeAnalyzer(rom, log).discover_functions()) << c.seed;
        EXPECT_NO_THROW(LibultraDetector(rom, log).identify(map)) << c.seed;
        for (const auto& [start, f] : map.functions) {
            EXPECT_TRUE(start >= map.boot_start && start < map.boot_end) << c.seed;
            EXPECT_GE(f.end, f.start) << c.seed;
        }
    }
}

}  // namespace
}  // namespace korvix
