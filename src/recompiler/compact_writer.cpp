// The compact form of emit_project: the bodies of compact_layout.hpp, each with a small function
// per entry that calls it there, written in segment parts of about kCompactPartBytes.
#include <deque>
#include <map>
#include <string>

#include "compact_layout.hpp"
#include "korvix/format.hpp"
#include "project_parts.hpp"
#include "recompiler/code_emitter.hpp"
#include "recompiler/control_flow_templates.hpp"
#include "staged_output.hpp"

namespace korvix {

// Plans the bodies, names every entry, then writes bodies and standalone functions in address
// order. Each body is emitted once as code_XXXXXXXX, followed by the small functions that enter
// it.
EmitStats CodeEmitter::emit_compact_project(const std::filesystem::path& project_dir) {
    EmitStats stats;
    const std::filesystem::path src_dir = project_dir / "src";
    CreatedDirectories made(src_dir);
    const CompactLayout layout = plan_compact_layout(rom, function_map, compact_body_steps);

    // The runtime finds every entry by address: a function start under the function's name (its
    // hook stub for a hooked one), any other entry under entry_XXXXXXXX.
    std::map<uint32_t, std::string_view> table;
    // Function starts go in first, so an entry that is also a function start keeps the function's
    // name.
    for (const auto& [start, function] : function_map.functions) table.emplace(start, function.name);
    // The table holds views into these strings. A deque leaves its elements in place as it grows;
    // a vector would move them, and the views of short names would dangle.
    std::deque<std::string> entry_names;
    for (const CompactBody& body : layout.bodies)
        for (uint32_t entry : body.entries)
            if (!table.contains(entry)) table.emplace(entry, entry_names.emplace_back(format("entry_{:08X}", entry)));
    std::vector<ManifestRow> rows;
    for (const auto& [vaddr, name] : table) rows.push_back({vaddr, name});
    // Built before any part, because SegmentParts is given its size along with the output limit.
    const std::string manifest = manifest_text(rows);

    SegmentParts parts(src_dir, output_limit, manifest.size(), kCompactPartBytes);
    std::string text;
    auto emit_standalone = [&](uint32_t start) {
        const FunctionInfo& function = function_map.functions.at(start);
        text.clear();
        emit_function_to(text, function, stats);
        text += '\n';
        // The lifted body is optional: the call reports whether it wrote one, and only then is a
        // blank line added.
        if (emit_lifted_body_to(text, function, stats)) text += '\n';
        ++stats.functions_emitted;
        parts.add(text);
    };
    size_t next_standalone = 0;
    for (const CompactBody& body : layout.bodies) {
        // Merges two ascending lists: with standalone functions at 0x80001000 and 0x80003000 and a
        // body at 0x80002000, the body is written between them. Those past the last body follow
        // after the loop.
        while (next_standalone < layout.standalone.size() && layout.standalone[next_standalone] < body.start)
            emit_standalone(layout.standalone[next_standalone++]);
        text.clear();
        const std::string code_name = format("code_{:08X}", body.start);
        const BodyRange range{body.start, body.end, body.rom_offset, &body.case_targets, &body.entries,
                              body.continue_at};
        emit_body_to(text, code_name, range, stats);
        for (uint32_t entry : body.entries) {
            const auto function = function_map.functions.find(entry);
            // An entry with no function is a place where another body's code goes on. It gets a
            // thunk but is not counted, so a body with three function starts and one such entry
            // adds 3.
            if (function == function_map.functions.end()) {
                format_to(text, control_template(ControlForm::EntryThunk), table.at(entry), code_name, entry);
                continue;
            }
            ++stats.functions_emitted;
            if (!libultra_names.contains(entry)) {
                format_to(text, control_template(ControlForm::EntryThunk), function->second.name, code_name, entry);
                continue;
            }
            // The hook stub, and its lifted body: this body entered at the function's start.
            emit_function_to(text, function->second, stats);
            // The stub already has the function's own name, so the thunk into the real code needs
            // another.
            const std::string lifted = lifted_body_name(function->second.name);
            format_to(text, control_template(ControlForm::EntryThunk), lifted, code_name, entry);
            format_to(text, control_template(ControlForm::LiftedBodyRegistration), lifted, entry, lifted);
        }
        text += '\n';
        // The body and its thunks are added as one text.
        parts.add(text);
    }
    while (next_standalone < layout.standalone.size()) emit_standalone(layout.standalone[next_standalone++]);

    write_context_and_runner(project_dir);
    write_cmake_lists(project_dir);
    write_project_file(src_dir / "recomp_manifest.cpp", manifest);
    parts.commit();
    // Reached only when the writes and the commit above have not thrown.
    made.keep();

    faults.add(Severity::Info, "CPP_EMIT", function_map.boot_start, 0x1000, 0,
               format("Emitted {} C++20 functions ({} libultra hooks, {} instructions) in {} parts, each instruction "
                      "once.",
                      stats.functions_emitted, stats.libultra_hooks, stats.instructions_emitted, parts.count()));
    return stats;
}

}  // namespace korvix
