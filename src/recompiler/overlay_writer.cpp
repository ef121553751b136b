#include <fstream>
#include <string>
#include <string_view>

#include "korvix/format.hpp"
#include "recompiler/code_emitter.hpp"

namespace korvix {

namespace {

void put(std::ofstream& out, const std::filesystem::path& file, std::string_view text) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) throw ProjectWriteError(file);
}

}  // namespace

EmitStats CodeEmitter::emit_overlay(const std::filesystem::path& project_dir, uint32_t base_vaddr) const {
    EmitStats stats;
    const std::filesystem::path src_dir = project_dir / "src";
    std::error_code ec;
    std::filesystem::create_directories(src_dir, ec);
    if (ec) throw std::filesystem::filesystem_error("create_directories", src_dir, ec);

    const std::string stem = format("overlay_{:08x}", base_vaddr);
    const std::filesystem::path file = src_dir / (stem + ".cpp");
    std::ofstream out(file, std::ios::out | std::ios::trunc);
    if (!out) throw ProjectWriteError(file);
    put(out, file, "#include \"recomp_runtime.hpp\"\n\nnamespace korvix {\n\n");

    std::string text;
    for (const auto& [start, function] : function_map.functions) {
        text.clear();
        emit_function_to(text, function, stats);
        text += '\n';
        if (emit_lifted_body_to(text, function, stats)) text += '\n';
        put(out, file, text);
        ++stats.functions_emitted;
    }

    text = format("void register_{}(std::unordered_map<uint32_t, n64_rt::RecompFunc>& table) {{\n", stem);
    for (const auto& [start, function] : function_map.functions)
        format_to(text, "    table[{:#010x}u] = &{};\n", start, function.name);
    text += "}\n\n} // namespace korvix\n";
    put(out, file, text);
    out.close();
    if (!out) throw ProjectWriteError(file);
    return stats;
}

}  // namespace korvix
