// Every kind of ROM the builder writes boots on the emulator: each CIC variant (with the entry
// point its loader adjustment implies), each byte order, and the emulator's interpreter and
// dynamic recompiler alike. The program is hw_boot, linked at 0x80000400; its result area shows
// that it ran, with the boot segment and the low RDRAM words in place.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "emulator_runner.hpp"
#include "fixture_symbols.hpp"
#include "rom_builder.hpp"

namespace {

namespace kt = korvix::tools;
using korvix::CicVariant;
using korvix::RomByteOrder;

uint32_t symbol(const std::string& sym_path, const std::string& name) {
    return korvix::testing::fixture_symbol_address(sym_path, name);
}

TEST(EmulatorBoot, EveryVariantOrderAndCpuModeBoots) {
    if (!korvix::testing::emulator_available()) GTEST_SKIP() << korvix::testing::emulator_missing();
    const std::string base = std::string(KORVIX_FIXTURE_DIR) + "/hw_boot";
    // The symbol file gives the linked virtual address, while the probe's records are keyed by
    // physical address, so the top three bits are cleared: 0x80001000 would become 0x00001000.
    const uint32_t result = symbol(base + ".sym", "result") & 0x1FFFFFFFu;
    ASSERT_NE(result, 0u);
    // `header_entry` goes into the ROM header and is not where the program is linked. The 6103
    // loader takes 0x100000 off it and the 6106 loader 0x200000, so 0x80100400 and 0x80200400 both
    // come to 0x80000400.
    const struct {
        const char* name;
        CicVariant cic;
        uint32_t header_entry;
        RomByteOrder order;
        int emumode;
    } rows[] = {
        {"6101", CicVariant::Cic6101, 0x80000400, RomByteOrder::BigEndian, 0},
        {"6102 dynarec", CicVariant::Cic6102, 0x80000400, RomByteOrder::BigEndian, 2},
        {"6103", CicVariant::Cic6103, 0x80100400, RomByteOrder::BigEndian, 0},
        {"6105", CicVariant::Cic6105, 0x80000400, RomByteOrder::BigEndian, 0},
        {"6106", CicVariant::Cic6106, 0x80200400, RomByteOrder::BigEndian, 0},
        {"6102 v64", CicVariant::Cic6102, 0x80000400, RomByteOrder::ByteSwapped, 0},
        {"6102 n64", CicVariant::Cic6102, 0x80000400, RomByteOrder::LittleEndian, 0},
    };
    for (const auto& row : rows) {
        kt::RomSpec spec;
        spec.cic = row.cic;
        spec.entry_point = row.header_entry;
        spec.byte_order = row.order;
        spec.code = kt::read_file(base + ".bin");
        const std::filesystem::path work = std::filesystem::absolute(std::string("probe_boot_") + row.name);
        std::filesystem::create_directories(work);
        // The ROM lies beside `work`, not inside it: run_emulator deletes and recreates `work`
        // before it starts the emulator and would take the ROM with it.
        const std::string rom = (work.parent_path() / (std::string("boot_") + row.name + ".rom")).string();
        kt::write_file(rom, kt::build_rom(spec));
        char probe[96];
        // The range is 64 bytes, 16 words, which covers word(11) at byte 44. With eight-digit
        // addresses the text takes 85 characters, within the 96.
        std::snprintf(probe, sizeof probe, "TESSARO_PROBE_DONE=0x%X TESSARO_PROBE_AT=300 TESSARO_PROBE_RANGES=0x%X:64",
                      result, result);
        const korvix::testing::EmulatorRun run = korvix::testing::run_emulator(rom, work, probe, row.emumode);
        ASSERT_TRUE(run.problem.empty()) << row.name << ": " << run.problem;
        // An empty `problem` means at least one record was read, so back() is valid here.
        const korvix::testing::EmulatorRecord& last = run.records.back();
        EXPECT_EQ(last.reason, "done") << row.name << ": the program never finished";
        // A word missing from the record reads as 0. None of the values expected below is 0, so a
        // missing word fails its check.
        auto word = [&](unsigned i) { return last.memory.count(result + 4 * i) ? last.memory.at(result + 4 * i) : 0u; };
        EXPECT_EQ(word(1), 1u) << row.name << ": TV type";
        EXPECT_EQ(word(3), 0xB0000000u) << row.name << ": ROM base";
        EXPECT_EQ(word(7), 0x800000u) << row.name << ": memory size";
        EXPECT_EQ(word(11), 0x5EC0E4D5u) << row.name << ": the end of the boot segment";
    }
}

}  // namespace
