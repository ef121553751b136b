// Save memory: the names of the save files, replacing them durably, setting aside a file that
// cannot be used, the EEPROM, SRAM, FlashRAM and controller pak as programs drive them, which kind
// the cartridge has, and when the files are written.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "n64_runtime/joybus.hpp"
#include "n64_runtime/runtime_core.hpp"
#include "n64_runtime/save_files.hpp"
#include "n64_runtime/save_pak.hpp"
#include "rom_builder.hpp"

namespace {

using namespace n64_rt;
namespace fs = std::filesystem;
using Block = std::array<uint8_t, kPifRamSize>;

// Each test owns one of these and declares it before the Machine or Runtime that uses it, so the
// folder is removed only after they are destroyed.
class TempFolder {
public:
    TempFolder() {
        std::random_device rd;
        // Two random draws go into the name, so test processes running at the same time get
        // folders of their own.
        path_ = fs::temp_directory_path() / ("tessaro_saves_" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path_);
    }
    // The error_code overload reports failure instead of throwing. An exception leaving a
    // destructor would end the whole test program, so a folder that cannot be removed is left
    // behind quietly.
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before the path is returned and a following attach sees the full size.
        std::ofstream(path_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path_ / name;
    }
    // The order of a directory_iterator is unspecified, so the names are sorted to compare equal
    // to the literal lists in the tests. Folders are listed as well as files, so a leftover of
    // either kind shows up.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    fs::path path_;
};

std::vector<uint8_t> read_bytes(const fs::path& file) {
    // A file that cannot be opened reads as no bytes at all, the same as an empty one. Check the
    // size before indexing into the result.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Joins the trace with a newline after each line, so one find() can look for a phrase anywhere in
// it.
std::string all_lines(const TraceLog& trace) {
    std::string text;
    for (const std::string& line : trace.lines()) text += line + "\n";
    return text;
}

// A block from its leading bytes; the rest is zero and byte 63 asks for a run.
Block block(std::initializer_list<uint8_t> head) {
    Block b{};
    size_t i = 0;
    for (uint8_t v : head) b[i++] = v;
    b[63] = 0x01;
    return b;
}

// An EEPROM command on channel 4 (channels 1-4 skipped), its answer room filled with 0xEE.
Block eeprom_block(std::initializer_list<uint8_t> command, uint8_t rx) {
    Block b{};
    // The four zero bytes in front each skip one channel. As an example, eeprom_block({0x04, 9},
    // 8) gives 0 0 0 0, then the counts 02 08, the command 04 09, eight bytes of 0xEE and the
    // closing 0xFE. An answer byte the runtime leaves alone stays 0xEE, which tells it from an
    // answer of 0.
    size_t i = 4;
    b[i++] = static_cast<uint8_t>(command.size());
    b[i++] = rx;
    for (uint8_t v : command) b[i++] = v;
    for (uint8_t k = 0; k < rx; ++k) b[i++] = 0xEE;
    b[i] = 0xFE;
    b[63] = 0x01;
    return b;
}

// One cartridge with its controller input, driven the way a program drives it: joybus blocks, CPU
// words and PI DMA. The trace must stay declared before the save memory, because members are built
// in order and the save memory is constructed from it.
struct Machine {
    TraceLog trace;
    SavePak saves{trace};
    ControllerInput input;

    // Runs a block, returns it.
    Block run(Block b) {
        // The block is a copy, so the caller's stays as it was and one write block can be run in
        // several cases.
        run_joybus(b, input, &saves);
        return b;
    }
    // FlashRAM commands are ordinary CPU word writes to one fixed offset from the save memory's
    // base, so they take the same path as an SRAM write.
    void command(uint32_t value) { saves.sram_write32(kSramBase + flash::kCommandOffset, value); }
    std::vector<uint8_t> dma_read(uint32_t cart, size_t n) {
        // The buffer starts as zeros, and its size is the length of the transfer.
        std::vector<uint8_t> out(n);
        saves.dma_to_rdram(cart, out);
        return out;
    }
};

// The stem is the code, an underscore and the title, where each unusable byte turns into one
// underscore: three high bytes after "NJPE_" give "NJPE____". Spaces and dots at the ends are
// dropped before device names are looked for, so " . CON . " becomes "_CON", while COM10 is no
// device and stays. The title with zero bytes is given its length of 10, as a plain literal would
// stop at the first zero.
TEST(SaveFileStem, TitlesFromTheRomCannotLeaveTheFolderOrNameADevice) {
    struct Case {
        std::string code, title, stem;
    };
    // clang-format off
    const Case cases[] = {
        {"NX2E", "GEX 64", "NX2E_GEX 64"},
        {"NTSE", std::string("ZELDA\0\0\0  ", 10), "NTSE_ZELDA"},
        {"NTSE", "../../etc/passwd", "NTSE_.._.._etc_passwd"},
        {"N\\/:", "A*B?C\"<>|", "N____A_B_C____"},
        {"NTSE", "A\nB\tC\x7f", "NTSE_A_B_C_"},
        {"NJPE", "\xb6\xde\x83", "NJPE____"},
        {"", "..", "save"},
        {"", "", "save"},
        {"", " . CON . ", "_CON"},
        {"", "com1.txt", "_com1.txt"},
        {"", "LPT9", "_LPT9"},
        {"", "COM10", "COM10"},
        {"NTSE", "TITLE...", "NTSE_TITLE"},
    };
    // clang-format on
    const fs::path folder = fs::path("saves") / "here";
    for (const Case& c : cases) {
        const std::string stem = save_file_stem(c.code, c.title);
        EXPECT_EQ(stem, c.stem) << "title " << c.title;
        const fs::path file = folder / (stem + ".eep");
        // A separator in the stem would add a level and change the parent folder, and a component
        // of just ".." would change the normal form. Dots inside a longer name, as in
        // "NTSE_.._.._etc_passwd", do neither.
        EXPECT_EQ(file.parent_path(), folder) << stem;
        EXPECT_EQ(file.lexically_normal(), file) << stem;
    }
}

TEST(SaveFiles, ReplacingLeavesTheOldFileOrTheNewOneAndNoTemporaryFile) {
    TempFolder dir;
    const fs::path file = dir.path() / "game.sra";
    const std::vector<uint8_t> old_bytes(100, 0x11), new_bytes(200, 0x22);
    EXPECT_EQ(replace_file_durably(file, old_bytes), "");
    EXPECT_EQ(read_bytes(file), old_bytes);
    // A new file takes the old one's name: a second name of the old file still has the old bytes.
    fs::create_hard_link(file, dir.path() / "alias");
    EXPECT_EQ(replace_file_durably(file, new_bytes), "");
    EXPECT_EQ(read_bytes(file), new_bytes);
    EXPECT_EQ(read_bytes(dir.path() / "alias"), old_bytes);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"alias", "game.sra"}));

    // Whatever stops the write, the file keeps what it had.
    fs::create_directory(dir.path() / "game.sra.tmp");
    // A folder now sits on the name of the temporary file, so the write fails before it can touch
    // the real file. The returned text has to name the path that failed; an empty text means
    // success.
    const std::string problem = replace_file_durably(file, old_bytes);
    EXPECT_NE(problem.find("game.sra.tmp"), std::string::npos) << problem;
    EXPECT_EQ(read_bytes(file), new_bytes);
    // The parent folder does not exist, and that is reported as a failure too.
    EXPECT_NE(replace_file_durably(dir.path() / "missing" / "game.sra", old_bytes), "");
}

