#pragma once
// The instructions a translated body walks: every word from its start, a control transfer
// together with its delay slot. Shared by the function emitter and the compact layout, which
// must cut bodies where the emitter's walk has an instruction, never inside a delay slot.
#include <cstdint>
#include <vector>

#include "n64_analyzer/rom_loader.hpp"
#include "n64_analyzer/vr4300_decoder.hpp"

namespace korvix {

struct Step {
    Instruction insn;
    Instruction slot;
    bool has_slot = false;
};

// The steps of the words [start, end), the first at ROM offset `rom_offset`. Only the ROM size
// limits the walk and the delay-slot read: a jump in the last word takes its slot from beyond
// `end`.
inline std::vector<Step> decode_steps(const RomImage& rom, uint32_t start, uint32_t end, uint64_t rom_offset) {
    const uint64_t rom_size = rom.bytes.size();
    std::vector<Step> steps;
    for (uint64_t delta = 0; uint64_t{start} + delta < end;) {
        const uint64_t offset = rom_offset + delta;
        if (offset + 4 > rom_size) break;
        const auto vaddr = static_cast<uint32_t>(start + delta);
        Step& step = steps.emplace_back();
        step.insn = decode_instruction(rom.read_u32(offset), vaddr);
        if (step.insn.has_delay_slot && offset + 8 <= rom_size) {
            step.slot = decode_instruction(rom.read_u32(offset + 4), vaddr + 4);
            step.has_slot = true;
            delta += 4;
        }
        delta += 4;
    }
    return steps;
}

// A step after which the code can go on at the next word: anything but a jump (J, JR).
inline bool falls_through(const Step& step) {
    return !step.has_slot || (step.insn.op != Opcode::J && step.insn.op != Opcode::JR);
}

}  // namespace korvix
