#include <fstream>
#include <string>
#include <string_view>

#include "korvix/format.hpp"
#include "recompiler/code_emitter.hpp"
#include "staged_output.hpp"

namespace korvix {

namespace {

// Counted with the segment file already; left untouched when it holds this text.
void write_or_throw(const std::filesystem::path& file, std::string_view text) {
    StagedOutput out(file, kNoOutputLimit, 0);
    out.put(text);
    out.commit();
}

// Bodies are written in pieces of about this size, so memory stays flat however large the project.
constexpr size_t kSegmentFlushBytes = size_t{1} << 20;

}  // namespace

EmitStats CodeEmitter::emit_project(const std::filesystem::path& project_dir) {
    EmitStats stats;
    const std::filesystem::path src_dir = project_dir / "src";
    CreatedDirectories made(src_dir);

    // The manifest depends only on the map, so it is known before any function is emitted.
    std::string manifest = "#include \"korvix_ctx.hpp\"\n#include <unordered_map>\n\n";
    for (const auto& [start, function] : function_map.functions)
        format_to(manifest, "void {}(n64_rt::CpuContext& ctx);\n", function.name);
    manifest += "\nstruct RecompEntry { uint32_t vaddr; n64_rt::RecompFunc fn; };\n"
                "static const RecompEntry kRecompEntries[] = {\n";
    for (const auto& [start, function] : function_map.functions)
        format_to(manifest, "    {{ {:#010x}u, &{} }},\n", start, function.name);
    manifest += "};\n\n"
                "extern const std::unordered_map<uint32_t, n64_rt::RecompFunc> kRecompFunctionTable = []() {\n"
                "    std::unordered_map<uint32_t, n64_rt::RecompFunc> m;\n"
                "    m.reserve(sizeof(kRecompEntries) / sizeof(kRecompEntries[0]));\n"
                "    for (const auto& e : kRecompEntries) m.emplace(e.vaddr, e.fn);\n"
                "    return m;\n"
                "}();\n";

    // The segment file is the one whose size the input decides: it is staged and counted first,
    // and the other files are replaced only once it is complete.
    const std::filesystem::path segment_path = src_dir / "boot_segment_00.cpp";
    StagedOutput segment(segment_path, output_limit, manifest.size());
    segment.put("#include \"korvix_ctx.hpp\"\n\n");
    std::string bodies;
    bodies.reserve(kSegmentFlushBytes + kSegmentFlushBytes / 4);
    for (const auto& [start, function] : function_map.functions) {
        emit_function_to(bodies, function, stats);
        bodies += '\n';
        if (emit_lifted_body_to(bodies, function, stats)) bodies += '\n';
        ++stats.functions_emitted;
        if (bodies.size() >= kSegmentFlushBytes) {
            segment.put(bodies);
            bodies.clear();
        }
    }
    segment.put(bodies);
    bodies = std::string();

    write_context_and_runner(project_dir);
    write_cmake_lists(project_dir);
    write_or_throw(src_dir / "recomp_manifest.cpp", manifest);
    segment.commit();
    made.keep();

    // Logged only once every file is in place, so a failure is never reported as a success.
    faults.add(Severity::Info, "CPP_EMIT", function_map.boot_start, 0x1000, 0,
               format("Emitted {} C++20 functions ({} libultra hooks, {} instructions).", stats.functions_emitted,
                      stats.libultra_hooks, stats.instructions_emitted));
    return stats;
}

}  // namespace korvix
