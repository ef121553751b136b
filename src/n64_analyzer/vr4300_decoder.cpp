#include "n64_analyzer/vr4300_decoder.hpp"
// Placeholder; the real decoder replaces this.
namespace korvix {
Instruction decode_instruction(uint32_t word, uint32_t vaddr) { Instruction i; i.word = word; i.vaddr = vaddr; return i; }
std::string_view mips_register_name(uint8_t) { return "invalid"; }
std::string Instruction::disassemble() const { return {}; }
}  // namespace korvix