// The cases share one folder on purpose: each leaves its unusable file behind, so the next has to
// find a free name, from .bad to .bad2, .bad3 and .bad4.
TEST(SaveFiles, AFileThatCannotBeUsedIsSetAsideAndReported) {
    TempFolder dir;
    const std::string stem = save_file_stem("NTSE", "TEST");
    struct Case {
        const char* what;
        const char* save_type;
        std::vector<uint8_t> bytes;  // empty: a folder where the file should be
        const char* problem;
    };
    // clang-format off
    const Case cases[] = {
        {"too short", "sram", std::vector<uint8_t>(1000, 1), "1000 bytes, where SRAM holds 32768"},
        {"96 KiB where 32 KiB is asked for", "sram", std::vector<uint8_t>(98304, 1), "over 32768 bytes"},
        {"neither SRAM form", "auto", std::vector<uint8_t>(40000, 1), "where SRAM holds 32768 or 98304"},
        {"a folder", "sram", {}, "not a regular file"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TraceLog trace;
        SavePak saves(trace);
        const fs::path file = dir.path() / (stem + ".sra");
        if (c.bytes.empty()) {
            fs::create_directory(file);
        } else {
            dir.write(file.filename().string(), c.bytes);
        }
        testing::internal::CaptureStderr();
        // The file is examined during attach, so standard error is captured around this call
        // alone.
        saves.attach({dir.path(), stem, c.save_type, false});
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_NE(message.find(c.problem), std::string::npos) << message;
        EXPECT_NE(message.find("it is kept as \"NTSE_TEST.sra.bad"), std::string::npos) << message;
        // The same sentence must be in the trace. The last character of the message is its
        // newline, which is cut off before the search.
        EXPECT_NE(all_lines(trace).find(message.substr(0, message.size() - 1)), std::string::npos);
        EXPECT_FALSE(fs::exists(file));
        // The memory starts blank and its next save goes to the file's own name.
        saves.dma_from_rdram(kSramBase, std::vector<uint8_t>{1, 2, 3, 4});
        // The word after the four bytes just written still has the blank value 0xFF. Had the
        // contents of the rejected file been taken over, it would read 0x01010101.
        EXPECT_EQ(saves.sram_read32(kSramBase + 4), 0xFFFFFFFFu);
        // No writer thread is started here, so flush() is what puts the change on disk.
        saves.flush();
        EXPECT_EQ(read_bytes(file).size(), 32768u);
        // Makes room for the next case, which puts its own unusable file under the same name.
        fs::remove(file);
    }
    // Nothing was overwritten: every unusable file is still there, under a name of its own.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"NTSE_TEST.sra.bad", "NTSE_TEST.sra.bad2", "NTSE_TEST.sra.bad3",
                                                     "NTSE_TEST.sra.bad4"}));
    // The first and the last case are checked for content: the short file has kept its 1000 bytes,
    // and the folder was moved as a folder.
    EXPECT_EQ(read_bytes(dir.path() / "NTSE_TEST.sra.bad"), std::vector<uint8_t>(1000, 1));
    EXPECT_TRUE(fs::is_directory(dir.path() / "NTSE_TEST.sra.bad4"));
}

