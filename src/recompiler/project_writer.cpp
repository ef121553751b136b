#include <algorithm>
#include <fstream>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

void add_stats(EmitStats& total, const EmitStats& part) {
    total.functions_emitted += part.functions_emitted;
    total.libultra_hooks += part.libultra_hooks;
    total.instructions_emitted += part.instructions_emitted;
    total.unhandled_op_comments += part.unhandled_op_comments;
}

// Bounds of `count` contiguous runs of functions holding about the same number of words.
std::vector<size_t> split_by_size(const std::vector<const FunctionInfo*>& functions, size_t count) {
    uint64_t total = 0;
    for (const FunctionInfo* f : functions) total += f->end - f->start;
    std::vector<size_t> bounds{0};
    uint64_t sum = 0;
    for (size_t i = 0; i < functions.size(); ++i) {
        sum += functions[i]->end - functions[i]->start;
        if (bounds.size() < count && sum * count >= total * bounds.size()) bounds.push_back(i + 1);
    }
    if (bounds.back() != functions.size()) bounds.push_back(functions.size());
    return bounds;
}

// Generated text per input word is about 250 bytes on compiled code.
constexpr uint64_t kReservedBytesPerWord = 320;

struct Chunk {
    std::string text;
    EmitStats stats;
};

// Emits the bodies on every core, one contiguous run of functions per thread; the caller writes
// the runs in order, so the file does not depend on the thread count.
std::vector<std::future<Chunk>> start_emission(const CodeEmitter& emitter, const std::vector<const FunctionInfo*>& functions) {
    const std::vector<size_t> bounds = split_by_size(functions, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::future<Chunk>> chunks;
    for (size_t c = 0; c + 1 < bounds.size(); ++c) {
        chunks.push_back(std::async(std::launch::async, [&emitter, &functions, first = bounds[c], last = bounds[c + 1]] {
            Chunk chunk;
            // Generous, so the text is not copied as it grows; pages never written cost nothing.
            uint64_t words = 0;
            for (size_t i = first; i < last; ++i) words += (functions[i]->end - functions[i]->start) / 4;
            chunk.text.reserve(words * kReservedBytesPerWord);
            for (size_t i = first; i < last; ++i) {
                emitter.emit_function_to(chunk.text, *functions[i], chunk.stats);
                chunk.text += '\n';
                ++chunk.stats.functions_emitted;
            }
            return chunk;
        }));
    }
    return chunks;
}

}  // namespace

EmitStats CodeEmitter::emit_project(const std::filesystem::path& project_dir) {
    std::vector<const FunctionInfo*> functions;
    functions.reserve(function_map.functions.size());
    for (const auto& [start, function] : function_map.functions) functions.push_back(&function);
    // Started first: the emission overlaps creating the files, where replacing a large old
    // project spends its time freeing the old pages.
    std::vector<std::future<Chunk>> chunks = start_emission(*this, functions);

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
    for (const FunctionInfo* function : functions) format_to(text, "void {}(n64_rt::CpuContext& ctx);\n", function->name);
    put(manifest, manifest_path, text);

    for (std::future<Chunk>& pending : chunks) {
        const Chunk chunk = pending.get();
        put(segment, segment_path, chunk.text);
        add_stats(stats, chunk.stats);
    }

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
