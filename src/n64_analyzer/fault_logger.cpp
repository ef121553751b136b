/*
 * Collects analysis events with repeats merged, and writes them with the discovery results as one
 * HTML page. add() looks an event up through a hash index; a known one only raises its count, a
 * new one is appended to the public entries vector and indexed by position. The report draws its
 * totals, its log table and its explanations from those entries. Page sections are written in
 * sequence, and whether the write worked is known only once the stream is closed.
 */
#include "n64_analyzer/fault_logger.hpp"

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>

#include "korvix/format.hpp"
#include "n64_analyzer/code_analyzer.hpp"
#include "n64_analyzer/report_rom_map.hpp"
#include "n64_analyzer/rom_loader.hpp"

namespace korvix {

// The names double as CSS class suffixes (sev-Warning), so they must match the classes in
// kReportHead. Values outside the enum fall to Critical.
std::string_view severity_name(Severity severity) {
    switch (severity) {
    case Severity::Info: return "Info";
    case Severity::Warning: return "Warning";
    case Severity::Fault: return "Fault";
    default: return "Critical";
    }
}

namespace {

// Mixes the identifying fields into one key; the shift folds high bits back down. Two different
// events may share a key, so find() compares the fields again. Details are left out, as they do
// not make an event different.
uint64_t fault_key(Severity severity, std::string_view category, uint32_t vaddr, uint64_t rom_offset, uint32_t word) {
    uint64_t key = std::hash<std::string_view>{}(category);
    for (const uint64_t part : {uint64_t{static_cast<uint32_t>(severity)}, uint64_t{vaddr}, rom_offset, uint64_t{word}})
        key = (key ^ part) * 0x100000001B3ull + (key >> 29);
    return key;
}

}  // namespace

// The returned pointer leads into entries, so it holds only until the vector is next changed.
FaultEntry* FaultLog::find(Severity severity, std::string_view category, uint32_t vaddr, uint64_t rom_offset,
                           uint32_t word) {
    const auto [first, last] = index_.equal_range(fault_key(severity, category, vaddr, rom_offset, word));
    for (auto it = first; it != last; ++it) {
        // Positions are only trusted while they still hold the entry (the vector is public).
        if (it->second >= entries.size()) continue;
        FaultEntry& entry = entries[it->second];
        if (entry.severity == severity && entry.vaddr == vaddr && entry.rom_offset == rom_offset &&
            entry.word == word && entry.category == category)
            return &entry;
    }
    return nullptr;
}

// Raises the count of a matching entry and reports whether there was one. The first details text
// stays, so an address reached from two functions names only the function that met it first.
bool FaultLog::repeat(Severity severity, std::string_view category, uint32_t vaddr, uint64_t rom_offset,
                      uint32_t word) {
    FaultEntry* entry = find(severity, category, vaddr, rom_offset, word);
    if (entry) ++entry->count;
    return entry != nullptr;
}

void FaultLog::add(Severity severity, std::string category, uint32_t vaddr, uint64_t rom_offset, uint32_t word,
                   std::string details) {
    if (!repeat(severity, category, vaddr, rom_offset, word))
        append(severity, std::move(category), vaddr, rom_offset, word, std::move(details));
}

void FaultLog::append(Severity severity, std::string category, uint32_t vaddr, uint64_t rom_offset, uint32_t word,
                      std::string details) {
    // The index entry is made first: entries.size() is then the position the new entry will take,
    // and category still holds its text because the move comes on the next line.
    index_.emplace(fault_key(severity, category, vaddr, rom_offset, word), entries.size());
    entries.push_back(FaultEntry{severity, std::move(category), vaddr, rom_offset, word, std::move(details)});
}

namespace {

constexpr std::string_view kReportHead =
    "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Tessaro Diagnostic Report</title>\n"
    "<style>\n"
    "body{font-family:Segoe UI,system-ui,sans-serif;background:#0f172a;color:#e2e8f0;margin:24px}\n"
    "h1,h2{color:#38bdf8;margin-bottom:8px}\n"
    ".grid{display:grid;grid-template-columns:repeat(auto-fit,minmax(180px,1fr));gap:12px;margin:16px 0}\n"
    ".card{background:#1e293b;border:1px solid #334155;border-radius:8px;padding:12px}\n"
    ".label{font-size:12px;color:#94a3b8;text-transform:uppercase}\n"
    ".val{font-size:20px;font-weight:700;margin-top:4px;font-family:Consolas,monospace}\n"
    "table{width:100%;border-collapse:collapse;background:#1e293b;border-radius:8px;overflow:hidden;margin-top:12px}\n"
    "th,td{padding:8px 12px;text-align:left;border-bottom:1px solid #334155;font-family:Consolas,monospace;font-size:13px}\n"
    "th{background:#020617;color:#38bdf8}\n"
    ".sev-Info{color:#38bdf8}.sev-Warning{color:#facc15}.sev-Fault{color:#fb923c}.sev-Critical{color:#f87171;font-weight:bold}\n"
    "</style></head><body>";

// The heading in write_html_report() says 100 in plain text, so change both together.
constexpr size_t kReportFunctionRows = 100;
constexpr std::string_view kRomMapHeading = "<h2>Boot Segment Map</h2>";

// Uses the same test as discovery to choose its sentence. The cart code comes from the ROM header,
// so it goes through printable_header_text() and escaping before it enters the page.
std::string seeds_line(const RomImage& rom, const FunctionMap& analysis) {
    const std::string cart = escape_html(printable_header_text(rom.cart_code));
    if (!extra_seeds_apply(rom)) {
        return format(
            "<p>Fixed extra seeds: not applied. The {} function starts known from NX2E and NX3E point "
            "into other ROMs' data; the functions of this ROM ({}) were found from its entry point, its "
            "stack prologues and the calls, jumps and code pointers in their code.</p>",
            kExtraFunctionSeeds.size(), cart);
    }
    // Repeats the range and alignment test of Discovery::seed(), so the number is that of the
    // fixed seeds discovery accepted.
    size_t inside = 0;
    for (uint32_t address : kExtraFunctionSeeds)
        if (address >= analysis.boot_start && address < analysis.boot_end && address % 4 == 0) ++inside;
    return format(
        "<p>Fixed extra seeds: applied ({} is one of NX2E, NX3E): the {} function starts known from "
        "those games were walked, {} of them inside this boot segment.</p>",
        cart, kExtraFunctionSeeds.size(), inside);
}

std::string counts_line(const std::optional<ReportEmission>& emission) {
    std::string line =
        "<p>Instructions Decoded counts every word the walks of discovery decoded: a word that several "
        "overlapping functions share counts once for each.";
    if (emission) {
        line +=
            " Instructions Emitted (korvix_cli's figure) counts the words translated into C++, delay slots "
            "included; zero words (nops) and the branches and jumps the control flow renders itself are not "
            "counted. Unhandled Ops are words with no translation, left in the code as comments.";
    }
    return line + "</p>";
}

// One row per kind the log holds, in the order first met, with how often it was recorded.
std::string kinds_table(const std::vector<FaultEntry>& entries, const FunctionMap& analysis) {
    // The names are views into the entries' own strings, which hold while the vector is not
    // changed. The list is searched from the front for each entry, which suits a small number of
    // kinds.
    std::vector<std::pair<std::string_view, uint64_t>> kinds;
    uint64_t oob_at_end = 0;
    for (const FaultEntry& entry : entries) {
        auto it = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == entry.category; });
        if (it == kinds.end()) kinds.emplace_back(entry.category, entry.count);
        else it->second += entry.count;
        // boot_end is the first address past the segment: with 0x80100000 there, a path running on
        // after the word at 0x800FFFFC is counted here, a jump to 0x80200000 is not.
        if (entry.category == "OOB_PC" && entry.vaddr == analysis.boot_end) oob_at_end += entry.count;
    }
    std::string rows;
    for (const auto& kind : kinds) {
        const std::string_view category = kind.first;
        const uint64_t count = kind.second;
        // A plain loop: older clang (14, Debian 12's) cannot capture a structured binding in a lambda.
        auto note = kLogKindNotes.begin();
        while (note != kLogKindNotes.end() && note->category != category) ++note;
        // A category without a note gets no row, so a new kind of log entry needs a line in
        // kLogKindNotes to be explained.
        if (note == kLogKindNotes.end()) continue;
        std::string meaning(note->meaning);
        if (category == "OOB_PC" && oob_at_end > 0)
            format_to(meaning, " Here {} of {} at the segment's end ({:#010x}).", oob_at_end, count, analysis.boot_end);
        format_to(rows, "<tr><td>{}</td><td>{}</td><td>{}</td></tr>\n", category, count, escape_html(meaning));
    }
    // With no rows the whole section is left out, heading included.
    if (rows.empty()) return {};
    return "<h2>What the Log Entries Mean</h2><table><tr><th>Category</th><th>Entries</th><th>Meaning</th></tr>" +
           rows + "</table>";
}