// A command that gets no answer has 0x80 set in its receive count, so 0x03 becomes 0x83 and 0x08
// becomes 0x88, and its answer room keeps the 0xEE bytes. Blocks are 8 bytes, so the 4 Kbit chip
// of 512 bytes has 64 of them and block 73 folds to 73 - 64 = 9. The 16 Kbit chip of 2048 bytes
// has 256, so there block 73 is separate and still blank.
TEST(Eeprom, JoybusChannelFourAnswersAsThe4And16KbitChips) {
    struct Case {
        const char* what;
        const char* save_type;
        std::vector<Block> before;  // run first
        Block in, out;
    };
    // A write sends ten bytes, which are the command, the block number and eight data bytes, and
    // has room for one byte of answer.
    const Block write_9 = eeprom_block({0x05, 9, 1, 2, 3, 4, 5, 6, 7, 8}, 1);
    // clang-format off
    const Case cases[] = {
        {"4 Kbit status", "eeprom4k", {}, eeprom_block({0x00}, 3),
         block({0, 0, 0, 0, 0x01, 0x03, 0x00, 0x00, 0x80, 0x00, 0xFE})},
        {"16 Kbit status, by reset", "eeprom16k", {}, eeprom_block({0xFF}, 3),
         block({0, 0, 0, 0, 0x01, 0x03, 0xFF, 0x00, 0xC0, 0x00, 0xFE})},
        {"a write answers 0", "eeprom4k", {}, write_9,
         block({0, 0, 0, 0, 0x0A, 0x01, 0x05, 9, 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0xFE})},
        {"a block reads back", "eeprom4k", {write_9}, eeprom_block({0x04, 9}, 8),
         block({0, 0, 0, 0, 0x02, 0x08, 0x04, 9, 1, 2, 3, 4, 5, 6, 7, 8, 0xFE})},
        {"an erased block reads 0xFF", "eeprom4k", {write_9}, eeprom_block({0x04, 10}, 8),
         block({0, 0, 0, 0, 0x02, 0x08, 0x04, 10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE})},
        {"block 73 of 4 Kbit is block 9", "eeprom4k", {write_9}, eeprom_block({0x04, 73}, 8),
         block({0, 0, 0, 0, 0x02, 0x08, 0x04, 73, 1, 2, 3, 4, 5, 6, 7, 8, 0xFE})},
        {"block 73 of 16 Kbit is its own", "eeprom16k", {write_9}, eeprom_block({0x04, 73}, 8),
         block({0, 0, 0, 0, 0x02, 0x08, 0x04, 73, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE})},
        {"an unknown command: no answer", "eeprom4k", {}, eeprom_block({0x10}, 3),
         block({0, 0, 0, 0, 0x01, 0x83, 0x10, 0xEE, 0xEE, 0xEE, 0xFE})},
        {"a read too short: no answer", "eeprom4k", {}, eeprom_block({0x04}, 8),
         block({0, 0, 0, 0, 0x01, 0x88, 0x04, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xFE})},
        {"an SRAM cartridge has no EEPROM", "sram", {}, eeprom_block({0x00}, 3),
         block({0, 0, 0, 0, 0x01, 0x83, 0x00, 0xEE, 0xEE, 0xEE, 0xFE})},
        {"nothing past channel 5 is run", "eeprom4k", {},
         block({0, 0, 0, 0, 0x01, 0x03, 0x00, 0xEE, 0xEE, 0xEE, 0x01, 0x03, 0x00, 0xEE, 0xEE, 0xEE, 0xFE}),
         block({0, 0, 0, 0, 0x01, 0x03, 0x00, 0x00, 0x80, 0x00, 0x01, 0x03, 0x00, 0xEE, 0xEE, 0xEE, 0xFE})},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Each case gets a new machine, so a block written by one cannot be read by the next.
        Machine m;
        m.saves.attach({{}, "", c.save_type, false});
        for (const Block& b : c.before) m.run(b);
        Block out = c.out;
        // The helper sets byte 63 to ask for a run, and a finished run clears it, so the expected
        // block needs 0 there.
        out[63] = 0x00;
        EXPECT_EQ(m.run(c.in), out) << c.what;
    }
}

