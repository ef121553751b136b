#include "recompiler/code_emitter.hpp"
// Placeholder; the real emitter replaces this.
namespace korvix {
CodeEmitter::CodeEmitter(const RomImage& r, FunctionMap& m, const std::vector<LibultraMatch>& matches, FaultLog& f)
    : rom(r), function_map(m), faults(f) {
    for (const auto& match : matches) libultra_names[match.vaddr] = match.name;
}
std::string CodeEmitter::emit_function(const FunctionInfo&, EmitStats&) const { return "}\n"; }
}  // namespace korvix
