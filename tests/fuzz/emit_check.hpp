#pragma once
// Emits every function of a map (and the lifted body of each hooked one) into one reused string,
// no project-sized text, and checks each: the text is whole, and every goto lands on a label of
// the same function while every label is reached by a goto.
#include <set>
#include <string>
#include <vector>

#include "compact_layout.hpp"
#include "fuzz_support.hpp"
#include "recompiler/code_emitter.hpp"

namespace korvix::fuzz {

inline void check_labels(const std::string& text) {
    std::set<std::string> labels, gotos;
    for (size_t at = text.find("\nL_"); at != std::string::npos; at = text.find("\nL_", at + 1))
        labels.insert(text.substr(at + 3, 8));
    for (size_t at = text.find("goto L_"); at != std::string::npos; at = text.find("goto L_", at + 1))
        gotos.insert(text.substr(at + 7, 8));
    check(labels == gotos, "labels and goto targets differ");
}

inline EmitStats emit_and_check(const CodeEmitter& emitter) {
    EmitStats stats;
    static std::string text;
    for (const auto& [start, function] : emitter.function_map.functions) {
        text.clear();
        emitter.emit_function_to(text, function, stats);
        check(text.ends_with("}\n"), "function text not closed");
        check_labels(text);
        // A hooked function's translated body, written beside its stub.
        text.clear();
        if (emitter.emit_lifted_body_to(text, function, stats)) check_labels(text);
    }
    check(stats.libultra_hooks <= emitter.function_map.functions.size(), "more hooks than functions");
    return stats;
}

// The compact form's plan, with bodies cut small so that inputs reach the cuts: bodies are whole,
// in order and apart; each body's gotos and labels match (its entry switch included); every
// function start is an entry of exactly one body, or emitted on its own.
inline void emit_compact_and_check(const CodeEmitter& emitter) {
    const CompactLayout layout = plan_compact_layout(emitter.rom, emitter.function_map, 48);
    EmitStats stats;
    static std::string text;
    std::set<uint32_t> starts;
    uint64_t previous_end = 0;
    for (const CompactBody& body : layout.bodies) {
        check(body.start < body.end && body.start >= previous_end, "bodies empty, overlapping or out of order");
        previous_end = body.end;
        for (uint32_t entry : body.entries) {
            check(entry >= body.start && entry < body.end, "entry outside its body");
            if (emitter.function_map.functions.contains(entry))
                check(starts.insert(entry).second, "start entered twice");
        }
        text.clear();
        const BodyRange range{body.start,         body.end,      body.rom_offset,
                              &body.case_targets, &body.entries, body.continue_at};
        emitter.emit_body_to(text, "code", range, stats);
        check(text.ends_with("}\n"), "body text not closed");
        check_labels(text);
    }
    for (uint32_t start : layout.standalone) check(starts.insert(start).second, "standalone start entered too");
    check(starts.size() == emitter.function_map.functions.size(), "a function start has no body");
}

}  // namespace korvix::fuzz