TEST(FlashRam, SectorsChipErasePagesAndTheReadArrayAddress) {
    Machine m;
    m.saves.attach({{}, "", "flashram", false});
    std::vector<uint8_t> page(128);
    // The bytes run from 1 to 128, so no two are alike and none is 0xFF. A read from a wrong
    // offset, or of an erased page, cannot pass for this page.
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i + 1);
    // The order matters: the first command opens the page buffer for loading, the DMA fills it,
    // and the last command programs the buffer into page n.
    const auto program = [&](uint32_t n) {
        m.command(0xB4000000u);
        m.saves.dma_from_rdram(kSramBase, page);
        m.command(0xA5000000u | n);
    };
    // The read command must come first, because a DMA returns whatever the current mode offers.
    // Addresses count 16-bit units, so a page of 128 bytes spans 64 of them and page 128 starts at
    // offset 0x2000.
    const auto read_page = [&](uint32_t n, size_t bytes = 128) {
        m.command(0xF0000000u);
        return m.dma_read(kSramBase + n * 64, bytes);
    };
    // Pages 127 and 128 lie on either side of a sector border, and 1023 is the last page of the
    // 128 KiB chip.
    for (uint32_t n : {127u, 128u, 1023u}) program(n);
    EXPECT_EQ(read_page(128), page);
    EXPECT_EQ(read_page(1023), page);
    // Eight units past the start of the page are 16 bytes, so the read begins at the byte with
    // value 17.
    EXPECT_EQ(m.dma_read(kSramBase + 128 * 64 + 8, 4), (std::vector<uint8_t>{17, 18, 19, 20}));  // 16-bit units
    // Sector 1 is pages 128-255: erasing it through page 200 leaves page 127 alone.
    m.command(0x4B000000u | 200);
    // The command before only chooses the sector, by any page in it: 200 / 128 is sector 1. This
    // one carries out the erase.
    m.command(0x78000000u);
    EXPECT_EQ(read_page(128), std::vector<uint8_t>(128, 0xFF));
    EXPECT_EQ(read_page(127), page);
    // From here reads at the base return the status word instead of the array. Both done bits stay
    // set until the program writes 0 there.
    m.command(0xD2000000u);
    EXPECT_EQ(m.saves.sram_read32(kSramBase), 0x0Cu) << "program done and erase done";
    m.saves.sram_write32(kSramBase, 0);
    EXPECT_EQ(m.saves.sram_read32(kSramBase), 0u);
    // Page program without a buffer load programs the last buffer again; the buffer wraps at 128.
    page[0] = 0x55;
    m.command(0xB4000000u);
    // Offset 128 wraps to byte 0 of the buffer, so this one byte replaces the first and the other
    // 127 stay from the last load. Page 5 then holds 0x55, 2, 3 and so on up to 128, which is what
    // the changed page vector says.
    m.saves.dma_from_rdram(kSramBase + 128, {page.data(), 1});
    m.command(0xA5000000u | 5);
    EXPECT_EQ(read_page(5), page);
    // This chooses the whole chip, and the same execute command as for a sector then erases it.
    m.command(0x3C000000u);
    m.command(0x78000000u);
    EXPECT_EQ(m.saves.contents(SaveMedium::Flash), std::vector<uint8_t>(flash::kSize, 0xFF));
    m.command(0xE1000000u);
    // In this mode a DMA from the base gives eight fixed bytes. The array has just been erased, so
    // reading it by mistake would give 0xFF throughout.
    EXPECT_EQ(m.dma_read(kSramBase, 8), (std::vector<uint8_t>{0x11, 0x11, 0x80, 0x01, 0x00, 0xC2, 0x00, 0x1E}));
}

