#pragma once
// Emits every function of a map (and the lifted body of each hooked one) into one reused string,
// no project-sized text, and checks each: the text is whole, and every goto lands on a label of
// the same function while every label is reached by a goto.
#include <set>
#include <string>
#include <vector>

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

}  // namespace korvix::fuzz