// After the details of an entry recorded more than once: how many other walks met it.
std::string repeat_note(uint64_t count) {
    // The count includes the first meeting: 1 adds nothing, 2 gives one more walk and 5 gives 4
    // more walks.
    if (count <= 1) return {};
    return count == 2 ? std::string(" (and 1 more walk)") : format(" (and {} more walks)", count - 1);
}

}  // namespace

// Looked up by exact category text, so each name must match the one passed to the log. The
// meanings describe how walks behave and must follow any change to that; kinds_table() escapes
// them, so they are written as plain text.
const std::vector<LogKindNote> kLogKindNotes = {
    {"CIC_BOOT",
     "The boot code's checksum matches none of the five known CIC variants, so the header's entry point is used as "
     "it stands (as for CIC-6102). ROMs with boot code of their own (homebrew) give this; the code found is the "
     "same unless that entry point is wrong."},
    {"OOB_PC",
     "A walk reached an address outside the boot segment. Discovery follows both ways out of every branch, an "
     "unconditional b included, so code that ends in a branch back runs on into the words after it: at the "
     "segment's end that is harmless. Elsewhere it is mostly a jump to code loaded at run time, which the "
     "generated program runs through the runtime (lifted or on its interpreter)."},
    {"INVALID_OPCODE",
     "A walk decoded a word that is no VR4300 instruction: data reached as code (a table, a string, a pointer "
     "taken for a function) or code entered at the wrong place. That path stops there; in the generated code the "
     "word is an unhandled-op comment."},
    {"UNRESOLVED_JR",
     "An indirect jump (jr through a register other than $ra) whose jump table discovery did not find. The "
     "generated code hands the address to the runtime when it runs: a lifted function there runs, other code runs "
     "on the interpreter."},
    {"LEARNED_SEEDS", "Addresses of a learned-address file (--learned) seeded as function starts."},
    {"ANALYSIS_DONE", "Discovery's summary: the functions found and the instructions its walks decoded."},
    {"LIBULTRA_SCAN", "libultra identification's summary: functions recognised by their code."},
    {"CPP_EMIT", "Project emission's summary: the functions, hooks and instructions written."},
};