TEST(Sram, OneChipRepeatsAndTheTripleBankFormKeepsThreeBanks) {
    Machine m;
    m.saves.attach({{}, "", "sram", false});
    m.saves.sram_write32(kSramBase + 0x10, 0x01020304u);
    // The chip holds 0x8000 bytes and repeats through the address range: 0x8010 and 0x40010 both
    // come down to 0x10.
    EXPECT_EQ(m.saves.sram_read32(kSramBase + 0x8010), 0x01020304u);
    EXPECT_EQ(m.dma_read(kSramBase + 0x40010, 4), (std::vector<uint8_t>{1, 2, 3, 4}));

    Machine big;
    big.saves.attach({{}, "", "sram96k", false});
    // Banks lie 0x40000 apart in the address space but are stored one after another, 0x8000 bytes
    // each. The loop also writes to a fourth bank, which must not change any of the three.
    for (uint8_t bank = 0; bank < 4; ++bank)
        big.saves.dma_from_rdram(kSramBase + bank * 0x40000u + 0x7FFE, std::vector<uint8_t>{bank, bank, 9, 9});
    std::vector<uint8_t> expected(98304, 0xFF);
    for (size_t bank = 0; bank < 3; ++bank) {
        // Two bytes at the end of each bank, then the next two wrap to its start.
        expected[bank * 0x8000 + 0x7FFE] = expected[bank * 0x8000 + 0x7FFF] = static_cast<uint8_t>(bank);
        expected[bank * 0x8000] = expected[bank * 0x8000 + 1] = 9;
    }
    EXPECT_EQ(big.saves.contents(SaveMedium::Sram), expected) << "bank 3 is not there";
    // Bank 3 gives no data, so the two bytes are 0, the value the buffer of dma_read starts with,
    // and not the 0xFF of blank memory.
    EXPECT_EQ(big.dma_read(kSramBase + 3 * 0x40000u, 2), (std::vector<uint8_t>{0, 0}));
}

TEST(ControllerPak, ThirtyTwoKibibytesThroughThePakCommands) {
    Machine m;
    m.saves.attach({{}, "", "auto", true});
    // Both paks are asked for, and the memory pak takes the one slot.
    m.input.apply({.rumble = true, .use_pad = true, .memory_pak = true});
    EXPECT_FALSE(m.input.rumble_pak()) << "one pak at a time";
    // One byte is sent and three come back, at bytes 3 to 5 of the block; the last of them tells
    // whether a pak is in.
    EXPECT_EQ(m.run(block({0x01, 0x03, 0x00, 0xEE, 0xEE, 0xEE, 0xFE}))[5], 0x01) << "a pak is in";

    // Sends 0x23 = 35 bytes: the command, two of address and 32 of data, which fill bytes 2 to 36.
    // The single answer byte at 37 is the controller's checksum of the data, returned here beside
    // the one computed from the same bytes.
    const auto write = [&](uint16_t field, uint8_t seed) {
        Block b{};
        b[0] = 0x23;
        b[1] = 0x01;
        b[2] = 0x03;
        b[3] = static_cast<uint8_t>(field >> 8);
        b[4] = static_cast<uint8_t>(field);
        std::vector<uint8_t> data(32);
        for (int i = 0; i < 32; ++i) b[5 + i] = data[i] = static_cast<uint8_t>(seed + i);
        b[38] = 0xFE;
        b[63] = 0x01;
        return std::make_pair(m.run(b)[37], pak_data_crc(data));
    };
    // The reverse of the write: three bytes go out and 0x21 = 33 come back, with the data at bytes
    // 5 to 36 and its checksum at 37.
    const auto read = [&](uint16_t field) {
        Block b = block({0x03, 0x21, 0x02, static_cast<uint8_t>(field >> 8), static_cast<uint8_t>(field), 0xFE});
        b = m.run(b);
        std::vector<uint8_t> data(b.begin() + 5, b.begin() + 37);
        EXPECT_EQ(b[37], pak_data_crc(data)) << "the read's CRC";
        return data;
    };
    // 0x7FE0 + 32 is 0x8000, the size of the pak. With the seed 40 the block holds the values 40
    // to 71.
    const auto [answer, crc] = write(0x7FE0, 40);  // the last block
    EXPECT_EQ(answer, crc);
    EXPECT_EQ(read(0x7FE0).at(31), 40 + 31);
    // 0xFFE0 - 0x8000 = 0x7FE0, the block just written.
    EXPECT_EQ(read(0xFFE0).at(0), 40) << "0x8000 and up repeat the memory";
    std::vector<uint8_t> contents = m.saves.contents(SaveMedium::Pak);
    ASSERT_EQ(contents.size(), pak::kSize);
    // It came formatted: four copies of the id block, whose checksums add up to 0xFFF2, and two
    // copies of an index whose 123 data pages are free.
    const auto u16_at = [&](size_t at) { return (contents[at] << 8) | contents[at + 1]; };
    // Each copy is 32 bytes. The word at 28 is the sum of the 14 words before it, cut to 16 bits,
    // and the word at 30 makes the pair add up to 0xFFF2: a sum of 0x0001 would go with 0xFFF1.
    for (size_t at : {0x20, 0x60, 0x80, 0xC0}) {
        EXPECT_TRUE(std::equal(contents.begin() + at, contents.begin() + at + 32, contents.begin() + 0x20)) << at;
        unsigned sum = 0;
        for (size_t i = 0; i < 28; i += 2) sum += u16_at(at + i);
        EXPECT_EQ(u16_at(at + 28), sum & 0xFFFF);
        EXPECT_EQ((u16_at(at + 28) + u16_at(at + 30)) & 0xFFFF, 0xFFF2);
        EXPECT_EQ(u16_at(at + 24), 0x0001);
    }
    for (size_t page : {0x100, 0x200}) {
        // Entries 5 to 127 are the 123 data pages, each with the value 3. Their total is 123 * 3 =
        // 369 = 0x171, whose low byte 0x71 is in this first word.
        EXPECT_EQ(u16_at(page), 0x0071);
        for (size_t entry = 5; entry < 128; ++entry) EXPECT_EQ(u16_at(page + 2 * entry), 0x0003) << entry;
    }
    EXPECT_EQ(contents[0x7FE0], 40);
    EXPECT_EQ(contents[0x7FFF], 40 + 31);

    // Without the save memory behind it the controller has an empty slot.
    ControllerInput alone;
    alone.apply({.rumble = false, .use_pad = true, .memory_pak = true});
    Block b = block({0x01, 0x03, 0x00, 0xEE, 0xEE, 0xEE, 0xFE});
    run_joybus(b, alone);
    EXPECT_EQ(b[5], 0x00);
}

