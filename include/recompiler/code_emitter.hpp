#pragma once
// C++ code emission: function bodies (control flow, delay slots), per-instruction templates,
// and the project-level writers (project, templates, overlay).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "n64_analyzer/code_analyzer.hpp"
#include "n64_analyzer/fault_logger.hpp"
#include "n64_analyzer/libultra_detector.hpp"
#include "n64_analyzer/rom_loader.hpp"
#include "n64_analyzer/vr4300_decoder.hpp"

namespace korvix {

struct EmitStats {
    uint64_t functions_emitted = 0;      // MIPS functions written: a hooked one (stub and body) counts once
    uint64_t libultra_hooks = 0;         // functions written as hook stubs, each with its lifted body
    uint64_t instructions_emitted = 0;   // instruction words handed to translation, lifted bodies included
    uint64_t unhandled_op_comments = 0;
};

// A project or overlay file that could not be opened or written. The driver reports it and exits 1.
class ProjectWriteError : public std::runtime_error {
public:
    explicit ProjectWriteError(const std::filesystem::path& file)
        : std::runtime_error("cannot write " + file.string()), path(file) {}
    std::filesystem::path path;
};

// Generated text one emission may write: the functions and the manifest of a project, or one
// overlay source. 1 MiB of real compiled code gives about 70 MB; the limit keeps a small hostile
// input from filling a disk.
inline constexpr uint64_t kDefaultOutputLimit = uint64_t{1024} << 20;

// The generated text would pass the output limit. Nothing of the project was replaced.
class OutputLimitError : public std::runtime_error {
public:
    explicit OutputLimitError(uint64_t output_limit)
        : std::runtime_error("the generated code would exceed the output limit of " +
                             std::to_string(output_limit >> 20) + " MiB (" + std::to_string(output_limit) +
                             " bytes)"),
          limit(output_limit) {}
    uint64_t limit;
};

// "static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(EXPR)))"
std::string sign_extend_expr(std::string_view expr);
// The FPU operand read as a double: single format widens, every other format reads the double view.
std::string fpu_source_expr(uint8_t fpr, uint8_t fmt);

// Bytes of generated text after which the compact form starts its next segment part.
inline constexpr size_t kCompactPartBytes = size_t{1} << 20;
// Steps a body of the compact form may hold before it is cut (a run of zero words counts as one):
// a C++ function of this size compiles in well under a gigabyte.
inline constexpr uint32_t kCompactBodySteps = 8192;

// What one translated body covers: the words [start, end) from ROM offset `rom_offset`.
// `entries` (for a body of the compact form) are the addresses it is entered at from outside;
// `continue_at` is where its code goes on when its last step falls through (0: it returns).
struct BodyRange {
    uint32_t start = 0;
    uint32_t end = 0;
    uint64_t rom_offset = 0;
    const std::vector<uint32_t>* case_targets = nullptr;
    const std::vector<uint32_t>* entries = nullptr;
    uint32_t continue_at = 0;
};

class CodeEmitter {
public:
    CodeEmitter(const RomImage& rom, FunctionMap& function_map, const std::vector<LibultraMatch>& matches,
                FaultLog& faults);

    const RomImage& rom;
    FunctionMap& function_map;
    FaultLog& faults;
    std::unordered_map<uint32_t, std::string> libultra_names;

    // One function's definition; for a hooked function, the three-line stub alone.
    std::string emit_function(const FunctionInfo& function, EmitStats& stats) const;
    // The same text appended to `out`.
    void emit_function_to(std::string& out, const FunctionInfo& function, EmitStats& stats) const;
    // For a hooked function: its translated body under lifted_body_name, then the object that
    // registers the body with the runtime for the function's address; returns true. Writes
    // nothing and returns false for any other function. Project and overlay writers put it right
    // after the hook stub.
    bool emit_lifted_body_to(std::string& out, const FunctionInfo& function, EmitStats& stats) const;
    std::string translate_instruction(const Instruction& instruction, EmitStats& stats) const;
    // The same text appended to `out`, the form the function emitter uses. `delay_slot`: the
    // instruction sits in a branch delay slot (an exception it raises is taken at the branch).
    void translate_instruction_to(std::string& out, const Instruction& instruction, EmitStats& stats,
                                  bool delay_slot = false) const;
    static std::optional<std::string> translate_extended(const Instruction& instruction);

    EmitStats emit_project(const std::filesystem::path& project_dir);
    void write_context_and_runner(const std::filesystem::path& project_dir) const;
    void write_cmake_lists(const std::filesystem::path& project_dir) const;
    EmitStats emit_overlay(const std::filesystem::path& project_dir, uint32_t base_vaddr) const;

    // Bytes of generated text emit_project and emit_overlay may write; past it they throw
    // OutputLimitError and leave the files that were there before as they were.
    uint64_t output_limit = kDefaultOutputLimit;
    // The compact form of emit_project: each instruction address translated once (functions whose
    // code overlaps share one body, entered at each start), the segment in parts of about
    // kCompactPartBytes, a build script that precompiles the context header.
    bool compact = false;
    uint32_t compact_body_steps = kCompactBodySteps;

    // A translated body under `name`: head, labelled instructions, end. With `entries` the head
    // takes the entry address and goes to it (the compact form's shared bodies).
    void emit_body_to(std::string& out, std::string_view name, const BodyRange& body, EmitStats& stats) const;

private:
    // The translated function under `name`: head, labelled instructions, end.
    void emit_translated_to(std::string& out, const FunctionInfo& function, std::string_view name,
                            EmitStats& stats) const;
    EmitStats emit_compact_project(const std::filesystem::path& project_dir);
};

}  // namespace korvix
