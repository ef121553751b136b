// An RSP task started and waited for as a libultra program does (programs/rsp_task.c): the task
// record and its load, the SP interrupt at its end turned into the message main's blocking receive
// waits for, the sum its microcode wrote back. Outcome on mupen64plus with its low-level RSP plugin, on
// cen64 through the oracle beside the repository, and recompiled on the runtime; each must get
// the message and the data the hardware documentation gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "emulator_runner.hpp"
#include "fixture_symbols.hpp"
#include "n64_runtime/runtime_core.hpp"

extern const std::unordered_map<uint32_t, n64_rt::RecompFunc> kRecompFunctionTable;

// The generated code is the instrumented copy the runtime's differential tests use.
void korvix_cov(uint32_t) {}

namespace {

constexpr uint32_t kDone = 0x600DF00Du;
constexpr unsigned kCen64Vi = 40;

struct Fact {
    unsigned index;
    uint32_t value;
    const char* what;
};

// What the documentation gives: the message, one each of post and interrupt, VADD's clamped sums,
// the RSP halted and broken with signal 2 cleared by the handler, the SP line acknowledged, SP_PC
// after the BREAK (IMEM 0x0DC).
const Fact kFacts[] = {
    {1, 0x5350444Eu, "the task-done message received"},
    {2, 1, "messages posted"},
    {3, 1, "interrupts taken"},
    {6, 0x000B0016u, "sum lanes 0-1"},
    {7, 0x0021002Cu, "sum lanes 2-3"},
    {8, 0x7FFF8000u, "sum lanes 4-5, clamped"},
    {9, 0xFFFEFF9Cu, "sum lanes 6-7"},
    {10, 0x3, "SP_STATUS: halted, broke, signal 2 cleared"},
    {11, 0, "MI_INTR's SP bit after the handler"},
    {12, 0xE0, "SP_PC after the BREAK"},
};

std::string fixture(const char* suffix) { return std::string(KORVIX_FIXTURE_DIR) + "/" + KORVIX_PROGRAM + suffix; }
uint32_t result_address() { return korvix::testing::fixture_symbol_address(fixture(".sym"), "result") & 0x1FFFFFFFu; }

struct Outcome {
    std::string problem;
    std::vector<uint32_t> words;
};

Outcome from_rdram(const uint8_t* rdram, size_t size) {
    Outcome run;
    const uint32_t at = result_address();
    for (uint32_t i = 0; i < 64 && at + 4 * i + 4 <= size; ++i) {
        const uint8_t* p = rdram + at + 4 * i;
        run.words.push_back((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
    }
    if (run.words.empty() || run.words[0] != kDone) run.problem = "the program did not finish";
    return run;
}

Outcome on_mupen() {
    if (!korvix::testing::emulator_available()) return {korvix::testing::emulator_missing(), {}};
    if (std::string(KORVIX_RSP_Z64).empty())
        return {"mupen64plus's low-level RSP plugin is not installed (Debian: mupen64plus-rsp-z64)", {}};
    char probe[128];
    std::snprintf(probe, sizeof probe, "TESSARO_PROBE_DONE=0x%X TESSARO_PROBE_AT=600 TESSARO_PROBE_RANGES=0x%X:256",
                  result_address(), result_address());
    const auto emu = korvix::testing::run_emulator(fixture(".z64"), std::filesystem::absolute("task_mupen"), probe, 0, "",
                                                   KORVIX_RSP_Z64);
    if (!emu.problem.empty()) return {emu.problem, {}};
    Outcome run;
    for (uint32_t i = 0; i < 64; ++i) {
        const auto it = emu.records.back().memory.find(result_address() + 4 * i);
        run.words.push_back(it == emu.records.back().memory.end() ? 0 : it->second);
    }
    if (run.words[0] != kDone) run.problem = "the program did not finish on mupen64plus";
    return run;
}

Outcome on_cen64() {
    if (std::string(KORVIX_CEN64_CAPTURE).empty())
        return {"cen64 (Debian: cen64) is not installed, or KORVIX_CEN64_ORACLE names no oracle folder", {}};
    const std::filesystem::path work = std::filesystem::absolute("task_cen64");
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    std::ostringstream command;
    command << "env ORACLE_BUILD='" << (work / "build").string() << "' DUMP=1 WORDS=" << std::hex << result_address()
            << ":16 bash '" << KORVIX_CEN64_CAPTURE << "' '" << fixture(".z64") << "' '" << work.string() << "' "
            << std::dec << kCen64Vi << " > '" << (work / "capture.log").string() << "' 2>&1";
    std::system(command.str().c_str());
    char dump[32];
    std::snprintf(dump, sizeof dump, "vi_%05u_rdram.bin", kCen64Vi);
    std::ifstream in(work / dump, std::ios::binary);
    const std::vector<uint8_t> rdram((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (rdram.empty()) return {"cen64 left no RDRAM dump (see " + (work / "capture.log").string() + ")", {}};
    return from_rdram(rdram.data(), rdram.size());
}

void expect_facts(const Outcome& run, const char* machine) {
    for (const Fact& f : kFacts) {
        char want[16], got[16];
        std::snprintf(want, sizeof want, "0x%X", f.value);
        std::snprintf(got, sizeof got, "0x%X", run.words[f.index]);
        EXPECT_STREQ(got, want) << machine << ": result[" << f.index << "] " << f.what;
    }
    std::printf("%s: main blocked in its receive: %u, the idle thread ran: %u, Count ticks to the message: %u\n",
                machine, run.words[4], run.words[5], run.words[13]);
}

Outcome on_runtime() {
    auto& rt = n64_rt::global_runtime();
    rt.reset();
    if (!rt.load_rom(fixture(".z64"))) return {"the runtime cannot load " + fixture(".z64"), {}};
    rt.register_function_table(kRecompFunctionTable);
    rt.watchdog_limit = std::chrono::milliseconds(20000);
    rt.boot_and_run_entry();
    Outcome run = from_rdram(rt.rdram().data(), rt.rdram().size());
    if (!run.problem.empty()) {
        run.problem += ":";
        for (const std::string& line : rt.trace_log()) run.problem += "\n  " + line;
    }
    return run;
}

}  // namespace

// Recompiled: the task runs alongside the CPU in machine time, main blocks, the idle thread runs
// until the RSP's slice ends the task, and the interrupt's message wakes main, well within a field.
TEST(RspTask, RuntimeGetsTheMessageAndTheData) {
    const Outcome run = on_runtime();
    ASSERT_TRUE(run.problem.empty()) << run.problem;
    expect_facts(run, "runtime");
    EXPECT_EQ(run.words[4], 1u) << "main blocked in its receive";
    EXPECT_GT(run.words[13], 0u);
    EXPECT_LT(run.words[13], 781250u) << "Count ticks to the message: less than a field";
    // Machine time makes the run reproducible, the instant of the message included.
    const Outcome again = on_runtime();
    ASSERT_TRUE(again.problem.empty()) << again.problem;
    EXPECT_EQ(again.words, run.words);
}

TEST(RspTask, EmulatorsGetTheMessageAndTheData) {
    const Outcome mupen = on_mupen(), cen64 = on_cen64();
    if (!mupen.problem.empty() && !cen64.problem.empty())
        GTEST_SKIP() << "no emulator: mupen64plus: " << mupen.problem << "; cen64: " << cen64.problem;
    for (const auto& [outcome, machine] : {std::pair{&mupen, "mupen64plus"}, std::pair{&cen64, "cen64"}}) {
        if (outcome->problem.empty()) {
            expect_facts(*outcome, machine);
        } else {
            std::printf("%s not run: %s\n", machine, outcome->problem.c_str());
        }
    }
}
