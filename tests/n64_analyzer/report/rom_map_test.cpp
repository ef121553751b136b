/*
 * Checks the ROM map SVG by reading it back: the tests fill a FunctionMap and a FaultLog by hand,
 * render them with rom_map_svg, and turn the titled rects into Rect records whose position, size,
 * colour and title can be compared. The geometry test needs no SVG and pins the scale that the
 * pixel numbers in the other tests rest on. Tests that move boot_end do so before rendering, since
 * the scale follows from the segment length. Colours and titles are spelled out literally, so a
 * change to either in the renderer has to be repeated here.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "n64_analyzer/code_analyzer.hpp"
#include "n64_analyzer/fault_logger.hpp"
#include "n64_analyzer/report_rom_map.hpp"
#include "n64_analyzer/rom_loader.hpp"

namespace korvix {
namespace {

// One <rect> of the map with a title, and the fill of the group it sits in.
struct Rect {
    unsigned x = 0, y = 0, width = 0, height = 0;
    std::string fill;
    std::string title;
};

// Searches onward from `at`, and strtoul stops at the closing quote, so x="40" gives 40. The
// search is not confined to one tag, so the attribute must be present in the tag that starts at
// `at`.
unsigned attribute(const std::string& text, size_t at, const std::string& name) {
    const size_t p = text.find(name + "=\"", at);
    return static_cast<unsigned>(std::strtoul(text.c_str() + p + name.size() + 2, nullptr, 10));
}

// Only the titled rects: the grey rows and the legend swatches carry no title.
std::vector<Rect> titled_rects(const std::string& svg) {
    std::vector<Rect> rects;
    std::string fill;
    // Each '<' is visited in turn. The colour comes from the latest group tag that opens with a
    // fill and applies to the rects after it; a closing group tag does not reset it. The 7
    // characters taken fit the #rrggbb form.
    for (size_t at = 0; (at = svg.find('<', at)) != std::string::npos; ++at) {
        if (svg.compare(at, 9, "<g fill=\"") == 0) fill = svg.substr(at + 9, 7);
        if (svg.compare(at, 6, "<rect ") != 0) continue;
        const size_t close = svg.find('>', at);
        // A self-closed rect has no children and so no title. Without this skip, the title search
        // below would pick up the title of a later rect.
        if (svg.compare(close - 1, 1, "/") == 0) continue;
        Rect r;
        r.x = attribute(svg, at, "x");
        r.y = attribute(svg, at, "y");
        r.width = attribute(svg, at, "width");
        r.height = attribute(svg, at, "height");
        r.fill = fill;
        const size_t title = svg.find("<title>", close);
        r.title = svg.substr(title + 7, svg.find("</title>", title) - title - 7);
        rects.push_back(r);
    }
    return rects;
}

// The result points into `rects`, so it is valid only while that vector lives unchanged. The first
// match in drawing order wins; null means no title starts with the prefix.
const Rect* find_title(const std::vector<Rect>& rects, const std::string& prefix) {
    for (const Rect& r : rects)
        if (r.title.rfind(prefix, 0) == 0) return &r;
    return nullptr;
}

// Without a name the function is called after its start address in eight hex digits, such as
// func_80000400, which the expected titles rely on.
FunctionInfo function(uint32_t start, uint32_t end, std::string name = "") {
    FunctionInfo f;
    f.start = start;
    f.end = end;
    f.name = name.empty() ? format("func_{:08X}", start) : std::move(name);
    return f;
}

// The scale stays at 4 bytes per pixel while 8 rows of 1024 pixels suffice. 0x8000 bytes make 8192
// columns, exactly 8 rows; four bytes more need 8 bytes per pixel, and 32772 / 8 rounds up to 4097
// columns in 5 rows. Short segments widen their columns instead: 80 columns get 1024 / 80 = 12
// pixels each, but a single column gets 16, not the full row. In the last case the length wraps
// modulo 2^32 to 0x2000 bytes, or 2048 columns.
TEST(RomMapGeometry, FitsTheSegmentInAtMostEightRows) {
    const struct {
        uint32_t start, end;
        uint32_t bytes_per_pixel, pixels_per_column, columns, rows;
    } cases[] = {
        {0x80000400, 0x80000400, 4, 1, 0, 0},
        {0x80000400, 0x80000404, 4, 16, 1, 1},
        {0x80000400, 0x80000540, 4, 12, 80, 1},  // a small program still fills most of its row
        {0x80000400, 0x80000c00, 4, 2, 512, 1},
        {0x80000400, 0x80001400, 4, 1, 1024, 1},
        {0x80000400, 0x80008400, 4, 1, 8192, 8},
        {0x80000400, 0x80008404, 8, 1, 4097, 5},
        {0x80000400, 0x80100400, 128, 1, 8192, 8},
        {0xFFFFF000, 0x00001000, 4, 1, 2048, 2},  // a segment running past 4 GiB
    };
    for (const auto& c : cases) {
        FunctionMap map;
        map.boot_start = c.start;
        map.boot_end = c.end;
        const RomMapGeometry g = RomMapGeometry::of(map);
        EXPECT_EQ(g.bytes_per_pixel, c.bytes_per_pixel) << std::hex << c.start << " " << c.end;
        EXPECT_EQ(g.pixels_per_column, c.pixels_per_column) << std::hex << c.start << " " << c.end;
        EXPECT_EQ(g.columns, c.columns) << std::hex << c.start << " " << c.end;
        EXPECT_EQ(g.rows, c.rows) << std::hex << c.start << " " << c.end;
    }
}

// GoogleTest builds a fresh fixture for each test, so a test may move boot_end or add log entries
// without affecting the next.
class RomMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        rom.title = "GEX 64";
        rom.cart_code = "NX2E";
        rom.entry_point = 0x80000400;
        map.boot_start = 0x80000400;
        map.boot_end = 0x80001400;  // 4 bytes per pixel, one row of 1024
    }
    // Functions are keyed by start address, so adding a second one with the same start replaces
    // the first.
    void add(const FunctionInfo& f) { map.functions[f.start] = f; }

    RomImage rom;
    FunctionMap map;
    FaultLog log;
};

TEST_F(RomMapTest, SpansHooksAndFaultMarksLieAtTheirAddresses) {
    add(function(0x80000400, 0x80000460));
    add(function(0x80000500, 0x80000508, "osSendMesg_80000500"));
    add(function(0x80000600, 0x80000604, "osSendMesg_80000500"));  // a rule's name, but not its own address
    add(function(0x80001300, 0x80001500));                         // runs past the segment: clipped
    add(function(0x80002000, 0x80002040));                         // outside: not drawn
    log.add(Severity::Warning, "CIC_BOOT", 0x80000400, 0x40, 0, "Unknown IPL3 CIC bootcode checksum.");
    log.add(Severity::Fault, "INVALID_OPCODE", 0x80000410, 0x1010, 0xFC000000, "Unrecognized MIPS III instruction");
    log.add(Severity::Warning, "UNRESOLVED_JR", 0x80000440, 0x1040, 0x03200008, "Indirect jump jr $t9");
    log.add(Severity::Warning, "OOB_PC", 0x90000000, 0, 0, "Control flow reached outside boot segment");
    log.add(Severity::Info, "ANALYSIS_DONE", 0x80000400, 0x1000, 0, "done");

    const std::vector<Rect> rects = titled_rects(rom_map_svg(rom, map, log.entries));
    // Three plain spans, one hook and two marks. The CIC_BOOT warning and the Info entry get no
    // mark although their address lies in the segment; OOB_PC lies outside it.
    ASSERT_EQ(rects.size(), 6u);
    // Here x is the offset from boot_start divided by 4, without the gutter. The clipped function
    // keeps its full range in the title, but its width stops at boot_end: 0x100 / 4 = 64. Hooks
    // and marks are tall, plain spans are not.
    const struct {
        const char* title;
        unsigned x, width;
        const char* fill;
        bool tall;
    } expected[] = {
        {"func_80000400 0x80000400–0x80000460", 0, 24, "#3b82f6", false},
        {"osSendMesg_80000500 0x80000600–0x80000604", 0x200 / 4, 1, "#1d4ed8", false},
        {"func_80001300 0x80001300–0x80001500", 0xF00 / 4, 64, "#3b82f6", false},
        {"osSendMesg_80000500 (libultra hook) 0x80000500–0x80000508", 0x100 / 4, 2, "#22c55e", true},
        {"Warning UNRESOLVED_JR at 0x80000440: Indirect jump jr $t9", 0x40 / 4, 2, "#facc15", true},
        {"Fault INVALID_OPCODE at 0x80000410: Unrecognized MIPS III instruction", 0x10 / 4, 2, "#f87171", true},
    };
    for (const auto& e : expected) {
        const Rect* r = find_title(rects, e.title);
        ASSERT_NE(r, nullptr) << e.title;
        // The lookup matches only a prefix, so this comparison is what catches extra text at the
        // end of a title.
        EXPECT_EQ(r->title, e.title);
        EXPECT_EQ(r->x, kRomMapGutter + e.x) << e.title;
        EXPECT_EQ(r->width, e.width) << e.title;
        EXPECT_EQ(r->fill, e.fill) << e.title;
        EXPECT_EQ(r->height, e.tall ? kRomMapRowPitch - 2 : kRomMapBarHeight) << e.title;
    }
}

// The function covers columns 1020 to 1029. Columns 1020 to 1023 fill the last 4 pixels of the
// first row, and the other 6 start again at the gutter one row pitch lower, under the same title.
TEST_F(RomMapTest, SpanCrossingARowContinuesOnTheNext) {
    map.boot_end = 0x80000400 + 3 * 1024 * 4;
    add(function(0x80000400 + 1020 * 4, 0x80000400 + 1030 * 4));
    const std::vector<Rect> rects = titled_rects(rom_map_svg(rom, map, log.entries));
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].x, kRomMapGutter + 1020);
    EXPECT_EQ(rects[0].width, 4u);
    EXPECT_EQ(rects[1].x, kRomMapGutter);
    EXPECT_EQ(rects[1].width, 6u);
    EXPECT_EQ(rects[1].y, rects[0].y + kRomMapRowPitch);
    EXPECT_EQ(rects[0].title, rects[1].title);
}

// The function starts 0x20 bytes in, at column 8, and its 0x54 bytes cover 21 columns. The fault
// at 0x100 bytes is in column 64, and its mark is one full column wide.
TEST_F(RomMapTest, ShortSegmentWidensItsColumns) {
    map.boot_end = 0x80000540;  // 80 words, 12 pixels each
    add(function(0x80000420, 0x80000474));
    log.add(Severity::Fault, "INVALID_OPCODE", 0x80000500, 0x1100, 0, "x");
    const std::vector<Rect> rects = titled_rects(rom_map_svg(rom, map, log.entries));
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].x, kRomMapGutter + 8 * 12);
    EXPECT_EQ(rects[0].width, 21u * 12);
    EXPECT_EQ(rects[1].x, kRomMapGutter + 64 * 12);
    EXPECT_EQ(rects[1].width, 12u);
}

TEST_F(RomMapTest, TextIsEscaped) {
    rom.title = "<script>x</script>";
    rom.cart_code = "N&'\"";
    add(function(0x80000400, 0x80000410, "<b>odd & 'name'</b>"));
    log.add(Severity::Fault, "<i>", 0x80000404, 0x1004, 0, "a <b>bold</b> & \"quoted\" detail");
    const std::string svg = rom_map_svg(rom, map, log.entries);
    // Absence alone would also hold if the text were dropped, so the checks below look for the
    // escaped form as well.
    for (const char* raw : {"<script>", "<b>", "<i>", "'name'", "\"quoted\""})
        EXPECT_EQ(svg.find(raw), std::string::npos) << raw;
    EXPECT_NE(svg.find("Boot segment of &lt;script&gt;x&lt;/script&gt; (N&amp;&#39;&quot;)"), std::string::npos);
    EXPECT_NE(svg.find("&lt;b&gt;odd &amp; &#39;name&#39;&lt;/b&gt; 0x80000400"), std::string::npos);
    EXPECT_NE(svg.find("Fault &lt;i&gt; at 0x80000404: a &lt;b&gt;bold&lt;/b&gt; &amp; &quot;quoted&quot; detail"),
              std::string::npos);
}

// With no bytes in the segment, the function and the fault both lie outside it and must not be
// drawn, yet the document has to stay complete from its opening tag to the final newline.
TEST_F(RomMapTest, EmptySegmentStillDrawsTheLegend) {
    map.boot_end = map.boot_start;
    add(function(0x80000400, 0x80000410));
    log.add(Severity::Fault, "INVALID_OPCODE", 0x80000400, 0x1000, 0, "x");
    const std::string svg = rom_map_svg(rom, map, log.entries);
    EXPECT_TRUE(titled_rects(svg).empty());
    EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
    EXPECT_NE(svg.find(">Not discovered<"), std::string::npos);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

// 20,000 functions in a 1 MiB segment: functions smaller than a pixel merge per column, each merged span
// says how many functions it holds, and every function is counted exactly once.
TEST_F(RomMapTest, ManyFunctionsMergeBelowAPixel) {
    map.boot_end = map.boot_start + kBootSegmentLimit;
    const uint32_t lengths[] = {8, 40, 24, 64, 16, 48, 32, 56, 12, 28};
    uint32_t at = map.boot_start;
    size_t wide = 0;
    for (uint32_t i = 0; i < 20000; ++i) {
        const uint32_t length = i % 97 == 0 ? 0x600 : lengths[i % 10];
        add(function(at, at + length, i % 1000 == 1 ? format("osRecvMesg_{:08X}", at) : ""));
        // Counts functions longer than one pixel of 128 bytes. The table above stops at 64, so
        // these are just the 0x600 ones, 12 pixels' worth of bytes each.
        wide += length > 128;
        at += length;
    }
    // A function past the segment end would be clipped or left out, and the total of 20000 below
    // would no longer hold.
    ASSERT_LE(at - map.boot_start, kBootSegmentLimit);
    // Offsets 8 and 12 both fall in the first 128-byte column, so the two faults share one mark
    // that names the first.
    log.add(Severity::Fault, "INVALID_OPCODE", map.boot_start + 8, 0x1008, 0, "first");
    log.add(Severity::Fault, "INVALID_OPCODE", map.boot_start + 12, 0x100C, 0, "second");

    const RomMapGeometry g = RomMapGeometry::of(map);
    ASSERT_EQ(g.bytes_per_pixel, 128u);
    const std::vector<Rect> rects = titled_rects(rom_map_svg(rom, map, log.entries));
    size_t spans = 0;
    std::map<std::string, size_t> merged;  // a span cut at a row end repeats its title
    std::set<std::string> singles, hooks;
    for (const Rect& r : rects) {
        if (r.fill == "#f87171") {
            EXPECT_EQ(r.title, "2 faults 0x80000408–0x8000040c; first: INVALID_OPCODE at 0x80000408: first");
            continue;
        }
        ++spans;
        if (r.fill == "#a78bfa") {
            // stoul reads the number that opens the title and stops at the space after it.
            const size_t count = std::stoul(r.title);
            EXPECT_GE(count, 2u) << r.title;
            EXPECT_NE(r.title.find(" functions 0x"), std::string::npos) << r.title;
            EXPECT_LE(r.width, 2u);  // the last function may end in the next column
            merged[r.title] = count;

        } else {
            (r.fill == "#22c55e" ? hooks : singles).insert(r.title);
        }
    }
    // Titles carry address ranges, so distinct spans have distinct titles, and a span cut in two
    // by a row end is counted once. Hooks are tallied apart: the indexes 1, 1001 and so on up to
    // 19001 give 20.
    size_t merged_functions = 0;
    for (const auto& [title, count] : merged) merged_functions += count;
    EXPECT_EQ(merged_functions + singles.size() + hooks.size(), 20000u);
    EXPECT_EQ(hooks.size(), 20u);
    EXPECT_GT(merged.size(), 1000u);
    // At most one merged span per column, plus the functions a pixel or wider and their row breaks.
    EXPECT_LE(spans, g.columns + wide + hooks.size() + g.rows);
    EXPECT_LT(spans, 20000u / 2);
}

}  // namespace
}  // namespace korvix
