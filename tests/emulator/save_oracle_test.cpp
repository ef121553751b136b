// One save memory test program (programs/hw_eeprom.c, hw_sram.c, hw_flash.c, hw_cpak.c), run on
// mupen64plus with the save memory given to it and, recompiled, on the reference runtime, which
// finds the kind by itself. The words the program reads back after writing must agree; the
// tables below give the deliberate differences. Then the runtime runs the program again with the
// same save folder: what the first run wrote must be there at the second one's boot.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "emulator_runner.hpp"
#include "fixture_symbols.hpp"
#include "n64_runtime/runtime_core.hpp"
#include "n64_runtime/save_files.hpp"

// The kPrograms row whose name equals KORVIX_PROGRAM drives both tests: it sets up the machines
// and says what to expect of the result words. A run on either machine ends as a ProgramRun, a
// copy of the program's result array with a problem text beside it. The emulator's run and the
// pair of runtime runs are made on first use and held in function statics, so the tests share them
// in whichever order they start. Within the pair the order matters: the save folder is emptied
// before the first run only, so the second starts from the first one's files.
extern const std::unordered_map<uint32_t, n64_rt::RecompFunc> kRecompFunctionTable;

void korvix_cov(uint32_t) {}

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kDone = 0x600DF00Du;
// Sizes both the emulator's probe range and the runtime's copy loop. Indexes in kPrograms must
// stay below it, because the word vectors are indexed directly.
constexpr unsigned kResultWords = 64;
// An index into the result words, not a count: that word is expected to be 0 in the first run and
// 1 in the second.
constexpr unsigned kBootCount = 1;

// Takes one index out of the comparison between machines; a Fact for the same index would still be
// checked on both.
struct Differs {
    unsigned index;
    const char* why;
};

// result[run2] of the second run must be result[run1] of the first.
struct Kept {
    // Both are positions in the result array, not run numbers: {4, 7} in the hw_eeprom row holds
    // result[4] of the second run against result[7] of the first.
    unsigned run2, run1;
    const char* what;
};

// A value the hardware documentation gives, checked on both runs.
struct Fact {
    unsigned index;
    uint32_t value;
    const char* what;
};

// Rows are filled by position, so a field added or moved here must be carried into every row of
// kPrograms.
struct Program {
    const char* name;
    const char* emulator_save_type;  // as the emulator's ROM catalogue names it
    const char* probe;               // more probe settings
    bool memory_pak;
    // Also the index into kSaveMediums that gives the save file's extension.
    n64_rt::SaveMedium medium;
    // In bytes: 4 Kbit of EEPROM is 4096 / 8 = 512.
    uint32_t file_size;
    // Null, as for hw_cpak, leaves out the trace checks of both runs.
    const char* picked;  // the trace line that tells the kind the runtime found
    unsigned compared;   // result[1 .. compared] are compared
    std::vector<Fact> facts;
    std::vector<Differs> differs;
    std::vector<Kept> kept;
};

// With fifteen lines the highest address is 0x7FFF, so 0x8000 loses its only set bit and lands on
// 0x0000.
constexpr const char* kPakMirror =
    "the runtime's controller pak decodes fifteen address lines, so 0x8000 reads back the 0xFE written there, which "
    "is what libultra's rumble probe takes for a controller pak; mupen64plus reads zeros there";

// clang-format off
const Program kPrograms[] = {
    {"hw_eeprom", "Eeprom 4KB", "", false, n64_rt::SaveMedium::Eeprom, 512,
     "Save: EEPROM 4 Kbit, found because the program read an EEPROM block on joybus channel 4", 15,
     {{2, 0x03008000u, "status: 4 Kbit type 0x0080, not busy"}, {9, 0x08, "read answered"}},
     {{13, "mupen64plus's EEPROM leaves the receive count of a command it does not know as it was; the runtime "
           "sets the no-answer bit, as for a controller that does not answer"}},
     {{4, 7, "block 9"}, {5, 8, "block 9"}}},
    {"hw_sram", "SRAM", "", false, n64_rt::SaveMedium::Sram, 32768,
     "Save: SRAM 32 KiB, found because the program read by PI DMA from 0x08000000", 21,
     {{2, 0xFFFFFFFFu, "blank SRAM"}},
     {},
     {{2, 4, "0x08000100"}, {3, 5, "0x08000104"}}},
    {"hw_flash", "Flash RAM", "", false, n64_rt::SaveMedium::Flash, 131072,
     "Save: FlashRAM 128 KiB, found because the program wrote the command 0xf0000000 to the FlashRAM command "
     "register",
     22,
     {{5, 0x11118001u, "silicon id, first word"},
      {6, 0x00C2001Eu, "silicon id, second word"},
      {8, 0xFFFFFFFFu, "an erased page"},
      {17, 0x53415645u, "page 0 programmed"}},
     {},
     {{2, 13, "page 1"}, {3, 14, "page 1"}}},
    {"hw_cpak", "", "TESSARO_PROBE_PAK=memory", true, n64_rt::SaveMedium::Pak, 32768, nullptr, 21,
     {{2, 0x03050001u, "status: standard controller, a pak inserted"},
      {18, 0x00710000u, "a formatted pak: the index's sum of 123 free pages"},
      {19, 0x00030003u, "free pages"},
      {20, 0x00010100u, "device id 1, one bank, version 0"},
      {21, 0xFFF2u, "the id block's checksums"}},
     {{12, kPakMirror}, {13, kPakMirror}},
     {{4, 7, "0x0500"}, {5, 8, "0x0504"}}},
};
// clang-format on

