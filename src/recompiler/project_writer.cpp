#include "recompiler/code_emitter.hpp"
// Placeholder; the real project writer replaces this.
namespace korvix {
EmitStats CodeEmitter::emit_project(const std::filesystem::path&) { return {}; }
}  // namespace korvix
