/*
 * Checks the ROM images made by the test ROM builder, mostly in memory: build_rom turns a spec
 * into bytes, which are then read as raw words at fixed offsets or handed to the loader's header
 * parser. The boot code words are also compared with a separately assembled binary when one
 * exists. The last test runs the command-line tool and inspects the file it writes.
 */
#include "rom_builder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace kt = korvix::tools;
using korvix::CicVariant;

// Puts the bytes straight into an image and parses the header, with no file involved.
korvix::RomImage parse(const std::vector<uint8_t>& bytes) {
    korvix::RomImage image;
    image.bytes = bytes;
    image.parse_header();
    return image;
}

// Reads a big-endian word: bytes 80 00 04 00 give 0x80000400. There is no bounds check, so offset
// + 3 must lie inside the data. The uint32_t conversions keep the shift by 24 out of signed int.
uint32_t word_at(const std::vector<uint8_t>& bytes, size_t offset) {
    return (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) | (uint32_t{bytes[offset + 2]} << 8) |
           bytes[offset + 3];
}

// The committed words are what GNU as makes of ipl3.S (its section is padded with zero words).
TEST(RomBuilderBootCode, WordsAreTheAssembledSource) {
    const std::filesystem::path bin = std::filesystem::path(KORVIX_FIXTURE_DIR) / "ipl3.bin";
    if (!std::filesystem::exists(bin)) GTEST_SKIP() << "no MIPS cross toolchain: ipl3.S was not assembled";
    const std::vector<uint8_t> assembled = kt::read_file(bin);
    // The assembled file may be longer than the table but not shorter, or the loop below would
    // read past its end.
    ASSERT_GE(assembled.size(), sizeof kt::kIpl3BootCode);
    for (size_t i = 0; i < std::size(kt::kIpl3BootCode); ++i)
        EXPECT_EQ(word_at(assembled, 4 * i), kt::kIpl3BootCode[i]) << "word " << i;
    for (size_t i = sizeof kt::kIpl3BootCode; i < assembled.size(); ++i) EXPECT_EQ(assembled[i], 0u) << "byte " << i;
    // The code and the parameter words stay apart.
    EXPECT_LE(kt::kIpl3Offset + sizeof kt::kIpl3BootCode, kt::kIpl3CopyLengthOffset);
}

// Every variant, both kinds of boot code: the loader finds the variant and its entry point; the
// boot code carries the copy length and the entry adjustment the loader uses.
TEST(RomBuilderBootCode, EveryVariantLoadsWithItsEntryPoint) {
    struct Row {
        CicVariant cic;
        // header_entry is what the spec asks for, entry what the loader must report, and adjust
        // the difference: 0x80100400 - 0x100000 = 0x80000400 for Cic6103.
        uint32_t header_entry, entry, adjust;
    };
    const Row rows[] = {
        {CicVariant::Cic6101, 0x80000400, 0x80000400, 0},        {CicVariant::Cic6102, 0x80000400, 0x80000400, 0},
        {CicVariant::Cic6103, 0x80100400, 0x80000400, 0x100000}, {CicVariant::Cic6105, 0x80000400, 0x80000400, 0},
        {CicVariant::Cic6106, 0x80200400, 0x80000400, 0x200000}, {CicVariant::Unknown, 0x80000400, 0x80000400, 0},
    };
    for (const kt::BootCode boot : {kt::BootCode::Ipl3, kt::BootCode::Filler}) {
        for (const Row& row : rows) {
            kt::RomSpec spec;
            spec.cic = row.cic;
            spec.entry_point = row.header_entry;
            // Seven bytes, an odd count, so that the rounding of the copy length shows below.
            spec.code = {1, 2, 3, 4, 5, 6, 7};
            spec.boot_code = boot;
            const std::vector<uint8_t> rom = kt::build_rom(spec);
            const korvix::RomImage image = parse(rom);
            const std::string where = "variant " + std::to_string(static_cast<int>(row.cic)) +
                                      (boot == kt::BootCode::Ipl3 ? ", boot code" : ", filler");
            EXPECT_EQ(image.cic, row.cic) << where;
            EXPECT_EQ(image.entry_point, row.entry) << where;
            // The copy length and entry adjustment are checked only with real boot code. With
            // filler, only the first word is checked, and it must differ.
            if (boot == kt::BootCode::Ipl3) {
                EXPECT_EQ(word_at(rom, 0x40), kt::kIpl3BootCode[0]) << where;
                EXPECT_EQ(word_at(rom, kt::kIpl3CopyLengthOffset), 8u) << where << ": 7 bytes, rounded up to even";
                EXPECT_EQ(word_at(rom, kt::kIpl3EntryAdjustOffset), row.adjust) << where;
            } else {
                EXPECT_NE(word_at(rom, 0x40), kt::kIpl3BootCode[0]) << where;
            }
        }
    }
}

// The length covers padding too, not just code: an image of 0x8000 bytes gives 0x7000, so the
// first 0x1000 bytes are not counted. At 0x300000 the remainder would be 0x2FF000 and is capped at
// 0x100000.
TEST(RomBuilderBootCode, CopyLengthFollowsTheImageUpToOneMebibyte) {
    const struct {
        size_t code, min_size;
        uint32_t length;
    } rows[] = {{0, 0, 0}, {4, 0, 4}, {0x400, 0x8000, 0x7000}, {0x10, 0x300000, 0x100000}};
    for (const auto& row : rows) {
        kt::RomSpec spec;
        spec.code.assign(row.code, 0x11);
        spec.min_size = row.min_size;
        EXPECT_EQ(word_at(kt::build_rom(spec), kt::kIpl3CopyLengthOffset), row.length)
            << row.code << " " << row.min_size;
    }
}

TEST(RomBuilderTool, BootOptionChoosesTheBootCode) {
#ifdef _WIN32
    // The skip returns from the test, so on Windows the rest is compiled but not run.
    GTEST_SKIP() << "the tool's command line is checked by the native build";
#endif
    const std::string tool = KORVIX_ROMBUILD;
    const std::filesystem::path dir = "rom_builder_scratch";
    std::filesystem::create_directories(dir);
    const std::string out = (dir / "filler.z64").string();
    // Both runs write the same file, so success is asserted before each read. Otherwise the second
    // read could see the first run's output.
    ASSERT_EQ(std::system((tool + " -o " + out + " --boot filler").c_str()), 0);
    EXPECT_NE(word_at(kt::read_file(out), 0x40), kt::kIpl3BootCode[0]);
    ASSERT_EQ(std::system((tool + " -o " + out + " --boot ipl3").c_str()), 0);
    EXPECT_EQ(word_at(kt::read_file(out), 0x40), kt::kIpl3BootCode[0]);
    EXPECT_NE(std::system((tool + " -o " + out + " --boot none").c_str()), 0);
}

}  // namespace
