#pragma once
// The analysis report's map of the boot segment: one inline SVG (no script, no outside file) with
// the discovered functions as coloured spans along the segment, undiscovered bytes grey, libultra
// hooks and logged faults marked, a legend, and a <title> per span for hovering.
// Header-only because the generated game build compiles the analyzer's seven sources by name.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "korvix/format.hpp"
#include "n64_analyzer/code_analyzer.hpp"
#include "n64_analyzer/fault_logger.hpp"
#include "n64_analyzer/libultra_detector.hpp"
#include "n64_analyzer/rom_loader.hpp"

namespace korvix {

// For text from the ROM file (title, cartridge code): ampersand, less-than, greater-than, double
// quote and apostrophe become character references.
inline std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

inline constexpr uint32_t kRomMapRowPixels = 1024;
inline constexpr uint32_t kRomMapMaxColumnPixels = 16;  // how far a short segment is widened
inline constexpr uint32_t kRomMapMaxRows = 8;           // caps the spans a huge segment can produce
inline constexpr uint32_t kRomMapGutter = 92;           // left margin for the row addresses
inline constexpr uint32_t kRomMapRowPitch = 24;
inline constexpr uint32_t kRomMapBarTop = 5;
inline constexpr uint32_t kRomMapBarHeight = 14;
inline constexpr uint32_t kRomMapLegendHeight = 44;

// Where the map's pixels lie: the segment is cut into columns of a power-of-two byte count (at
// least one word) so that it fits in kRomMapMaxRows rows of one-pixel columns; a segment shorter
// than one row gets wider columns instead, so that a small program still fills the row.
struct RomMapGeometry {
    uint32_t start = 0;
    uint32_t size = 0;
    uint32_t bytes_per_pixel = 4;  // bytes per column
    uint32_t pixels_per_column = 1;
    uint32_t columns = 0;
    uint32_t rows = 0;

    static RomMapGeometry of(const FunctionMap& analysis) {
        RomMapGeometry g;
        g.start = analysis.boot_start;
        // Modular difference: a segment ending past 4 GiB has a wrapped boot_end.
        g.size = analysis.boot_end - analysis.boot_start;
        const uint64_t limit = uint64_t{kRomMapRowPixels} * kRomMapMaxRows;
        while ((uint64_t{g.size} + g.bytes_per_pixel - 1) / g.bytes_per_pixel > limit) g.bytes_per_pixel *= 2;
        g.columns = static_cast<uint32_t>((uint64_t{g.size} + g.bytes_per_pixel - 1) / g.bytes_per_pixel);
        g.rows = (g.columns + kRomMapRowPixels - 1) / kRomMapRowPixels;
        if (g.columns > 0) g.pixels_per_column = std::clamp(kRomMapRowPixels / g.columns, 1u, kRomMapMaxColumnPixels);
        return g;
    }