const Program& program() {
    for (const Program& p : kPrograms)
        if (std::string(p.name) == KORVIX_PROGRAM) return p;
    // A program without a row stops the test that asked, since no expectation could be picked for
    // it.
    throw std::runtime_error("no table for " + std::string(KORVIX_PROGRAM));
}

std::string fixture(const char* suffix) { return std::string(KORVIX_FIXTURE_DIR) + "/" + KORVIX_PROGRAM + suffix; }

// The mask drops the top three address bits, turning a KSEG0 address into an offset in RDRAM:
// 0x80012340 becomes 0x00012340.
uint32_t result_address() { return korvix::testing::fixture_symbol_address(fixture(".sym"), "result") & 0x1FFFFFFFu; }

fs::path work_dir() { return fs::absolute(std::string("saves_") + KORVIX_PROGRAM); }

struct ProgramRun {
    std::vector<uint32_t> words;
    std::string problem;
    std::string trace;
};

ProgramRun run_on_emulator() {
    ProgramRun run;
    const uint32_t result = result_address();
    char probe[200];
    // The done address and the start of the range are the same, as result[0] is the word that
    // receives kDone; the range is 4 * 64 = 256 bytes.
    std::snprintf(probe, sizeof probe, "TESSARO_PROBE_DONE=0x%X TESSARO_PROBE_AT=1200 TESSARO_PROBE_RANGES=0x%X:%u %s",
                  result, result, 4 * kResultWords, program().probe);
    const korvix::testing::EmulatorRun emu =
        korvix::testing::run_emulator(fixture(".z64"), work_dir() / "emulator", probe, 0, program().emulator_save_type);
    run.words = korvix::testing::result_words(emu, result, kResultWords, run.problem);
    return run;
}

