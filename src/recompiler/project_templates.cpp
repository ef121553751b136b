#include "recompiler/code_emitter.hpp"
// Placeholder; the real templates replace this.
namespace korvix {
void CodeEmitter::write_context_and_runner(const std::filesystem::path&) const {}
void CodeEmitter::write_cmake_lists(const std::filesystem::path&) const {}
}  // namespace korvix
