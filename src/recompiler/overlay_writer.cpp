#include "recompiler/code_emitter.hpp"
// Placeholder; the real overlay writer replaces this.
namespace korvix {
EmitStats CodeEmitter::emit_overlay(const std::filesystem::path&, uint32_t) const { return {}; }
}  // namespace korvix
