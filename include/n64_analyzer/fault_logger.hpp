#pragma once
// The fault log every stage records into, and its HTML rendering.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "n64_analyzer/libultra_detector.hpp"

namespace korvix {

struct RomImage;
struct FunctionMap;

enum class Severity : uint32_t { Info = 0, Warning = 1, Fault = 2, Critical = 3 };

// "Info", "Warning", "Fault"; "Critical" for any other value.
std::string_view severity_name(Severity severity);

struct FaultEntry {
    Severity severity = Severity::Info;
    std::string category;
    uint32_t vaddr = 0;
    uint64_t rom_offset = 0;
    uint32_t word = 0;
    std::string details;
    // How many times this fault was recorded: the walks of overlapping functions meet the same
    // word again and again, and each repeat only counts here (`details` names the first walk).
    uint64_t count = 1;
};

// What project emission produced, for the report's cards: the figures korvix_cli prints.
struct ReportEmission {
    uint64_t instructions_emitted = 0;
    uint64_t unhandled_op_comments = 0;
};

// A short explanation of each kind of log entry the toolkit records, shown in the report beside
// the kinds a run met.
struct LogKindNote {
    std::string_view category;
    std::string_view meaning;
};
extern const std::vector<LogKindNote> kLogKindNotes;

// "12.00 MiB", "5.2 KiB", "812 bytes": sizes cut (never rounded up) to the digits shown.
std::string report_size_text(uint64_t bytes);

class FaultLog {
public:
    std::vector<FaultEntry> entries;

    // Appends one entry, or counts one more of an entry already logged with the same severity,
    // category, addresses and word (its details are kept).
    void add(Severity severity, std::string category, uint32_t vaddr, uint64_t rom_offset, uint32_t word,
             std::string details);
    // The same, with the details made by `make_details()` only for a new entry: walks meet the
    // same fault again and again, and formatting its text for every repeat is wasted.
    template <typename MakeDetails>
    void add_lazy(Severity severity, std::string_view category, uint32_t vaddr, uint64_t rom_offset, uint32_t word,
                  MakeDetails&& make_details) {
        if (!repeat(severity, category, vaddr, rom_offset, word))
            append(severity, std::string(category), vaddr, rom_offset, word, make_details());
    }
    // Counts one more of such an entry if there is one; false when there is none.
    bool repeat(Severity severity, std::string_view category, uint32_t vaddr, uint64_t rom_offset, uint32_t word);

    // Writes the self-contained HTML analysis report; false when the file cannot be opened
    // (or, hardened, when writing it fails). With `hooks`, a last table lists each hooked
    // function and the lifted body kept behind its stub; without, the page has no such table.
    // With `emission`, the cards also show the instructions emitted and the unhandled ops.
    bool write_html_report(const std::filesystem::path& path, const RomImage& rom, const FunctionMap& analysis,
                           const std::vector<LibultraMatch>& hooks = {},
                           const std::optional<ReportEmission>& emission = std::nullopt) const;

private:
    // A new entry, known not to be in the log yet.
    void append(Severity severity, std::string category, uint32_t vaddr, uint64_t rom_offset, uint32_t word,
                std::string details);
    FaultEntry* find(Severity severity, std::string_view category, uint32_t vaddr, uint64_t rom_offset, uint32_t word);
    // Entry positions by a hash of everything but the details; a hit is confirmed field by field.
    std::unordered_multimap<uint64_t, size_t> index_;
};

}  // namespace korvix
