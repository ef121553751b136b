#include <fstream>
#include <string>
#include <string_view>

#include "korvix/format.hpp"
#include "recompiler/code_emitter.hpp"

namespace korvix {

namespace {

void open_or_throw(std::ofstream& out, const std::filesystem::path& file) {
    out.open(file, std::ios::out | std::ios::trunc);
    if (!out) throw ProjectWriteError(file);
}

void put(std::ofstream& out, const std::filesystem::path& file, std::string_view text) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) throw ProjectWriteError(file);
}

void close_or_throw(std::ofstream& out, const std::filesystem::path& file) {
    out.close();
    if (!out) throw ProjectWriteError(file);
}

// Bodies are written in pieces of about this size, so memory stays flat however large the project.
constexpr size_t kSegmentFlushBytes = size_t{1} << 20;

}  // namespace

EmitStats CodeEmitter::emit_project(const std::filesystem::path& project_dir) {
    EmitStats stats;
    const std::filesystem::path src_dir = project_dir / "src";
    std::error_code ec;
    std::filesystem::create_directories(src_dir, ec);
    if (ec) throw std::filesystem::filesystem_error("create_directories", src_dir, ec);

    write_context_and_runner(project_dir);
    write_cmake_lists(project_dir);

    const std::filesystem::path manifest_path = src_dir / "recomp_manifest.cpp";
    const std::filesystem::path segment_path = src_dir / "boot_segment_00.cpp";
    std::ofstream manifest;
    open_or_throw(manifest, manifest_path);
    put(manifest, manifest_path, "#include \"korvix_ctx.hpp\"\n#include <unordered_map>\n\n");
    std::ofstream segment;
    open_or_throw(segment, segment_path);
    put(segment, segment_path, "#include \"korvix_ctx.hpp\"\n\n");

    std::string text;
    for (const auto& [start, function] : function_map.functions)
        format_to(text, "void {}(n64_rt::CpuContext& ctx);\n", function.name);
    put(manifest, manifest_path, text);

    std::string bodies;
    bodies.reserve(kSegmentFlushBytes + kSegmentFlushBytes / 4);
    for (const auto& [start, function] : function_map.functions) {
        emit_function_to(bodies, function, stats);
        bodies += '\n';
        if (emit_lifted_body_to(bodies, function, stats)) bodies += '\n';
        ++stats.functions_emitted;
        if (bodies.size() >= kSegmentFlushBytes) {
            put(segment, segment_path, bodies);
            bodies.clear();
        }
    }
    put(segment, segment_path, bodies);

    text = "\nstruct RecompEntry { uint32_t vaddr; n64_rt::RecompFunc fn; };\n"
           "static const RecompEntry kRecompEntries[] = {\n";
    for (const auto& [start, function] : function_map.functions)
        format_to(text, "    {{ {:#010x}u, &{} }},\n", start, function.name);
    text += "};\n\n"
            "extern const std::unordered_map<uint32_t, n64_rt::RecompFunc> kRecompFunctionTable = []() {\n"
            "    std::unordered_map<uint32_t, n64_rt::RecompFunc> m;\n"
            "    m.reserve(sizeof(kRecompEntries) / sizeof(kRecompEntries[0]));\n"
            "    for (const auto& e : kRecompEntries) m.emplace(e.vaddr, e.fn);\n"
            "    return m;\n"
            "}();\n";
    put(manifest, manifest_path, text);

    // Closed before the log entry so a failed flush is reported as the error it is, not as a success.
    close_or_throw(segment, segment_path);
    close_or_throw(manifest, manifest_path);
    faults.add(Severity::Info, "CPP_EMIT", function_map.boot_start, 0x1000, 0,
               format("Emitted {} C++20 functions ({} libultra hooks, {} instructions).", stats.functions_emitted,
                      stats.libultra_hooks, stats.instructions_emitted));
    return stats;
}

}  // namespace korvix