    bool contains(uint32_t vaddr) const { return static_cast<uint32_t>(vaddr - start) < size; }
    uint32_t column(uint32_t vaddr) const { return static_cast<uint32_t>(vaddr - start) / bytes_per_pixel; }
    // Last column of [vaddr, end), clipped to the segment; an empty range keeps its first column.
    uint32_t last_column(uint32_t vaddr, uint32_t end) const {
        const uint64_t from = static_cast<uint32_t>(vaddr - start);
        const uint32_t bytes = end - vaddr;  // modular, as the segment itself
        const uint64_t length = bytes > 0 ? bytes : 1;
        return static_cast<uint32_t>((std::min<uint64_t>(from + length, size) - 1) / bytes_per_pixel);
    }
    uint32_t column_address(uint32_t column) const { return start + column * bytes_per_pixel; }
};

// A function the libultra detector renamed: its name is a rule's name and its start address.
inline bool is_libultra_hook(const FunctionInfo& function) {
    for (const LibultraRule& rule : kLibultraRules) {
        const std::string_view name = function.name;
        if (name.size() == rule.name.size() + 9 && name.substr(0, rule.name.size()) == rule.name &&
            name.substr(rule.name.size()) == format("_{:08X}", function.start))
            return true;
    }
    return false;
}

namespace rom_map_detail {

enum class Layer : uint8_t { FunctionA, FunctionB, Merged, Libultra, Warning, Fault };

struct LayerStyle {
    std::string_view fill;
    std::string_view legend;  // empty: shares the previous layer's legend entry
    bool tall;                // drawn over the whole row pitch, not only the bar
};

// Drawn in this order, later layers on top; the legend lists them in the same order.
inline constexpr std::array<LayerStyle, 6> kLayers = {{
    {"#3b82f6", "Function", false},
    {"#1d4ed8", "", false},
    {"#a78bfa", "Several functions in one pixel", false},
    {"#22c55e", "libultra hook", true},
    {"#facc15", "Warning", true},
    {"#f87171", "Fault", true},
}};
inline constexpr std::string_view kUndiscoveredFill = "#475569";

struct Span {
    uint32_t first = 0;  // columns, inclusive
    uint32_t last = 0;
    std::string title;
};

// Functions smaller than a pixel that start in the same column become one span counting them.
struct Pending {
    uint32_t column = 0;
    uint32_t start = 0;
    uint32_t end = 0;
    size_t count = 0;
    std::string name;
};

// Faults logged against words of the segment, one mark per column and kind.
struct Marks {
    size_t count = 0;
    uint32_t low = 0;
    uint32_t high = 0;
    const FaultEntry* first = nullptr;
};

// "start–end" with an en dash, spelled as its UTF-8 bytes so no compiler's source charset matters.
inline std::string range_text(uint32_t start, uint32_t end) {
    return format("{:#010x}\xE2\x80\x93{:#010x}", start, end);
}

inline void put_rect(std::string& out, const RomMapGeometry& g, const Span& span, bool tall) {
    const std::string title = escape_html(span.title);
    // A span crossing a row end continues at the start of the next row.
    for (uint32_t at = span.first; at <= span.last;) {
        const uint32_t row = at / kRomMapRowPixels;
        const uint32_t stop = std::min(span.last, row * kRomMapRowPixels + kRomMapRowPixels - 1);
        const uint32_t top = row * kRomMapRowPitch + (tall ? 1 : kRomMapBarTop);
        const uint32_t height = tall ? kRomMapRowPitch - 2 : kRomMapBarHeight;
        format_to(out, "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\"><title>{}</title></rect>\n",
                  kRomMapGutter + at % kRomMapRowPixels * g.pixels_per_column, top,
                  (stop - at + 1) * g.pixels_per_column, height, title);
        at = stop + 1;
    }
}

}  // namespace rom_map_detail

// The whole <svg> element and a line break. Function names, fault texts and the ROM's title are escaped.
inline std::string rom_map_svg(const RomImage& rom, const FunctionMap& analysis,
                               const std::vector<FaultEntry>& entries) {
    using namespace rom_map_detail;
    const RomMapGeometry g = RomMapGeometry::of(analysis);
    std::array<std::vector<Span>, kLayers.size()> layers;
    auto layer = [&layers](Layer which) -> std::vector<Span>& { return layers[static_cast<size_t>(which)]; };

    bool shade = false;
    auto add_function = [&](uint32_t first, uint32_t last, std::string title) {
        layer(shade ? Layer::FunctionB : Layer::FunctionA).push_back(Span{first, last, std::move(title)});
        shade = !shade;
    };
    Pending pending;
    auto flush = [&] {
        const uint32_t last = g.last_column(pending.start, pending.end);
        if (pending.count == 1) {
            add_function(pending.column, last, format("{} {}", pending.name, range_text(pending.start, pending.end)));
        } else if (pending.count > 1) {
            std::string title = format("{} functions {}", pending.count, range_text(pending.start, pending.end));
            layer(Layer::Merged).push_back(Span{pending.column, last, std::move(title)});
        }
        pending.count = 0;
    };
    for (const auto& [start, function] : analysis.functions) {
        if (!g.contains(start)) continue;
        const uint32_t first = g.column(start);
        const uint32_t last = g.last_column(start, function.end);
        if (is_libultra_hook(function)) {
            std::string title = format("{} (libultra hook) {}", function.name, range_text(start, function.end));
            layer(Layer::Libultra).push_back(Span{first, last, std::move(title)});
        } else if (static_cast<uint32_t>(function.end - start) < g.bytes_per_pixel) {
            // Functions smaller than a pixel group by the column they start in; those columns only
            // grow in address order, so one pending group suffices.
            if (pending.count > 0 && pending.column != first) flush();
            if (pending.count == 0) pending = Pending{first, start, function.end, 0, function.name};
            pending.end = std::max(pending.end, function.end);
            ++pending.count;
        } else {
            add_function(first, last, format("{} {}", function.name, range_text(start, function.end)));
        }
    }
    flush();

    // Entries about a word of code carry that word's ROM offset; the others (the CIC warning
    // names the entry point but concerns the header's boot code) are not places on the map.
    std::map<uint32_t, Marks> warnings;
    std::map<uint32_t, Marks> faults;
    for (const FaultEntry& entry : entries) {
        if (entry.severity == Severity::Info || !g.contains(entry.vaddr)) continue;
        if (entry.rom_offset != uint64_t{static_cast<uint32_t>(entry.vaddr - g.start)} + kBootCodeOffset) continue;
        Marks& marks = (entry.severity == Severity::Warning ? warnings : faults)[g.column(entry.vaddr)];
        if (marks.count == 0) {
            marks.first = &entry;
            marks.low = marks.high = entry.vaddr;
        }
        marks.count += entry.count;  // repeats count as the totals above the map count them
        marks.low = std::min(marks.low, entry.vaddr);
        marks.high = std::max(marks.high, entry.vaddr);
    }
    auto add_marks = [&](const std::map<uint32_t, Marks>& marks, Layer which, std::string_view plural) {
        for (const auto& [column, m] : marks) {
            const FaultEntry& e = *m.first;
            std::string title;
            if (m.count == 1)
                title = format("{} {} at {:#010x}: {}", severity_name(e.severity), e.category, e.vaddr, e.details);
            else
                title = format("{} {} {}; first: {} at {:#010x}: {}", m.count, plural, range_text(m.low, m.high),
                               e.category, e.vaddr, e.details);
            // At least two pixels wide so a single mark stays visible over the spans.
            const uint32_t last = g.pixels_per_column > 1 ? column : std::min(column + 1, g.columns - 1);
            layer(which).push_back(Span{column, last, std::move(title)});
        }
    };
    add_marks(warnings, Layer::Warning, "warnings");
    add_marks(faults, Layer::Fault, "faults");

    const uint32_t width = kRomMapGutter + kRomMapRowPixels + 8;
    const uint32_t legend_top = g.rows * kRomMapRowPitch + 8;
    const uint32_t height = legend_top + kRomMapLegendHeight;
    std::string out;
    out.reserve(4096 + 96 * (layers[0].size() + layers[1].size() + layers[2].size()));
    format_to(out,
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\" "
              "style=\"max-width:100%;height:auto;background:#1e293b;border:1px solid #334155;border-radius:8px\" "
              "font-family=\"Consolas,monospace\" font-size=\"11\">\n",
              width, height);
    format_to(out, "<title>Boot segment of {} ({}): {}, {} bytes</title>\n",
              escape_html(printable_header_text(rom.title)), escape_html(printable_header_text(rom.cart_code)),
              range_text(g.start, g.start + g.size), g.size);
    format_to(out, "<g fill=\"#94a3b8\" text-anchor=\"end\">");
    for (uint32_t row = 0; row < g.rows; ++row)
        format_to(out, "<text x=\"{}\" y=\"{}\">{:#010x}</text>", kRomMapGutter - 6,
                  row * kRomMapRowPitch + kRomMapBarTop + 11, g.column_address(row * kRomMapRowPixels));
    format_to(out, "</g>\n<g fill=\"{}\">", kUndiscoveredFill);
    for (uint32_t row = 0; row < g.rows; ++row) {
        const uint32_t pixels = std::min(kRomMapRowPixels, g.columns - row * kRomMapRowPixels) * g.pixels_per_column;
        format_to(out, "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\"/>", kRomMapGutter,
                  row * kRomMapRowPitch + kRomMapBarTop, pixels, kRomMapBarHeight);
    }
    out += "</g>\n";
    for (size_t i = 0; i < kLayers.size(); ++i) {
        if (layers[i].empty()) continue;
        format_to(out, "<g fill=\"{}\">\n", kLayers[i].fill);
        for (const Span& span : layers[i]) put_rect(out, g, span, kLayers[i].tall);
        out += "</g>\n";
    }

    // Legend: a swatch and a label per layer, then the scale.
    format_to(out, "<g fill=\"#e2e8f0\">");
    uint32_t x = kRomMapGutter;
    auto legend_item = [&](std::string_view fill, std::string_view label) {
        format_to(out,
                  "<rect x=\"{}\" y=\"{}\" width=\"12\" height=\"12\" fill=\"{}\"/><text x=\"{}\" y=\"{}\">{}</text>",
                  x, legend_top, fill, x + 16, legend_top + 10, label);
        x += 16 + static_cast<uint32_t>(label.size()) * 7 + 18;
    };
    for (const LayerStyle& style : kLayers)
        if (!style.legend.empty()) legend_item(style.fill, style.legend);
    legend_item(kUndiscoveredFill, "Not discovered");
    if (g.pixels_per_column == 1)
        format_to(out, "<text x=\"{}\" y=\"{}\">{} bytes per pixel, {} pixels per row</text></g>\n", kRomMapGutter,
                  legend_top + 32, g.bytes_per_pixel, kRomMapRowPixels);
    else
        format_to(out, "<text x=\"{}\" y=\"{}\">{} bytes per {} pixels</text></g>\n", kRomMapGutter, legend_top + 32,
                  g.bytes_per_pixel, g.pixels_per_column);
    out += "</svg>\n";
    return out;
}

}  // namespace korvix
