#pragma once
// Small, valid ROMs whose analysis cost grows much faster than their size: every word starts a
// function whose walk runs through everything after it. Tests and benchmarks use them to check
// that the toolkit's bounds hold and that bounded runs keep their exact output.
#include <cstdint>
#include <string_view>
#include <vector>

#include "rom_builder.hpp"

namespace korvix::tools {

enum class BlowupShape {
    JalChain,        // jal to the next word, everywhere: each target is a function start
    Prologues,       // addiu $sp, $sp, -16 everywhere: the prologue scan seeds every word
    BranchToInvalid, // prologue + beq pairs, each beq aimed at its own invalid word after them
    JumpTables,      // prologue, lui $t0, jr $t0 blocks over one 64-entry table of block addresses
    FarBranches,     // prologue, beq to the last word, jr $ra: few words walked, each function spans the rest
};

struct BlowupName {
    BlowupShape shape;
    std::string_view name;
};
inline constexpr BlowupName kBlowupNames[] = {
    {BlowupShape::JalChain, "jal"},
    {BlowupShape::Prologues, "prologue"},
    {BlowupShape::BranchToInvalid, "branch"},
    {BlowupShape::JumpTables, "jumptable"},
    {BlowupShape::FarBranches, "farbranch"},
};

namespace blowup {
inline constexpr uint32_t kPrologue = 0x27BDFFF0;  // addiu $sp, $sp, -16
inline constexpr uint32_t kInvalid = 0x7C000000;   // primary opcode 0x1F: no instruction
inline constexpr uint32_t kNop = 0;
inline constexpr uint32_t kJrT0 = 0x01000008;      // jr $t0
inline constexpr uint32_t kJrRa = 0x03E00008;      // jr $ra
inline constexpr uint32_t kTableEntries = 64;
inline uint32_t jal(uint32_t target) { return 0x0C000000u | ((target >> 2) & 0x03FFFFFFu); }
inline uint32_t beq_zero(uint32_t from, uint32_t to) {  // beq $zero, $zero, to
    return 0x10000000u | (static_cast<uint32_t>((static_cast<int32_t>(to - from) - 4) >> 2) & 0xFFFFu);
}
inline uint32_t lui_t0(uint32_t value) { return 0x3C080000u | (value >> 16); }
}  // namespace blowup

// A ROM of about `code_bytes` bytes of code in the given shape (rounded down to whole words,
// pairs or blocks). The entry point is chosen so that jump tables land on a 64 KiB boundary.
inline RomSpec blowup_rom(BlowupShape shape, uint32_t code_bytes) {
    using namespace blowup;
    RomSpec spec;
    const uint32_t words = code_bytes / 4;
    std::vector<uint32_t> code;
    switch (shape) {
    case BlowupShape::JalChain:
        for (uint32_t i = 0; i < words; ++i) code.push_back(jal(spec.entry_point + 4 * (i + 1)));
        break;
    case BlowupShape::Prologues:
        code.assign(words, kPrologue);
        break;
    case BlowupShape::BranchToInvalid: {
        const uint32_t pairs = words / 3;
        for (uint32_t i = 0; i < pairs; ++i) {
            const uint32_t branch_at = spec.entry_point + 8 * i + 4;
            code.push_back(kPrologue);
            code.push_back(beq_zero(branch_at, spec.entry_point + 8 * pairs + 4 * i));
        }
        code.insert(code.end(), pairs, kInvalid);
        break;
    }
    case BlowupShape::JumpTables: {
        const uint32_t blocks = words > kTableEntries ? (words - kTableEntries) / 4 : 1;
        const uint32_t block_bytes = blocks * 16;
        const uint32_t table = 0x80000000u + ((block_bytes + 0xFFFFu) & ~0xFFFFu);
        spec.entry_point = table - block_bytes;
        for (uint32_t b = 0; b < blocks; ++b) {
            code.push_back(kPrologue);
            code.push_back(lui_t0(table));
            code.push_back(kJrT0);
            code.push_back(kNop);
        }
        // The last blocks, highest first: a function at any block finds the ones at or above it.
        for (uint32_t k = 0; k < kTableEntries; ++k)
            code.push_back(spec.entry_point + 16 * (blocks > k ? blocks - 1 - k : 0));
        break;
    }
    case BlowupShape::FarBranches: {
        const uint32_t blocks = words > 2 ? (words - 2) / 4 : 0;
        const uint32_t last = spec.entry_point + 16 * blocks;
        for (uint32_t b = 0; b < blocks; ++b) {
            code.push_back(kPrologue);
            code.push_back(beq_zero(spec.entry_point + 16 * b + 4, last));
            code.push_back(kJrRa);
            code.push_back(kNop);
        }
        code.push_back(kJrRa);
        code.push_back(kNop);
        break;
    }
    }
    spec.code = words_to_bytes(code);
    return spec;
}

}  // namespace korvix::tools
