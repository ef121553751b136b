// Code-pointer candidates and jump-table scans of the register tracker.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <utility>

#include "analysis_support.hpp"
#include "n64_analyzer/code_analyzer.hpp"

namespace korvix {
namespace {

using testing::make_image;
using testing::put_words;

constexpr uint8_t kA0 = 4, kA1 = 5, kA3 = 7, kT0 = 8, kT1 = 9, kSp = 29;

// Builds an already decoded instruction, so the tracker is tested apart from the decoder. Both
// views of the immediate come from the same 16 bits: 0xFFF8 is 65528 in uimm and -8 in imm. The
// remaining fields keep their defaults.
Instruction make(Opcode op, uint8_t rs, uint8_t rt, uint16_t immediate) {
    Instruction ins;
    ins.op = op;
    ins.rs = rs;
    ins.rt = rt;
    ins.uimm = immediate;
    ins.imm = static_cast<int16_t>(immediate);
    return ins;
}
Instruction lui(uint8_t rt, uint16_t upper) { return make(Opcode::LUI, 0, rt, upper); }
// Arguments follow assembly order, destination first, while make takes rs before rt; swapping them
// would change which register the tracker reads.
Instruction addiu(uint8_t rt, uint8_t rs, int16_t imm) { return make(Opcode::ADDIU, rs, rt, static_cast<uint16_t>(imm)); }
Instruction ori(uint8_t rt, uint8_t rs, uint16_t imm) { return make(Opcode::ORI, rs, rt, imm); }
Instruction lw(uint8_t rt, uint8_t base) { return make(Opcode::LW, base, rt, 0); }

// Segment 0x80040000..0x80060000 with words chosen for each acceptance rule.
RomImage pointer_image() {
    // Addresses that get no word below stay zero, and a zero word is refused as a pointer target.
    RomImage rom = make_image(0x80040000, std::vector<uint8_t>(0x20000, 0));
    put_words(rom, 0x80040238, {0x27BDFFE8});  // addiu $sp, $sp, -24
    put_words(rom, 0x80040240, {0x3C41423E});  // "<AB>": decodes as lui $at, but reads as text
    put_words(rom, 0x80040244, {0x00000000});  // nop
    put_words(rom, 0x80040248, {0x4C000000});  // COP3: invalid
    put_words(rom, 0x8004024C, {0x34840001});  // ori: valid, not a function's first word
    put_words(rom, 0x80040250, {0x0C010000});  // jal
    put_words(rom, 0x80040254, {0xAFBF0014});  // sw $ra, 20($sp)
    put_words(rom, 0x80040258, {0x3C088000});  // lui $t0, 0x8000
    // Reached in two ways by the cases: 0x80050000 - 8 through addiu and 0x80040000 | 0xFFF8
    // through ori.
    put_words(rom, 0x8004FFF8, {0x27BDFFE0});  // addiu $sp, $sp, -32
    return rom;
}

struct CandidateCase {
    const char* what;
    std::vector<Instruction> sequence;
    std::optional<uint32_t> expected;  // what the last instruction proposes
};

// A candidate is the lui value of the source register combined with the immediate, and it counts
// only if it is aligned, inside the segment and points at a word that looks like the start of a
// function.
TEST(RegisterTracker, ProposesCodePointersFromLuiPairs) {
    const RomImage rom = pointer_image();
    // In the last row the first addiu points at a zero word and proposes nothing. The second
    // computes 0x80040138 from the unchanged lui value, again a zero word; had the first result
    // been kept, the sum would be the acceptable 0x80040238.
    const std::vector<CandidateCase> cases = {
        {"lui + addiu onto an addiu", {lui(kA0, 0x8004), addiu(kA0, kA0, 0x0238)}, 0x80040238},
        {"lui + ori", {lui(kA0, 0x8004), ori(kA0, kA0, 0x0238)}, 0x80040238},
        {"negative addiu subtracts", {lui(kA0, 0x8005), addiu(kA0, kA0, -8)}, 0x8004FFF8},
        {"ori never subtracts", {lui(kA0, 0x8004), ori(kA0, kA0, 0xFFF8)}, 0x8004FFF8},
        {"subtracting below the segment", {lui(kA0, 0x8004), addiu(kA0, kA0, -8)}, std::nullopt},
        {"onto a jal", {lui(kA0, 0x8004), addiu(kA0, kA0, 0x0250)}, 0x80040250},
        {"onto an sw", {lui(kA0, 0x8004), addiu(kA0, kA0, 0x0254)}, 0x80040254},
        {"onto a lui", {lui(kA0, 0x8004), addiu(kA0, kA0, 0x0258)}, 0x80040258},
        {"onto text", {lui(kA0, 0x8004), addiu(kA0, kA0, 0x0240)}, std::nullopt},
        {"onto a zero word", {lui(kA0, 0x8004), addiu(kA0, kA0, 0x0244)}, std::nullopt},
        {"onto an invalid word", {lui(kA0, 0x8004), addiu(kA0, kA0, 0x0248)}, std::nullopt},
        {"onto an ori", {lui(kA0, 0x8004), addiu(kA0, kA0, 0x024C)}, std::nullopt},
        {"misaligned", {lui(kA0, 0x8004), addiu(kA0, kA0, 0x0239)}, std::nullopt},
        {"past the segment", {lui(kA0, 0x8006), addiu(kA0, kA0, 0x0000)}, std::nullopt},
        {"source never loaded by lui", {addiu(kA3, kA3, 0x0238)}, std::nullopt},
        {"lui into another register", {lui(kA1, 0x8004), addiu(kA0, kA0, 0x0238)}, std::nullopt},
        {"a load does not clear the value", {lui(kA0, 0x8004), lw(kA0, kSp), addiu(kA0, kA0, 0x0238)}, 0x80040238},
        {"addiu results are not stored", {lui(kA0, 0x8004), addiu(kA0, kA0, 0x0100), addiu(kA0, kA0, 0x0138)},
         std::nullopt},
    };
    for (const CandidateCase& c : cases) {
        // A new tracker per case, since lui values would otherwise carry over into the next
        // sequence.
        RegisterTracker tracker(rom);
        std::optional<uint32_t> last;
        for (size_t i = 0; i < c.sequence.size(); ++i) {
            last = tracker.track(c.sequence[i]);
            // Steps before the last must stay silent, so a candidate proposed too early is caught
            // as well.
            if (i + 1 < c.sequence.size()) {
                EXPECT_FALSE(last.has_value()) << c.what << " step " << i;
            }
        }
        EXPECT_EQ(last, c.expected) << c.what;
    }
}

TEST(RegisterTracker, OnlyLuiWritesTheTrackedValues) {
    const RomImage rom = pointer_image();
    RegisterTracker tracker(rom);
    tracker.track(lui(0, 0x8004));  // even $zero keeps a value
    tracker.track(lui(kA0, 0x8004));
    tracker.track(addiu(kA0, kA0, 0x0238));
    tracker.track(lw(kA0, kSp));
    tracker.track(ori(kT0, kA0, 0x10));
    // Registers without a lui stay 0, including $t0, which is the target of the ori above.
    std::array<uint32_t, 32> expected{};
    expected[0] = 0x80040000;
    expected[kA0] = 0x80040000;
    EXPECT_EQ(tracker.lui_values, expected);
}

// Tables at 64 KiB boundaries, the only places a lui value can point at.
RomImage table_image() {
    // The extra 8 bytes end the segment at 0x80090008, right after the two entries of the last
    // table.
    RomImage rom = make_image(0x80040000, std::vector<uint8_t>(0x50008, 0));
    put_words(rom, 0x80050000, {0x80040010, 0x80040020, 0x80040030, 0x03E00008});  // then jr $ra
    std::vector<uint32_t> long_table;
    // Six more than the 64 entries a scan returns. All 70 are aligned and in the window, so the
    // cap alone ends this table.
    for (uint32_t i = 0; i < 70; ++i) long_table.push_back(0x80040100 + 4 * i);
    put_words(rom, 0x80060000, long_table);
    put_words(rom, 0x80070000, {0x80040040, 0x80040042});  // misaligned second entry
    // The window covers 0x4000 bytes from the function start: for 0x80040000 the address
    // 0x80043FFC is in and 0x80044000 is out.
    put_words(rom, 0x80080000, {0x80043FFC, 0x80044000});  // last inside the window, first past it
    put_words(rom, 0x80090000, {0x80040050, 0x80040054});  // the segment ends after these
    return rom;
}

struct TableCase {
    const char* what;
    std::vector<std::pair<uint8_t, uint32_t>> registers;
    uint32_t function_start;
    std::vector<uint32_t> expected;
};

// A scan stops at the first entry it cannot accept. With the function start at 0x80040020 the
// first entry, 0x80040010, is too low, so the result is empty although the next entry would fit.
TEST(RegisterTracker, ScansJumpTablesFromLuiValues) {
    const RomImage rom = table_image();
    std::vector<uint32_t> first_64;
    for (uint32_t i = 0; i < 64; ++i) first_64.push_back(0x80040100 + 4 * i);
    // Results follow the register number, not the table address: $a0 (4) comes before $t0 (8) even
    // though its table lies higher. Two registers with the same value give the same entries twice.
    const std::vector<TableCase> cases = {
        {"table followed by code", {{kT0, 0x80050000}}, 0x80040000, {0x80040010, 0x80040020, 0x80040030}},
        {"more than 64 entries", {{kT1, 0x80060000}}, 0x80040000, first_64},
        {"misaligned entry ends the table", {{kT0, 0x80070000}}, 0x80040000, {0x80040040}},
        {"window is half open", {{kT0, 0x80080000}}, 0x80040000, {0x80043FFC}},
        {"entry below the function start", {{kT0, 0x80050000}}, 0x80040020, {}},
        {"table runs to the segment end", {{kT0, 0x80090000}}, 0x80040000, {0x80040050, 0x80040054}},
        {"registers in ascending order",
         {{kT0, 0x80050000}, {kA0, 0x80070000}},
         0x80040000,
         {0x80040040, 0x80040010, 0x80040020, 0x80040030}},
        {"duplicates remain", {{kA0, 0x80070000}, {kA1, 0x80070000}}, 0x80040000, {0x80040040, 0x80040040}},
        {"not KSEG0", {{kT0, 0xA0050000}, {kT1, 0x00050000}}, 0x80040000, {}},
        {"register 0 is never scanned", {{0, 0x80050000}}, 0x80040000, {}},
        {"no value at all", {}, 0x80040000, {}},
        {"outside the segment", {{kT0, 0x800A0000}}, 0x80040000, {}},
    };
    for (const TableCase& c : cases) {
        RegisterTracker tracker(rom);
        // Values are set directly instead of through track, so a case can hold any register and
        // address it needs.
        for (const auto& [reg, value] : c.registers) tracker.lui_values[reg] = value;
        EXPECT_EQ(tracker.resolve_jump_table(c.function_start), c.expected) << c.what;
    }
}

// The segment is half open: its last word is walkable and the address just after it is not. An
// address below the entry point or off a word boundary is refused too.
TEST(BootSegment, CapsTheSizeAndTestsWalkableWords) {
    RomImage rom = make_image(0x80000400, std::vector<uint8_t>(kBootSegmentLimit + 0x100, 0));
    const BootSegment big = BootSegment::of(rom);
    EXPECT_EQ(big.size, kBootSegmentLimit);
    EXPECT_TRUE(big.walkable(0x80000400 + kBootSegmentLimit - 4));
    EXPECT_FALSE(big.walkable(0x80000400 + kBootSegmentLimit));
    EXPECT_FALSE(big.walkable(0x800003FC));
    EXPECT_FALSE(big.walkable(0x80000402));

    // Cuts the ROM where the code would begin, so no code is left and even the entry point is not
    // walkable. The segment is computed again because the earlier one describes the longer ROM.
    rom.bytes.resize(0x1000);
    EXPECT_EQ(BootSegment::of(rom).size, 0u);
    EXPECT_FALSE(BootSegment::of(rom).walkable(0x80000400));

    // From entry 0 the last word of the address space lies far past the segment.
    const RomImage low = make_image(0, std::vector<uint8_t>(0x100, 0));
    // In 32-bit arithmetic 0xFFFFFFFC + 4 wraps to 0, so a bounds test that adds the word size to
    // the offset would accept this address.
    EXPECT_FALSE(BootSegment::of(low).walkable(0xFFFFFFFC));
}

}  // namespace
}  // namespace korvix
