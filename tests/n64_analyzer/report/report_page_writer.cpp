// Writes a sample analysis report for the browser check: a title and cartridge code carrying
// markup, faults of every severity, libultra hooks (one listed in the hook table) and more
// functions than the report lists.
// With a function count it writes a large page instead: that many functions packed into a full
// 1 MiB boot segment, most of them smaller than one pixel of the segment map.
#include <cstdio>
#include <cstdlib>

#include "korvix/format.hpp"
#include "n64_analyzer/code_analyzer.hpp"
#include "n64_analyzer/fault_logger.hpp"
#include "n64_analyzer/rom_loader.hpp"

namespace {

korvix::FunctionMap many_functions(uint32_t count) {
    korvix::FunctionMap map;
    map.boot_start = 0x80000400;
    map.boot_end = map.boot_start + korvix::kBootSegmentLimit;
    const uint32_t lengths[] = {8, 40, 24, 64, 16, 48, 32, 56, 12, 28};
    uint32_t at = map.boot_start;
    for (uint32_t i = 0; i < count && at < map.boot_end; ++i) {
        korvix::FunctionInfo f;
        f.start = at;
        f.end = at + (i % 97 == 0 ? 0x600 : lengths[i % 10]);
        f.name = korvix::format(i % 1000 == 1 ? "osRecvMesg_{:08X}" : "func_{:08X}", f.start);
        map.functions[f.start] = f;
        map.instructions_decoded += (f.end - f.start) / 4;
        at = f.end;
    }
    return map;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fputs("usage: report_page_writer <report.html> [function_count]\n", stderr);
        return 2;
    }
    korvix::RomImage rom;
    rom.title = "<script>alert(1)</script> & Gex";
    rom.cart_code = "N<i>";
    rom.entry_point = 0x80000400;
    rom.bytes.assign(size_t{8} << 20, 0);
    korvix::FaultLog log;
    if (argc == 3) {
        const korvix::FunctionMap map = many_functions(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)));
        log.add(korvix::Severity::Fault, "INVALID_OPCODE", 0x80000408, 0x1008, 0xFC000000,
                "Unrecognized MIPS III instruction inside func_80000400");
        return log.write_html_report(argv[1], rom, map) ? 0 : 1;
    }
    korvix::FunctionMap map;
    // A 32 KiB segment: one word per pixel of the map, eight rows.
    map.boot_start = 0x80000400;
    map.boot_end = 0x80008400;
    map.instructions_decoded = 4321;
    for (uint32_t i = 0; i < 120; ++i) {
        korvix::FunctionInfo f;
        f.start = 0x80000400 + i * 0x80;
        f.end = f.start + 0x40;
        f.name = korvix::format(i == 13 ? "osSendMesg_{:08X}" : "func_{:08X}", f.start);
        f.is_leaf = i % 3 != 0;
        f.frame_size = static_cast<int32_t>(i % 5) * 8;
        if (!f.is_leaf) f.callees = {0x80000400};
        map.functions[f.start] = f;
    }
    log.add(korvix::Severity::Warning, "CIC_BOOT", 0x80000400, 0x40, 0,
            "Unknown IPL3 CIC bootcode checksum; entry point adjustment assumed CIC-6102.");
    log.add(korvix::Severity::Fault, "INVALID_OPCODE", 0x80000410, 0x1010, 0xFC000000,
            "Unrecognized MIPS III instruction inside func_80000400");
    log.add(korvix::Severity::Critical, "UNRESOLVED_JR", 0x80000420, 0x1020, 0x03200008,
            "Indirect jump jr $t9 in func_80000400 could not resolve static jump table");
    log.add(korvix::Severity::Info, "ANALYSIS_DONE", 0x80000400, 0x1000, 0,
            "Discovered 120 functions (4321 instructions decoded).");
    // One function identified as libultra, with a description that holds markup characters.
    map.functions.at(0x80000500).name = "osSetEventMesg_80000500";
    const std::vector<korvix::LibultraMatch> hooks = {
        {0x80000500, "osSetEventMesg", "Indexes __osEventStateTab by event << 3"}};
    return log.write_html_report(argv[1], rom, map, hooks, korvix::ReportEmission{5000, 7}) ? 0 : 1;
}