// One run on the runtime with its save files in `saves`.
ProgramRun run_on_runtime(const fs::path& saves) {
    ProgramRun run;
    auto& rt = n64_rt::global_runtime();
    // The runtime is one global object used again by the second run, so each run resets it before
    // setting it up.
    rt.reset();
    rt.save_folder = saves;
    // The program's row is not consulted here: the kind has to be found by the runtime, which the
    // trace check on picked relies on.
    rt.game_settings.save_type = "auto";
    rt.controllers().apply({.rumble = false, .use_pad = false, .memory_pak = program().memory_pak});
    if (!rt.load_rom(fixture(".z64"))) {
        run.problem = "the runtime cannot load " + fixture(".z64");
        return run;
    }
    rt.register_function_table(kRecompFunctionTable);
    rt.watchdog_limit = std::chrono::milliseconds(20000);
    rt.boot_and_run_entry();
    // Trace and words are copied into run before the reset below, so the result does not depend on
    // what that leaves in the runtime.
    for (const std::string& line : rt.trace_log()) run.trace += line + "\n";
    const uint8_t* p = rt.rdram().data() + result_address();
    // RDRAM is read as big-endian bytes whatever the host's order: 60 0D F0 0D gives 0x600DF00D.
    for (unsigned i = 0; i < kResultWords; ++i, p += 4)
        run.words.push_back((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
    rt.reset();  // writes what is left, and lets go of the folder
    rt.save_folder.clear();
    return run;
}

const ProgramRun& emulator_run() {
    // A run that ended with a problem is kept as well and not tried again.
    static const ProgramRun run = run_on_emulator();
    return run;
}

// The first and second runs on the runtime, from an empty save folder.
const std::vector<ProgramRun>& runtime_runs() {
    static const std::vector<ProgramRun> runs = [] {
        const fs::path saves = work_dir() / "runtime";
        // Files left by an earlier execution of the test would make the first run's boot count
        // differ from 0.
        fs::remove_all(saves);
        fs::create_directories(saves);
        std::vector<ProgramRun> out;
        out.push_back(run_on_runtime(saves));
        out.push_back(run_on_runtime(saves));
        return out;
    }();
    return runs;
}

// Comparisons go through this text so that a failure shows both values in hexadecimal.
std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

// Null means that the two machines must agree on this word.
const char* difference(unsigned index) {
    for (const Differs& d : program().differs)
        if (d.index == index) return d.why;
    return nullptr;
}

void print(const char* who, const std::vector<uint32_t>& words) {
    if (!std::getenv("KORVIX_HW_PRINT")) return;
    for (unsigned i = 0; i <= program().compared; ++i)
        std::printf("%s result[%u] = %s\n", who, i, hex(words[i]).c_str());
}

}  // namespace

TEST(SaveEmulator, RuntimeReadsBackWhatTheEmulatorReadsBack) {
    if (!korvix::testing::emulator_available()) GTEST_SKIP() << korvix::testing::emulator_missing();
    const ProgramRun& emu = emulator_run();
    // A failed run may have no words at all, so this must stop the test before words[0] is read.
    ASSERT_FALSE(emu.words.empty()) << emu.problem;
    ASSERT_EQ(hex(emu.words[0]), hex(kDone));
    print("emulator", emu.words);
    for (const Fact& fact : program().facts)
        EXPECT_EQ(hex(emu.words[fact.index]), hex(fact.value))
            << "emulator result[" << fact.index << "]: " << fact.what;
    // The first run is the one that started from an emptied folder, which facts such as blank SRAM
    // reading 0xFFFFFFFF need.
    const ProgramRun& rt = runtime_runs().front();
    ASSERT_TRUE(rt.problem.empty()) << rt.problem;
    print("runtime", rt.words);
    ASSERT_EQ(hex(rt.words[0]), hex(kDone)) << "the program did not finish on the runtime:\n" << rt.trace;
    for (const Fact& fact : program().facts)
        EXPECT_EQ(hex(rt.words[fact.index]), hex(fact.value)) << "runtime result[" << fact.index << "]: " << fact.what;
    for (unsigned i = 1; i <= program().compared; ++i) {
        if (const char* why = difference(i)) {
            std::printf("deliberate difference, result[%u]: runtime %s, emulator %s (%s)\n", i,
                        hex(rt.words[i]).c_str(), hex(emu.words[i]).c_str(), why);
            continue;
        }
        EXPECT_EQ(hex(rt.words[i]), hex(emu.words[i])) << "result[" << i << "]";
    }
}

TEST(SaveEmulator, SavesComeBackWhenTheProgramStartsAgain) {
    const std::vector<ProgramRun>& runs = runtime_runs();
    for (const ProgramRun& run : runs) {
        ASSERT_TRUE(run.problem.empty()) << run.problem;
        ASSERT_EQ(hex(run.words[0]), hex(kDone)) << run.trace;
    }
    const Program& p = program();
    EXPECT_EQ(runs[0].words[kBootCount], 0u) << "a blank save at the first start";
    EXPECT_EQ(runs[1].words[kBootCount], 1u) << "the first run's header at the second start";
    for (const Kept& k : p.kept)
        EXPECT_EQ(hex(runs[1].words[k.run2]), hex(runs[0].words[k.run1])) << k.what << " as the first run left it";
    if (p.picked) {
        EXPECT_NE(runs[0].trace.find(p.picked), std::string::npos) << runs[0].trace;
        EXPECT_NE(runs[1].trace.find("of an earlier run"), std::string::npos) << runs[1].trace;
    }
    const fs::path file = work_dir() / "runtime" /
                          (n64_rt::save_file_stem("NTSE", "TESSARO FIXTURE") +
                           n64_rt::kSaveMediums[static_cast<unsigned>(p.medium)].extension);
    // With an error code a missing file gives the largest uintmax_t instead of an exception, so
    // the size check fails and names the path.
    std::error_code ec;
    EXPECT_EQ(fs::file_size(file, ec), p.file_size) << file;
    // Counting catches a save written under a second name or for another medium, which the size
    // check alone would miss.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(work_dir() / "runtime")) ++entries;
    EXPECT_EQ(entries, 1u) << "one save file and nothing else";
}