// What the cartridge has, from the settings, a file of an earlier run, or what the program does.
TEST(SaveType, GivenFoundFromFilesOrFromWhatTheProgramDoes) {
    using Action = void (*)(Machine&);
    // A probe asks only for the status. It is answered as a 4 Kbit chip would, but does not settle
    // the type; reading a block does.
    const Action eeprom_probe = [](Machine& m) { m.run(eeprom_block({0x00}, 3)); };
    const Action eeprom_read = [](Machine& m) { m.run(eeprom_block({0x04, 0}, 8)); };
    // The lambdas capture nothing, which is what lets them convert to the plain function pointer
    // type of Action.
    const Action flash_command = [](Machine& m) { m.command(0xE1000000u); };
    const Action sram_dma = [](Machine& m) { m.dma_read(kSramBase + 0x100, 8); };
    // A CPU read alone is no evidence of SRAM and leaves the type open, unlike a DMA read.
    const Action cpu_read = [](Machine& m) { m.saves.sram_read32(kSramBase); };
    // Bank 2 begins at 2 * 0x40000 = 0x80000. Reaching it turns SRAM already found as 32 KiB into
    // the 96 KiB form.
    const Action bank_two = [](Machine& m) { m.saves.dma_from_rdram(kSramBase + 0x80000, std::vector<uint8_t>{1}); };
    // Together the cases fix who decides. A setting wins over files and over what the program
    // does; a single save file decides at attach; files of two kinds decide nothing until the
    // program acts. The first kind found then stays, so SRAM followed by an EEPROM read remains
    // SRAM and the other order remains EEPROM.
    struct Case {
        const char* save_type;
        std::vector<std::pair<const char*, size_t>> files;  // extension, size
        std::vector<Action> actions;
        SaveType type;
        const char* trace;  // a line of the trace holds this
    };
    // clang-format off
    const Case cases[] = {
        {"auto", {}, {}, SaveType::None, nullptr},
        {"auto", {}, {cpu_read}, SaveType::None, nullptr},
        {"auto", {}, {eeprom_probe}, SaveType::None, "probed for an EEPROM on joybus channel 4; it answers as 4 Kbit"},
        {"auto", {}, {eeprom_probe, eeprom_read}, SaveType::Eeprom4k,
         "Save: EEPROM 4 Kbit, found because the program read an EEPROM block"},
        {"auto", {}, {flash_command}, SaveType::FlashRam,
         "Save: FlashRAM 128 KiB, found because the program wrote the command 0xe1000000"},
        {"auto", {}, {sram_dma}, SaveType::Sram, "Save: SRAM 32 KiB, found because the program read by PI DMA from 0x08000100"},
        {"auto", {}, {sram_dma, bank_two}, SaveType::Sram96k, "reached bank 2"},
        {"auto", {}, {sram_dma, eeprom_read}, SaveType::Sram, "to an EEPROM, but the cartridge has SRAM 32 KiB"},
        {"auto", {}, {eeprom_read, sram_dma}, SaveType::Eeprom4k, "but the cartridge has EEPROM 4 Kbit: nothing answers"},
        {"auto", {{".eep", 2048}}, {}, SaveType::Eeprom16k,
         "Save: EEPROM 16 Kbit, from the save file \"NTSE_TEST.eep\" of an earlier run"},
        {"auto", {{".sra", 98304}}, {}, SaveType::Sram96k, "SRAM 96 KiB, from the save file"},
        {"auto", {{".eep", 512}, {".fla", 131072}}, {}, SaveType::None, nullptr},
        {"auto", {{".eep", 512}, {".fla", 131072}}, {flash_command}, SaveType::FlashRam, "FlashRAM 128 KiB, found"},
        {"sram", {{".eep", 512}}, {eeprom_read}, SaveType::Sram, "Save: SRAM 32 KiB, as korvix.ini says (save_type=sram)"},
        {"eeprom16k", {}, {}, SaveType::Eeprom16k, "as korvix.ini says (save_type=eeprom16k)"},
        {"none", {}, {sram_dma, flash_command, eeprom_read}, SaveType::None,
         "Save: no save memory, as korvix.ini says (save_type=none)"},
    };
    // clang-format on
    for (const Case& c : cases) {
        TempFolder dir;
        // The files have to exist before attach, which looks for them. Their size alone picks the
        // form, so zeros will do: 2048 bytes of .eep mean 16 Kbit and 98304 of .sra mean 96 KiB.
        for (const auto& [extension, size] : c.files)
            dir.write(std::string("NTSE_TEST") + extension, std::vector<uint8_t>(size));
        Machine m;
        m.saves.attach({dir.path(), "NTSE_TEST", c.save_type, false});
        for (Action a : c.actions) a(m);
        const std::string trace = all_lines(m.trace);
        // Compared as numbers, so that a failure prints readable values next to the trace.
        EXPECT_EQ(static_cast<int>(m.saves.type()), static_cast<int>(c.type)) << trace;
        if (c.trace) {
            EXPECT_NE(trace.find(c.trace), std::string::npos) << trace;
        }
    }
}

