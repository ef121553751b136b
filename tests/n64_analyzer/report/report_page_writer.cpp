// Writes a sample analysis report for the browser check: a title and cartridge code carrying
// markup, faults of every severity, more functions than the report lists and one hooked function.
#include <cstdio>

#include "korvix/format.hpp"
#include "n64_analyzer/code_analyzer.hpp"
#include "n64_analyzer/fault_logger.hpp"
#include "n64_analyzer/rom_loader.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: report_page_writer <report.html>\n", stderr);
        return 2;
    }
    korvix::RomImage rom;
    rom.title = "<script>alert(1)</script> & Gex";
    rom.cart_code = "N<i>";
    rom.entry_point = 0x80000400;
    rom.bytes.assign(size_t{8} << 20, 0);
    korvix::FunctionMap map;
    map.instructions_decoded = 4321;
    for (uint32_t i = 0; i < 120; ++i) {
        korvix::FunctionInfo f;
        f.start = 0x80000400 + i * 0x80;
        f.end = f.start + 0x40;
        f.name = korvix::format("func_{:08X}", f.start);
        f.is_leaf = i % 3 != 0;
        f.frame_size = static_cast<int32_t>(i % 5) * 8;
        if (!f.is_leaf) f.callees = {0x80000400};
        map.functions[f.start] = f;
    }
    korvix::FaultLog log;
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
    return log.write_html_report(argv[1], rom, map, hooks) ? 0 : 1;
}
