#pragma once
// Boot segments whose generated project is costly to compile, as real ROMs other than the two
// launcher games have them: overlapping function walks repeat the same words in the default
// emission. The compact emission benchmark and its tests build them.
//   ZeroFillTail: a few small functions, each ending in a branch to itself, then zero fill up to
//     the segment's end. Discovery follows every branch both ways, so each function walks on
//     through the functions after it and the whole zero fill.
//   DataBlock: a function that calls 40 places inside a block of table or microcode data. The
//     block holds the kinds of words such data decodes to (ALU operations, loads, stores, short
//     forward branches), so each walk runs from its place to the block's end.
#include <cstdint>
#include <string_view>
#include <vector>

#include "rom_builder.hpp"

namespace korvix::tools {

enum class ProjectShape { ZeroFillTail, DataBlock };

struct ProjectShapeName {
    ProjectShape shape;
    std::string_view name;
};
inline constexpr ProjectShapeName kProjectShapeNames[] = {
    {ProjectShape::ZeroFillTail, "zerofill"},
    {ProjectShape::DataBlock, "datablock"},
};

namespace project_shape {
inline constexpr uint32_t kFunctions = 12;  // ZeroFillTail: functions before the fill
inline constexpr uint32_t kEntries = 40;    // DataBlock: places the data is entered at
inline uint32_t jal(uint32_t target) { return 0x0C000000u | ((target >> 2) & 0x03FFFFFFu); }
inline uint32_t branch_self() { return 0x1000FFFFu; }  // beq $zero, $zero, . (b .)
}  // namespace project_shape

// A boot segment of `code_bytes` (rounded down to whole words) in the given shape, at 0x80000400.
inline RomSpec project_shape_rom(ProjectShape shape, uint32_t code_bytes) {
    using namespace project_shape;
    RomSpec spec;
    const uint32_t words = code_bytes / 4;
    std::vector<uint32_t> code;
    switch (shape) {
    case ProjectShape::ZeroFillTail:
        for (uint32_t f = 0; f < kFunctions; ++f) {
            // addiu sp,sp,-16; sw ra,12(sp); addiu a0,a0,f; sw a0,0(sp); b .; nop
            code.insert(code.end(), {0x27BDFFF0u, 0xAFBF000Cu, 0x24840000u | f, 0xAFA40000u, branch_self(), 0});
        }
        code.resize(std::max<size_t>(words, code.size()), 0);
        break;
    case ProjectShape::DataBlock: {
        // The caller: addiu sp; one jal per entry place (delay slot nop); jr ra; addiu sp back.
        const uint32_t head = 1 + 2 * kEntries + 2;
        const uint32_t block = words > head + 2 + kEntries ? words - head - 2 : kEntries;
        code.push_back(0x27BDFFE8u);
        for (uint32_t e = 0; e < kEntries; ++e) {
            code.push_back(jal(spec.entry_point + 4 * (head + e * (block / kEntries))));
            code.push_back(0);
        }
        code.insert(code.end(), {0x03E00008u, 0x27BD0018u});
        // A fixed pseudo-random sequence (an LCG), so every build gives the same block.
        uint32_t seed = 0x2545F491u;
        auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
        for (uint32_t i = 0; i < block; ++i) {
            const uint32_t r = next();
            // Odd destinations from 1 to 15: never $zero, never $sp (no prologue seeds in the data).
            const uint32_t rs = (r >> 8) & 31, rt = (r >> 13) & 31, rd = ((r >> 18) & 14) | 1, imm = r >> 16;
            switch ((r >> 4) % 8) {
            case 0: code.push_back((rs << 21) | (rt << 16) | (rd << 11) | 0x21); break;  // addu
            case 1: code.push_back((rt << 16) | (rd << 11) | (((r >> 24) & 31) << 6)); break;  // sll
            case 2: code.push_back(0x24000000u | (rs << 21) | (rd << 16) | imm); break;  // addiu
            case 3: code.push_back(0x3C000000u | (rd << 16) | imm); break;  // lui
            case 4: code.push_back(0x8C000000u | (29u << 21) | (rd << 16) | (imm & 0x7FFC)); break;  // lw
            case 5: code.push_back(0xAC000000u | (29u << 21) | (rt << 16) | (imm & 0x7FFC)); break;  // sw
            case 6: code.push_back((rs << 21) | (rt << 16) | (rd << 11) | 0x25); break;  // or
            default:
                // bne rs, rt, a few words on (never past the block's end); its delay slot follows.
                if (i + 2 + 16 < block) code.push_back(0x14000000u | (rs << 21) | (rt << 16) | (1 + (r >> 28)));
                else code.push_back((rs << 21) | (rt << 16) | (rd << 11) | 0x21);
                break;
            }
        }
        code.insert(code.end(), {0x03E00008u, 0});  // jr ra; nop
        break;
    }
    }
    spec.code = words_to_bytes(code);
    return spec;
}

}  // namespace korvix::tools
