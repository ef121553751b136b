/*
 * Checks the HTML report that FaultLog::write_html_report writes from a ROM image, a function map
 * and a log. Each test fills the fixture's rom, map and log, writes the page into a temporary
 * directory of its own, reads it back and compares the text. One test compares a whole page except
 * for the segment map; most others look for single fragments, so wording or layout changes show up
 * in the first and rule changes in the rest. Rendering again after a change to the fixture
 * replaces the earlier page. The last tests cover output that cannot be opened, replaced files and
 * failed writes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "korvix/format.hpp"
#include "n64_analyzer/code_analyzer.hpp"
#include "n64_analyzer/fault_logger.hpp"
#include "n64_analyzer/report_rom_map.hpp"
#include "n64_analyzer/rom_loader.hpp"

namespace korvix {
namespace {

namespace fs = std::filesystem;

// A kind's explanation as the page holds it (escaped).
std::string note(std::string_view category) {
    // Taking the text from the same table as the report lets an explanation be reworded without
    // touching the expected pages. It is escaped here because the page holds it escaped.
    for (const LogKindNote& n : kLogKindNotes)
        if (n.category == category) return escape_html(n.meaning);
    // Records the failure and goes on with an empty text, so the caller's comparison still runs.
    ADD_FAILURE() << "no note for " << category;
    return {};
}

// GoogleTest builds a new fixture object for each test, so rom, map and log start fresh; only the
// directory on disk needs clearing by hand.
class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the path, so different tests running at the same time in
        // separate processes do not share a directory.
        dir = fs::temp_directory_path() / ("korvix_report_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was cut short may have left files behind; tests that expect a file to be
        // absent need an empty directory.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The default cartridge code is one of the two for which the fixed seeds apply; tests of
        // the other case set their own code.
        rom.title = "GEX 64";
        rom.cart_code = "NX2E";
        rom.entry_point = 0x80000400;
        rom.bytes.assign(4096, 0);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes the page without hooks or emission figures and returns what was stored. It uses
    // EXPECT, since a fatal ASSERT cannot be used in a function that returns a value; after a
    // failed write the caller still gets whatever the file holds, perhaps nothing.
    std::string render() {
        const fs::path path = dir / "n64_analysis_report.html";
        EXPECT_TRUE(log.write_html_report(path, rom, map));
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // Written in text mode: Windows stores each line break as \r\n.
        std::string clean;
        for (char c : text.str())
            if (c != '\r') clean.push_back(c);
        return clean;
    }

    // Function i starts at 0x80000400 + i * 0x40 and is 0x20 bytes long, so func_2 runs from
    // 0x80000480 to 0x800004A0. The loop tests i before lowering it, so the unsigned counter stops
    // cleanly at 0 and a count of 0 adds nothing.
    void add_functions(uint32_t count) {
        // Inserted from the top down: the report must still list the lowest addresses first.
        for (uint32_t i = count; i-- > 0;) {
            FunctionInfo f;
            f.start = 0x80000400 + i * 0x40;
            f.end = f.start + 0x20;
            f.name = "func_" + std::to_string(i);
            map.functions[f.start] = f;
        }
    }

    // Counts occurrences that do not overlap. The piece must not be empty: the search would then
    // find the same place again and again and never end.
    static size_t count_of(const std::string& text, const std::string& piece) {
        size_t n = 0;
        for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
        return n;
    }

    fs::path dir;
    RomImage rom;
    FunctionMap map;
    FaultLog log;
};

// Pins down the page character by character, with input chosen for its edges: markup in the title
// and cartridge code, functions inserted out of order, an unknown severity and an offset wider
// than 32 bits.
TEST_F(ReportTest, WholePageForSmallRun) {
    rom.title = "<b>Gex</b> & 'Co' \"64\"";
    rom.cart_code = "N<&E";
    rom.entry_point = 0x80000400;
    // One byte over 12 MiB, which still has to read 12.00 MiB.
    rom.bytes.assign((size_t{12} << 20) + 1, 0);
    map.instructions_decoded = 77;
    FunctionInfo a;
    a.start = 0x80000400;
    a.end = 0x80000460;
    a.name = "func_80000400";
    a.is_leaf = false;
    a.frame_size = -24;
    // The Calls column shows how many callees there are. 0x80000600 has no function in the map and
    // is counted all the same, giving 2.
    a.callees = {0x80000500, 0x80000600};
    FunctionInfo b;
    b.start = 0x80000500;
    b.end = 0x80000508;
    b.name = "osSendMesg_80000500";
    b.frame_size = 32;
    // The higher address goes in first; the expected rows are in address order.
    map.functions[b.start] = b;
    map.functions[a.start] = a;
    log.add(Severity::Warning, "CIC_BOOT", 0x80000400, 0x40, 0, "Unknown IPL3 CIC bootcode checksum.");
    log.add(Severity::Fault, "INVALID_OPCODE", 0x80000410, 0x1010, 0xFC000000, "Unrecognized MIPS III instruction inside func_80000400");
    // Offsets are padded to six digits but not cut, so this one appears as 0x123456789. An empty
    // detail text still gets its cell, and the category has no note, so it is absent from the
    // table of meanings.
    log.add(Severity::Critical, "X", 0, 0x123456789, 0xDEADBEEF, "");
    // A severity outside the enum is expected to show as Critical and to count as a fault. With
    // the Fault and the Critical entry above that makes 3 faults beside 1 warning, the "3 / 1"
    // card.
    log.add(static_cast<Severity>(9), "Y", 1, 0, 0, "odd");
    log.add(Severity::Info, "CPP_EMIT", 0x80000400, 0x1000, 0, "Emitted 2 C++20 functions (1 libultra hooks, 9 instructions).");

    const std::string expected =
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
        "</style></head><body>"
        "<h1>Tessaro Report: &lt;b&gt;Gex&lt;/b&gt; &amp; &#39;Co&#39; &quot;64&quot; (N&lt;&amp;E)</h1>\n"
        "<div class='grid'>"
        "<div class='card'><div class='label'>Entry Point</div><div class='val'>0x80000400</div></div>"
        "<div class='card'><div class='label'>ROM Size</div><div class='val'>12.00 MiB</div></div>"
        "<div class='card'><div class='label'>Functions</div><div class='val'>2</div></div>"
        "<div class='card'><div class='label'>Instructions Decoded</div><div class='val'>77</div></div>"
        "<div class='card'><div class='label'>Faults / Warnings</div><div class='val'>3 / 1</div></div>"
        "</div>"
        "<p>Fixed extra seeds: not applied. The 13 function starts known from NX2E and NX3E point into other ROMs' "
        "data; the functions of this ROM (N&lt;&amp;E) were found from its entry point, its stack prologues and the "
        "calls, jumps and code pointers in their code.</p>"
        "<p>Instructions Decoded counts every word the walks of discovery decoded: a word that several overlapping "
        "functions share counts once for each.</p>"
        "<h2>Fault & Analysis Log</h2><table><tr><th>Severity</th><th>Category</th><th>VAddr</th><th>ROM Off</th>"
        "<th>Word</th><th>Details</th></tr>"
        "<tr><td class='sev-Warning'>Warning</td><td>CIC_BOOT</td><td>0x80000400</td><td>0x000040</td><td>0x00000000</td>"
        "<td>Unknown IPL3 CIC bootcode checksum.</td></tr>\n"
        "<tr><td class='sev-Fault'>Fault</td><td>INVALID_OPCODE</td><td>0x80000410</td><td>0x001010</td><td>0xfc000000</td>"
        "<td>Unrecognized MIPS III instruction inside func_80000400</td></tr>\n"
        "<tr><td class='sev-Critical'>Critical</td><td>X</td><td>0x00000000</td><td>0x123456789</td><td>0xdeadbeef</td>"
        "<td></td></tr>\n"
        "<tr><td class='sev-Critical'>Critical</td><td>Y</td><td>0x00000001</td><td>0x000000</td><td>0x00000000</td>"
        "<td>odd</td></tr>\n"
        "<tr><td class='sev-Info'>Info</td><td>CPP_EMIT</td><td>0x80000400</td><td>0x001000</td><td>0x00000000</td>"
        "<td>Emitted 2 C++20 functions (1 libultra hooks, 9 instructions).</td></tr>\n"
        "</table><h2>What the Log Entries Mean</h2><table><tr><th>Category</th><th>Entries</th><th>Meaning</th></tr>"
        "<tr><td>CIC_BOOT</td><td>1</td><td>" +
        std::string(note("CIC_BOOT")) +
        "</td></tr>\n"
        "<tr><td>INVALID_OPCODE</td><td>1</td><td>" +
        std::string(note("INVALID_OPCODE")) +
        "</td></tr>\n"
        "<tr><td>CPP_EMIT</td><td>1</td><td>" +
        std::string(note("CPP_EMIT")) +
        "</td></tr>\n"
        "</table><h2>Discovered Functions (Top 100)</h2><table><tr><th>Name</th><th>Start</th><th>End</th><th>Frame</th>"
        "<th>Leaf</th><th>Calls</th></tr>"
        "<tr><td>func_80000400</td><td>0x80000400</td><td>0x80000460</td><td>-24</td><td>No</td><td>2</td></tr>\n"
        "<tr><td>osSendMesg_80000500</td><td>0x80000500</td><td>0x80000508</td><td>32</td><td>Yes</td><td>0</td></tr>\n"
        "</table></body></html>";
    // The segment map sits between the cards and the log table; the rest of the page is unchanged.
    std::string page = render();
    // The segment map is cut out before the comparison, because the expected text does not contain
    // it. Both searches include the neighbouring markup, so they also check that the map sits
    // between the paragraph and the log heading.
    const size_t map_at = page.find("</p><h2>Boot Segment Map</h2><svg ");
    ASSERT_NE(map_at, std::string::npos);
    const size_t map_end = page.find("</svg>\n<h2>Fault & Analysis Log</h2>", map_at);
    ASSERT_NE(map_end, std::string::npos);
    // The 4 keeps the closing </p> and the 7 takes in </svg> with its line break, so what remains
    // joins up exactly as in the expected text.
    page.erase(map_at + 4, map_end + 7 - (map_at + 4));
    EXPECT_EQ(page, expected);
}

// The page above stays as it is; a last table says for each hooked function that its code is kept.
TEST_F(ReportTest, HookedFunctionsListTheirLiftedBodies) {
    add_functions(2);
    FunctionInfo hooked;
    hooked.start = 0x80055000;
    hooked.end = 0x80055040;
    hooked.name = "osSetEventMesg_80055000";
    map.functions[hooked.start] = hooked;
    // The same fixture rendered without hooks is the baseline, so whatever differs in the second
    // page comes from the hooks.
    const std::string without = render();
    const std::vector<LibultraMatch> hooks = {
        {0x80055000, "osSetEventMesg", "Indexes __osEventStateTab by event << 3"},
        {0x80077000, "osSendMesg", "not in the map: no row"},
    };
    const fs::path path = dir / "hooks.html";
    ASSERT_TRUE(log.write_html_report(path, rom, map, hooks));
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string with;
    for (char c : text.str())
        if (c != '\r') with.push_back(c);

    // The hooks section is expected just before this tail. It starts with its own </table>, which
    // closes the function table, and the tail then closes the hooks table instead.
    const std::string tail = "</table></body></html>";
    ASSERT_TRUE(without.ends_with(tail));
    const std::string head = without.substr(0, without.size() - tail.size());
    // Full equality shows two things at once: the page before the section is unchanged, and the
    // hook whose address is not in the map adds no row. The description's << must arrive escaped.
    EXPECT_EQ(with, head +
                        "</table><h2>libultra Hooks</h2><p>Calls of these functions go through the runtime's libultra "
                        "hook. Their code is kept as a lifted body, which runs unless a handler is registered for "
                        "the name.</p><table><tr><th>Name</th><th>Start</th><th>libultra</th><th>Signature</th>"
                        "<th>Lifted Body</th></tr>"
                        "<tr><td>osSetEventMesg_80055000</td><td>0x80055000</td><td>osSetEventMesg</td>"
                        "<td>Indexes __osEventStateTab by event &lt;&lt; 3</td>"
                        "<td>kept as osSetEventMesg_80055000_body</td></tr>\n" +
                        tail);
}

// Cut, never rounded up: a ROM a byte short of 1 MiB is not shown as 1.00 MiB.
TEST_F(ReportTest, RomSizeWithDecimalsOrInKibibytes) {
    // MiB get two decimals, KiB one, and smaller sizes are plain bytes. 5328 / 1024 is 5.203,
    // shown as 5.2; 1048575 / 1024 is 1023.999, shown as 1023.9. The > and < around each text tie
    // it to the whole cell, so a longer number ending the same way cannot match.
    const struct {
        size_t bytes;
        const char* shown;
    } cases[] = {
        {size_t{12} << 20, ">12.00 MiB<"},
        {(size_t{12} << 20) + 1, ">12.00 MiB<"},
        {(size_t{12} << 20) + (size_t{1} << 19), ">12.50 MiB<"},
        {(size_t{1} << 20) - 1, ">1023.9 KiB<"},
        {5328, ">5.2 KiB<"},  // the sample ROM
        {4096, ">4.0 KiB<"},
        {1023, ">1023 bytes<"},
        {size_t{32} << 20, ">32.00 MiB<"},
    };
    for (const auto& c : cases) {
        rom.bytes.assign(c.bytes, 0);
        EXPECT_NE(render().find(c.shown), std::string::npos) << c.bytes;
    }
}

// The cards name both instruction counts and show the unhandled ops when the run emitted a
// project; the line under them says whether the fixed seeds were walked.
TEST_F(ReportTest, EmissionCardsAndTheSeedsLine) {
    map.boot_start = 0x80000400;
    map.boot_end = 0x80040400;  // holds every seed but 0x800611DC
    const fs::path path = dir / "emitted.html";
    // An empty hook list with emission figures, so the two extra cards are tested apart from the
    // hooks section.
    ASSERT_TRUE(log.write_html_report(path, rom, map, {}, ReportEmission{1234, 56}));
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Line breaks are left as stored here, which is fine because no fragment searched for below
    // contains one.
    const std::string page = text.str();
    // One fragment for three neighbouring cards, so their order is checked as well as their
    // values.
    EXPECT_NE(
        page.find("<div class='card'><div class='label'>Instructions Decoded</div><div class='val'>0</div></div>"
                  "<div class='card'><div class='label'>Instructions Emitted</div><div class='val'>1234</div></div>"
                  "<div class='card'><div class='label'>Unhandled Ops</div><div class='val'>56</div></div>"),
        std::string::npos);
    EXPECT_NE(page.find("Instructions Emitted (korvix_cli's figure) counts"), std::string::npos);
    // The fixture's cartridge is NX2E.
    EXPECT_NE(page.find("<p>Fixed extra seeds: applied (NX2E is one of NX2E, NX3E): the 13 function starts known "
                        "from those games were walked, 12 of them inside this boot segment.</p>"),
              std::string::npos);
    // The explicit length keeps the two zero bytes, which a plain literal would lose. The page
    // must show only AB, and since that code is not one of the two listed, the other seeds
    // sentence has to appear.
    rom.cart_code = std::string("AB\0\0", 4);
    EXPECT_NE(render().find("functions of this ROM (AB) were found"), std::string::npos);
}

// Each kind the log holds gets its row once, with how often it was recorded; an out-of-segment
// walk at the segment's very end says so.
TEST_F(ReportTest, LogKindsAreExplainedOnce) {
    // The end address is also the address of the first two entries below; the third lies far
    // outside, which gives the expected "2 of 3".
    map.boot_start = 0x80000400;
    map.boot_end = 0x800008D0;
    log.add(Severity::Warning, "OOB_PC", 0x800008D0, 0, 0,
            "Control flow reached outside boot segment in func_80000760");
    // Same severity, category, address, offset and word as the entry before, so the log folds the
    // two into one with a count of 2. The expected 3 is therefore a sum of counts, not a number of
    // entries.
    log.add(Severity::Warning, "OOB_PC", 0x800008D0, 0, 0, "again");
    log.add(Severity::Warning, "OOB_PC", 0x80400000, 0, 0,
            "Control flow reached outside boot segment in func_80000400");
    log.add(Severity::Warning, "UNRESOLVED_JR", 0x80000500, 0x1100, 0x03200008, "Indirect jump");
    log.add(Severity::Info, "SOMETHING_NEW", 0, 0, 0, "no note for this kind");
    const std::string page = render();
    // The appended sentence is escaped as well: its apostrophe is expected as &#39;.
    EXPECT_NE(page.find("<tr><td>OOB_PC</td><td>3</td><td>" + std::string(note("OOB_PC")) +
                        " Here 2 of 3 at the segment&#39;s end (0x800008d0).</td></tr>\n"
                        "<tr><td>UNRESOLVED_JR</td><td>1</td><td>"),
              std::string::npos);
    EXPECT_EQ(count_of(page, "<tr><td>OOB_PC</td>"), 1u);
    // A kind without a note gets no row among the meanings. Rows of the log table open with a
    // class attribute on the first cell, so this search cannot hit the entry's own log row.
    EXPECT_EQ(page.find("<tr><td>SOMETHING_NEW</td>"), std::string::npos);
    for (const LogKindNote& n : kLogKindNotes) EXPECT_FALSE(n.meaning.empty()) << n.category;
}

// The entries of each loop are identical and fold into one, so 2 / 5 also proves that the card
// adds up counts. Info entries added afterwards must leave it as it was.
TEST_F(ReportTest, FaultAndWarningCountsIgnoreInfo) {
    for (int i = 0; i < 2; ++i) log.add(Severity::Fault, "F", 0, 0, 0, "");
    for (int i = 0; i < 5; ++i) log.add(Severity::Warning, "W", 0, 0, 0, "");
    EXPECT_NE(render().find("<div class='val'>2 / 5</div>"), std::string::npos);
    for (int i = 0; i < 4; ++i) log.add(Severity::Info, "I", 0, 0, 0, "");
    EXPECT_NE(render().find("<div class='val'>2 / 5</div>"), std::string::npos);
}

// The same fault met by many walks is one row that says how many more met it; the totals still
// count every record, so they read as they would with one row each.
TEST_F(ReportTest, RepeatedFaultsAreOneRowWithTheirCount) {
    // These three differ only in their text, which is not part of what makes two records the same;
    // the first text is the one kept.
    for (int i = 0; i < 3; ++i)
        log.add(Severity::Fault, "INVALID_OPCODE", 0x80000410, 0x1010, 0xFC000000, format("inside func_{}", i));
    // This and the next two each change one thing, the word, the severity or the category, and
    // each must stay an entry of its own.
    log.add(Severity::Fault, "INVALID_OPCODE", 0x80000410, 0x1010, 0xFC000001, "other word");
    log.add(Severity::Warning, "INVALID_OPCODE", 0x80000410, 0x1010, 0xFC000000, "other severity");
    log.add(Severity::Fault, "OOB_PC", 0x80000410, 0x1010, 0xFC000000, "other category");
    for (int i = 0; i < 2; ++i) log.add(Severity::Warning, "OOB_PC", 0x80001000, 0, 0, format("in func_{}", i));
    // repeat adds one to a record the log already holds and returns true. For an unknown one it
    // returns false and adds nothing, which the size and the last count below confirm.
    EXPECT_TRUE(log.repeat(Severity::Warning, "OOB_PC", 0x80001000, 0, 0));
    EXPECT_FALSE(log.repeat(Severity::Warning, "OOB_PC", 0x80001004, 0, 0));
    // Fatal, because the next lines index into the entries.
    ASSERT_EQ(log.entries.size(), 5u);
    EXPECT_EQ(log.entries[0].count, 3u);
    EXPECT_EQ(log.entries[4].count, 3u);

    // A boot segment, so the map marks the faults at 0x80000410, counted as the totals count them.
    rom.bytes.assign(0x2000, 0);
    map.boot_start = 0x80000400;
    map.boot_end = 0x80001400;
    const std::string page = render();
    // Faults are 3 + 1 for the other word + 1 for the other category, 5 in all; warnings are 1 for
    // the other severity + 3 repeats, 4 in all.
    EXPECT_NE(page.find("<div class='val'>5 / 4</div>"), std::string::npos);
    EXPECT_NE(page.find(">5 faults "), std::string::npos);
    EXPECT_NE(page.find("<td>0xfc000000</td><td>inside func_0 (and 2 more walks)</td></tr>\n"), std::string::npos);
    EXPECT_NE(page.find("<td>0xfc000001</td><td>other word</td></tr>\n"), std::string::npos);
    EXPECT_NE(page.find("<td>other severity</td></tr>\n"), std::string::npos);
    EXPECT_NE(page.find("<td>other category</td></tr>\n"), std::string::npos);
    EXPECT_NE(page.find("<td>in func_0 (and 2 more walks)</td></tr>\n"), std::string::npos);
    // Nine records end up in five rows.
    EXPECT_EQ(count_of(page, "<tr><td class='sev-"), 5u);

    log.entries.clear();
    log.add(Severity::Fault, "F", 1, 0, 0, "a");
    // A second record gives the singular form, "1 more walk".
    log.add(Severity::Fault, "F", 1, 0, 0, "b");
    EXPECT_NE(render().find("<td>a (and 1 more walk)</td>"), std::string::npos);
}

// Covers no functions, fewer than the limit, exactly the limit and more than it.
TEST_F(ReportTest, FunctionRowsStopAtTheHundredLowest) {
    const struct {
        uint32_t functions;
        size_t rows;
    } cases[] = {{0, 0}, {3, 3}, {100, 100}, {250, 100}};
    for (const auto& c : cases) {
        map.functions.clear();
        add_functions(c.functions);
        const std::string page = render();
        // Cut at the heading so that rows of earlier tables are not counted; the header row uses
        // th cells and does not match either.
        const std::string functions_table = page.substr(page.find("Discovered Functions"));
        EXPECT_EQ(count_of(functions_table, "<tr><td>"), c.rows) << c.functions;
        if (c.functions > 0) {
            EXPECT_NE(functions_table.find("<tr><td>func_0</td><td>0x80000400</td>"), std::string::npos);
            EXPECT_NE(functions_table.find(">func_" + std::to_string(c.rows - 1) + "<"), std::string::npos);
            // The first function past the limit must be missing. For 250 functions that is
            // func_100 at 0x80001D00, although it is in the map.
            EXPECT_EQ(functions_table.find(">func_" + std::to_string(c.rows) + "<"), std::string::npos);
        }
    }
}

// With no entries and no functions, each header row is followed directly by the end of its table.
TEST_F(ReportTest, EmptyLogKeepsBothTableHeaders) {
    const std::string page = render();
    EXPECT_NE(page.find("<th>Severity</th><th>Category</th>"), std::string::npos);
    EXPECT_NE(page.find("<th>Name</th><th>Start</th>"), std::string::npos);
    EXPECT_NE(page.find("<th>Details</th></tr></table>"), std::string::npos);
    EXPECT_NE(page.find("<th>Calls</th></tr></table></body></html>"), std::string::npos);
}

// The writer is not expected to create missing directories: it has to report false and leave
// nothing behind.
TEST_F(ReportTest, UnwritableLocationGivesFalseAndNoFile) {
    const fs::path missing = dir / "no_such_dir" / "n64_analysis_report.html";
    EXPECT_FALSE(log.write_html_report(missing, rom, map));
    EXPECT_FALSE(fs::exists(missing));
    // A directory standing where the file should go cannot be opened either.
    const fs::path blocked = dir / "blocked.html";
    fs::create_directories(blocked);
    EXPECT_FALSE(log.write_html_report(blocked, rom, map));
}

TEST_F(ReportTest, ExistingReportIsReplaced) {
    {
        // The inner block closes the old file, and so flushes it, before render opens the same
        // path.
        std::ofstream old(dir / "n64_analysis_report.html");
        old << std::string(100000, 'x');
    }
    const std::string page = render();
    // rfind with position 0 matches only at the very start, so nothing of the old file may stand
    // before the page.
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    // A run of 51 x would be left over from the old content if the file were overwritten without
    // being truncated first.
    EXPECT_EQ(page.find('x' + std::string(50, 'x')), std::string::npos);
}

#ifdef __linux__
// Opening /dev/full succeeds and writing to it fails for lack of space. With buffered output the
// error may surface only when the data is flushed, so the result has to reflect the state after
// writing and not just after opening.
TEST_F(ReportTest, FullDeviceCountsAsFailedReport) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    add_functions(100);
    EXPECT_FALSE(log.write_html_report("/dev/full", rom, map));
}
#endif

}  // namespace
}  // namespace korvix
