#include <fstream>
#include <string>
#include <string_view>

#include "korvix/format.hpp"
#include "recompiler/code_emitter.hpp"
#include "project_parts.hpp"
#include "staged_output.hpp"

namespace korvix {

namespace {

// Bodies are written in pieces of about this size, so memory stays flat however large the project.
constexpr size_t kSegmentFlushBytes = size_t{1} << 20;

}  // namespace

std::string manifest_text(const std::vector<ManifestRow>& rows) {
    std::string manifest = "#include \"korvix_ctx.hpp\"\n#include <unordered_map>\n\n";
    for (const ManifestRow& row : rows) format_to(manifest, "void {}(n64_rt::CpuContext& ctx);\n", row.name);
    manifest += "\nstruct RecompEntry { uint32_t vaddr; n64_rt::RecompFunc fn; };\n"
                "static const RecompEntry kRecompEntries[] = {\n";
    for (const ManifestRow& row : rows) format_to(manifest, "    {{ {:#010x}u, &{} }},\n", row.vaddr, row.name);
    manifest += "};\n\n"
                "extern const std::unordered_map<uint32_t, n64_rt::RecompFunc> kRecompFunctionTable = []() {\n"
                "    std::unordered_map<uint32_t, n64_rt::RecompFunc> m;\n"
                "    m.reserve(sizeof(kRecompEntries) / sizeof(kRecompEntries[0]));\n"
                "    for (const auto& e : kRecompEntries) m.emplace(e.vaddr, e.fn);\n"
                "    return m;\n"
                "}();\n";
    return manifest;
}

EmitStats CodeEmitter::emit_project(const std::filesystem::path& project_dir) {
    if (compact) return emit_compact_project(project_dir);
    EmitStats stats;
    const std::filesystem::path src_dir = project_dir / "src";
    CreatedDirectories made(src_dir);

    // The manifest depends only on the map, so it is known before any function is emitted.
    std::vector<ManifestRow> rows;
    for (const auto& [start, function] : function_map.functions) rows.push_back({start, function.name});
    const std::string manifest = manifest_text(rows);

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
    write_project_file(src_dir / "recomp_manifest.cpp", manifest);
    segment.commit();
    // Parts a compact run left would be built with this segment file.
    remove_stale_segment_parts(src_dir, 1);
    made.keep();

    // Logged only once every file is in place, so a failure is never reported as a success.
    faults.add(Severity::Info, "CPP_EMIT", function_map.boot_start, 0x1000, 0,
               format("Emitted {} C++20 functions ({} libultra hooks, {} instructions).", stats.functions_emitted,
                      stats.libultra_hooks, stats.instructions_emitted));
    return stats;
}

}  // namespace korvix
