/*
 * Writes the functions of an overlay to one C++ source, followed by a register function that
 * enters each start address and function pointer in a table. For base 0x80200000 the file is
 * src/overlay_80200000.cpp and the function register_overlay_80200000.
 */
#include <string>

#include "korvix/format.hpp"
#include "recompiler/code_emitter.hpp"
#include "staged_output.hpp"

namespace korvix {

EmitStats CodeEmitter::emit_overlay(const std::filesystem::path& project_dir, uint32_t base_vaddr) const {
    EmitStats stats;
    const std::filesystem::path src_dir = project_dir / "src";
    CreatedDirectories made(src_dir);

    const std::string stem = format("overlay_{:08x}", base_vaddr);
    StagedOutput out(src_dir / (stem + ".cpp"), output_limit, 0);
    out.put("#include \"recomp_runtime.hpp\"\n\nnamespace korvix {\n\n");

    std::string text;
    for (const auto& [start, function] : function_map.functions) {
        text.clear();
        emit_function_to(text, function, stats);
        text += '\n';
        // A function with a libultra match has its hook above and gets its translated body here
        // under a second name; the table below lists only the first name.
        if (emit_lifted_body_to(text, function, stats)) text += '\n';
        out.put(text);
        ++stats.functions_emitted;
    }

    text = format("void register_{}(std::unordered_map<uint32_t, n64_rt::RecompFunc>& table) {{\n", stem);
    for (const auto& [start, function] : function_map.functions)
        format_to(text, "    table[{:#010x}u] = &{};\n", start, function.name);
    text += "}\n\n} // namespace korvix\n";
    out.put(text);
    out.commit();
    // An exception while emitting or committing skips this call.
    made.keep();
    return stats;
}

}  // namespace korvix
