#include "recompiler/code_emitter.hpp"
// Placeholder; the real translator replaces this.
namespace korvix {
std::string sign_extend_expr(std::string_view e) { return std::string(e); }
std::string fpu_source_expr(uint8_t, uint8_t) { return {}; }
std::string CodeEmitter::translate_instruction(const Instruction&, EmitStats&) const { return {}; }
std::optional<std::string> CodeEmitter::translate_extended(const Instruction&) { return std::nullopt; }
}  // namespace korvix