// Integer arithmetic that rounds down: 1536 bytes is 15 tenths and prints 1.5 KiB. 1048575 bytes
// prints 1023.9 KiB, so no size is shown as 1024.0 KiB.
std::string report_size_text(uint64_t bytes) {
    if (bytes >= (uint64_t{1} << 20)) {
        const uint64_t hundredths = bytes * 100 >> 20;
        // The two decimals are printed as separate digits to keep a leading zero: 105 hundredths
        // gives 1, 0 and 5, so 1.05 MiB.
        return format("{}.{}{} MiB", hundredths / 100, hundredths / 10 % 10, hundredths % 10);
    }
    if (bytes >= 1024) {
        const uint64_t tenths = bytes * 10 / 1024;
        return format("{}.{} KiB", tenths / 10, tenths % 10);
    }
    return format("{} bytes", bytes);
}

// Returns false if the file cannot be opened or a write fails; an existing file is emptied on
// opening, so a failure can leave it incomplete. LibultraDetector::identify() belongs before this
// call, since it sets the hook names shown in the function table.
bool FaultLog::write_html_report(const std::filesystem::path& path, const RomImage& rom, const FunctionMap& analysis,
                                 const std::vector<LibultraMatch>& hooks,
                                 const std::optional<ReportEmission>& emission) const {
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out) return false;
    auto put = [&out](std::string_view text) { out.write(text.data(), static_cast<std::streamsize>(text.size())); };

    // Repeats count as often as they were recorded: one row, the same totals as one row each.
    uint64_t faults = 0;
    uint64_t warnings = 0;
    for (const FaultEntry& entry : entries) {
        // Out-of-range values render as Critical, so they count with the faults as well.
        if (entry.severity == Severity::Warning) warnings += entry.count;
        else if (entry.severity != Severity::Info) faults += entry.count;
    }

    put(kReportHead);
    put(format("<h1>Tessaro Report: {} ({})</h1>\n", escape_html(printable_header_text(rom.title)),
               escape_html(printable_header_text(rom.cart_code))));
    put("<div class='grid'>");
    put(format("<div class='card'><div class='label'>Entry Point</div><div class='val'>{:#010x}</div></div>",
               rom.entry_point));
    put(format("<div class='card'><div class='label'>ROM Size</div><div class='val'>{}</div></div>",
               report_size_text(rom.bytes.size())));
    put(format("<div class='card'><div class='label'>Functions</div><div class='val'>{}</div></div>",
               analysis.functions.size()));
    put(format("<div class='card'><div class='label'>Instructions Decoded</div><div class='val'>{}</div></div>",
               analysis.instructions_decoded));
    // Without emission figures the cards are omitted rather than shown as 0, which would read as a
    // real count.
    if (emission) {
        put(format("<div class='card'><div class='label'>Instructions Emitted</div><div class='val'>{}</div></div>",
                   emission->instructions_emitted));
        put(format("<div class='card'><div class='label'>Unhandled Ops</div><div class='val'>{}</div></div>",
                   emission->unhandled_op_comments));
    }
    put(format("<div class='card'><div class='label'>Faults / Warnings</div><div class='val'>{} / {}</div></div>",
               faults, warnings));
    put("</div>");
    put(seeds_line(rom, analysis));
    put(counts_line(emission));
    put(kRomMapHeading);
    put(rom_map_svg(rom, analysis, entries));
    put("<h2>Fault & Analysis Log</h2><table><tr><th>Severity</th><th>Category</th><th>VAddr</th>"
        "<th>ROM Off</th><th>Word</th><th>Details</th></tr>");
    // One row per distinct event. The card above can show higher totals than there are rows, and
    // repeat_note() accounts for the difference.
    for (const FaultEntry& entry : entries) {
        const std::string_view severity = severity_name(entry.severity);
        put(format("<tr><td class='sev-{}'>{}</td><td>{}</td><td>{:#010x}</td><td>{:#08x}</td><td>{:#010x}</td>"
                   "<td>{}{}</td></tr>\n",
                   severity, severity, entry.category, entry.vaddr, entry.rom_offset, entry.word, entry.details,
                   repeat_note(entry.count)));
    }
    put("</table>");
    put(kinds_table(entries, analysis));
    put("<h2>Discovered Functions (Top 100)</h2><table><tr><th>Name</th><th>Start</th><th>End</th>"
        "<th>Frame</th><th>Leaf</th><th>Calls</th></tr>");
    size_t rows = 0;
    for (const auto& [start, function] : analysis.functions) {
        // The check runs before the row is written: rows is 0 for the first function and 100 for
        // the 101st, which ends the loop.
        if (rows++ == kReportFunctionRows) break;
        put(format("<tr><td>{}</td><td>{:#010x}</td><td>{:#010x}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
                   function.name, function.start, function.end, function.frame_size,
                   function.is_leaf ? "Yes" : "No", function.callees.size()));
    }
    // The function table is still open here. With hooks this block closes it and opens a table of
    // its own; without them the final line closes it. Either way exactly one table is open when
    // that line is reached.
    if (!hooks.empty()) {
        put("</table><h2>libultra Hooks</h2><p>Calls of these functions go through the runtime's libultra hook. "
            "Their code is kept as a lifted body, which runs unless a handler is registered for the name.</p>"
            "<table><tr><th>Name</th><th>Start</th><th>libultra</th><th>Signature</th><th>Lifted Body</th></tr>");
        for (const LibultraMatch& hook : hooks) {
            const auto function = analysis.functions.find(hook.vaddr);
            // A hook at an address the map does not hold has no function name or lifted body to
            // show and is skipped.
            if (function == analysis.functions.end()) continue;
            // Rule descriptions hold markup characters ("event << 3").
            put(format("<tr><td>{}</td><td>{:#010x}</td><td>{}</td><td>{}</td><td>kept as {}</td></tr>\n",
                       function->second.name, hook.vaddr, hook.name, escape_html(hook.description),
                       lifted_body_name(function->second.name)));
        }
    }
    put("</table></body></html>");
    // A report cut short by a full disk is no report: the driver must not point the user at it.
    out.close();
    // close() writes out what is still buffered, so the stream state is final only after it. An
    // earlier failed write also leaves the stream in error, so one check covers the whole page.
    return static_cast<bool>(out);
}

}  // namespace korvix