// Keeps the list of settings on offer and the table of save types in step: a choice added to one
// without the other fails here. The values auto and none name no chip, so they need no row.
TEST(SaveType, EachSettingNamesARowOfTheTable) {
    for (const korvix::SettingChoice& choice : korvix::kSaveTypeChoices) {
        const std::string value = choice.stored;
        bool row = false;
        for (const SaveTypeRow& r : kSaveTypes) row |= value == r.setting;
        EXPECT_TRUE(row || value == "auto" || value == "none") << value;
        korvix::GameSettings s;
        // The mixed case and the spaces around the equals sign are deliberate: the parser has to
        // accept both.
        std::istringstream in("Save_Type = " + value + "\n");
        korvix::parse_settings(in, s);
        EXPECT_EQ(s.save_type, value);
    }
    korvix::GameSettings s;
    std::istringstream in("save_type=sram\nsave_type=flash\n");
    korvix::parse_settings(in, s);
    // The second line is the unknown one, since the value for that chip is flashram, so the sram
    // of the first line has to survive it.
    EXPECT_EQ(s.save_type, "sram") << "an unknown value changes nothing";
}

TEST(SaveWrites, OnlyWhatChangedAndNoMoreThanTheIntervalAllows) {
    TempFolder dir;
    Machine m;
    m.saves.attach({dir.path(), "NTSE_TEST", "eeprom4k", true});
    const fs::path eep = dir.path() / "NTSE_TEST.eep", mpk = dir.path() / "NTSE_TEST.mpk";
    // Writing what is there already changes nothing: no file.
    m.run(eeprom_block({0x05, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1));
    m.saves.flush();
    // The pak is attached as well, and its fresh formatting does not count as a change either, so
    // there is no .mpk file.
    EXPECT_EQ(dir.names(), std::vector<std::string>{});

    // While a program runs, a change waits for the interval; the end writes it.
    m.saves.write_interval = std::chrono::hours(1);
    m.saves.start_writer();
    m.run(eeprom_block({0x05, 3, 1, 2, 3, 4, 5, 6, 7, 8}, 1));
    // Gives the writer thread time to write too early, if it were going to; the interval of an
    // hour is far from over.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(eep)) << "written before the interval was over";
    // Stopping writes the waiting change before it returns, so the file can be read straight
    // after.
    m.saves.stop_writer();
    ASSERT_EQ(read_bytes(eep).size(), 512u);
    // Block 3 starts at byte 3 * 8 = 24.
    EXPECT_EQ(read_bytes(eep)[24], 1);
    EXPECT_EQ(m.saves.writes(SaveMedium::Eeprom), 1u);
    EXPECT_EQ(m.saves.writes(SaveMedium::Pak), 0u);
    EXPECT_NE(all_lines(m.trace).find("Save: the EEPROM written to"), std::string::npos);

    // With no interval, the writer writes a change while the program runs.
    m.saves.write_interval = std::chrono::milliseconds(0);
    m.saves.start_writer();
    std::vector<uint8_t> data(32, 7);
    m.saves.pak_write(0x0100, std::span<const uint8_t, 32>(data.data(), 32));
    // Waits up to 1000 * 10 ms, about ten seconds, and goes on as soon as the file appears, so a
    // slow disk does not fail the test.
    for (int i = 0; i < 1000 && !fs::exists(mpk); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(mpk));
    m.saves.stop_writer();
    EXPECT_EQ(m.saves.writes(SaveMedium::Pak), 1u);
    // Each kind of memory keeps its own record of changes, so writing the pak does not write the
    // EEPROM file a second time.
    EXPECT_EQ(m.saves.writes(SaveMedium::Eeprom), 1u) << "unchanged: not written again";
    EXPECT_EQ(read_bytes(mpk)[0x100], 7);

    // A later attach reads both back.
    Machine again;
    again.saves.attach({dir.path(), "NTSE_TEST", "eeprom4k", true});
    EXPECT_EQ(again.saves.contents(SaveMedium::Eeprom), read_bytes(eep));
    EXPECT_EQ(again.saves.contents(SaveMedium::Pak), read_bytes(mpk));
}

// The files of a ROM sit beside it whatever folder the program started in, so the launcher, a
// shell and a double click all find the same saves; a relative ROM path is the current folder's.
TEST(RuntimeSaves, BesideTheRomWhateverTheCurrentFolder) {
    TempFolder dir;
    korvix::tools::RomSpec spec;
    // The slashes become underscores in the stem, so the save is a single file in the ROM's
    // folder, NTSE_SAVE_.._TEST.sra.
    spec.title = "SAVE/../TEST";  // a title that names a path
    spec.code = korvix::tools::words_to_bytes({0x03E00008u, 0});
    fs::create_directories(dir.path() / "roms");
    fs::create_directories(dir.path() / "elsewhere");
    korvix::tools::write_file(dir.path() / "roms" / "game.z64", korvix::tools::build_rom(spec));
    // The current folder belongs to the whole process. It is kept here and put back below, before
    // the temporary folder is removed and other tests run.
    const fs::path start = fs::current_path();
    const fs::path file = dir.path() / "roms" / "NTSE_SAVE_.._TEST.sra";
    {
        Runtime rt;
        // The settings have to be in place before load_rom, which attaches the save memory by
        // them.
        rt.game_settings.save_type = "auto";
        fs::current_path(dir.path());
        ASSERT_TRUE(rt.load_rom("roms/game.z64"));
        // The folder changes between the load and the first write, so the save lands beside the
        // ROM only if the relative path was resolved when the ROM was loaded.
        fs::current_path(dir.path() / "elsewhere");
        rt.save_pak().sram_write32(kSramBase, 0x12345678u);
        // The save has to be on disk when this scope ends, as the next Runtime knows it only
        // through the file.
        rt.reset();
    }
    {
        Runtime rt;
        rt.game_settings.save_type = "auto";
        ASSERT_TRUE(rt.load_rom((dir.path() / "roms" / "game.z64").string()));
        EXPECT_EQ(rt.save_pak().sram_read32(kSramBase), 0x12345678u);
        // A save folder of one's own takes them instead.
        rt.save_folder = dir.path() / "elsewhere";
        // A new save folder counts from the next load, hence the second load_rom. No save exists
        // in that folder, so the word reads blank instead of 0x12345678.
        ASSERT_TRUE(rt.load_rom((dir.path() / "roms" / "game.z64").string()));
        EXPECT_EQ(rt.save_pak().sram_read32(kSramBase), 0xFFFFFFFFu);
    }
    fs::current_path(start);
    EXPECT_EQ(read_bytes(file).size(), 32768u);
    // The last load only read, and reading blank memory must not create a file.
    EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
}

}  // namespace
