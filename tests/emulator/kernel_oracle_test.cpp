// The preemptive kernel (programs/kernel.c, kernel_os.c, kernel_os.S): threads switched by the
// program's own exception handler and dispatcher, message queues fed by the VI, PI and timer
// interrupts, threads destroyed and created again, a thread preempted while it computes with the
// FPU. At VI fields 60, 120 and 240 its counters and the fixed parts of the picture the VI shows
// must be the emulator's, recompiled and fully interpreted; the counters that run with time agree
// within a field or two (the emulator counts its fields from its own boot).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <unordered_map>
#include <vector>

#include "emulator_runner.hpp"
#include "fixture_symbols.hpp"
#include "n64_runtime/runtime_core.hpp"
#include "n64_runtime/vi_framebuffer.hpp"
#include "probe_frame.hpp"

extern const std::unordered_map<uint32_t, n64_rt::RecompFunc> kRecompFunctionTable;
void korvix_cov(uint32_t) {}

namespace {

constexpr uint64_t kFields[] = {60, 120, 240};
constexpr unsigned kWords = 22;

struct Check {
    unsigned index;
    const char* what;
    uint32_t tolerance;  // 0: the same word
    double ratio = 0;    // or this close as a ratio
};

// result[] of kernel.c.
const Check kChecks[] = {
    {1, "fields the program counted", 2},
    // Count ticks: mupen64plus's fields are some 4% longer in them than the runtime's (hw_vi checks
    // the ticks of a field within 8%), so its timer fires some 4% more often a field.
    {2, "timer messages (five a field)", 0, 0.06},
    {3, "FPU batches (one a field)", 2},
    {4, "FPU batches with a wrong result", 0},
    {5, "FPU batches whose rounding mode changed under them", 0},
    {6, "timer checks of the FPU registers and rounding", 0},
    {7, "PI transfers (one every two fields)", 1},
    {8, "PI transfers with wrong bytes", 0},
    {9, "worker runs (one every eight fields)", 1},
    {10, "the waiting worker destroyed and created again (every sixteen fields)", 1},
    {11, "threads spawned (one a field)", 2},
    {12, "spawned threads woken", 2},
    {13, "messages dropped", 0},
    {14, "exceptions the kernel does not take", 0},
    {15, "frames drawn", 2},
    {16, "draw messages out of order", 0},
    {17, "threads alive", 1},
    {18, "FPU result, high word", 0},
    {19, "FPU result, low word", 0},
};

// The picture's fixed rows (kernel.c): the pattern and the blocks of the checks; the bar's row.
constexpr unsigned kFixedRows[][2] = {{16, 112}, {128, 144}};
constexpr unsigned kBarRow = 168;

struct Snapshot {
    std::vector<uint32_t> words;
    n64_rt::ViFrame frame;
};

struct ProgramRun {
    std::vector<Snapshot> at;  // one per kFields
    std::string problem;
    std::string trace;
};

std::string fixture(const char* suffix) { return std::string(KORVIX_FIXTURE_DIR) + "/kernel" + suffix; }
uint32_t result_phys() { return korvix::testing::fixture_symbol_address(fixture(".sym"), "result") & 0x1FFFFFFFu; }

ProgramRun run_on_emulator() {
    ProgramRun run;
    const std::filesystem::path work = std::filesystem::absolute("probe_kernel");
    char probe[512];
    std::snprintf(probe, sizeof probe,
                  "TESSARO_PROBE_AT=60,120,240 TESSARO_PROBE_RANGES=0x%X:%u TESSARO_PROBE_FRAME='%s'", result_phys(),
                  4 * kWords, (work / "frame_%lu.ppm").string().c_str());
    const korvix::testing::EmulatorRun emu = korvix::testing::run_emulator(fixture(".z64"), work, probe);
    if (!emu.problem.empty()) {
        run.problem = emu.problem;
        return run;
    }
    for (uint64_t field : kFields) {
        const korvix::testing::EmulatorRecord* record = nullptr;
        for (const auto& r : emu.records)
            if (r.vi == field) record = &r;
        if (!record) {
            run.problem = "the emulator left no record at field " + std::to_string(field);
            return run;
        }
        Snapshot& s = run.at.emplace_back();
        for (unsigned i = 0; i < kWords; ++i) {
            const auto it = record->memory.find(result_phys() + 4 * i);
            s.words.push_back(it == record->memory.end() ? 0 : it->second);
        }
        s.frame = korvix::testing::read_probe_frame(work / ("frame_" + std::to_string(field) + ".ppm"));
    }
    return run;
}

// One run for each field, each stopped as the field begins: machine time makes them the same run.
ProgramRun run_on_runtime(const std::unordered_map<uint32_t, n64_rt::RecompFunc>& table) {
    ProgramRun run;
    auto& rt = n64_rt::global_runtime();
    for (uint64_t field : kFields) {
        rt.reset();
        if (!rt.load_rom(fixture(".z64"))) {
            run.problem = "the runtime cannot load " + fixture(".z64");
            return run;
        }
        rt.register_function_table(table);
        rt.learned_addresses_file.clear();
        rt.capture_plan = n64_rt::CapturePlan{{}, {}, field};
        rt.watchdog_limit = std::chrono::milliseconds(60000);
        rt.boot_and_run_entry();
        run.trace.clear();
        for (const std::string& line : rt.trace_log())
            if (line.rfind("Interpreter:", 0) != 0) run.trace += line + "\n";
        Snapshot& s = run.at.emplace_back();
        for (unsigned i = 0; i < kWords; ++i) {
            const uint8_t* p = rt.rdram().data() + result_phys() + 4 * i;
            s.words.push_back((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
        }
        const n64_rt::ViState vi = rt.vi().state();
        s.frame = n64_rt::convert_vi_frame(rt.rdram(), vi.ctrl(), vi.origin(), vi.width(), vi.width() * 3 / 4);
        EXPECT_EQ(rt.guest_fibers(), 0u) << "every thread's fiber is retired when the program ends";
    }
    return run;
}

const ProgramRun& emulator_run() {
    static const ProgramRun run = run_on_emulator();
    return run;
}

unsigned bar_length(const n64_rt::ViFrame& frame) {
    unsigned n = 0;
    for (unsigned x = 0; x < frame.width; ++x) n += frame.pixels[kBarRow * frame.width + x] == 0xFFFFFFu;
    return n;
}

// `how` ran the program; its snapshots against the emulator's.
void expect_agreement(const ProgramRun& rt, const char* how) {
    ASSERT_TRUE(rt.problem.empty()) << rt.problem;
    const ProgramRun& emu = emulator_run();
    ASSERT_TRUE(emu.problem.empty()) << emu.problem;
    for (size_t f = 0; f < std::size(kFields); ++f) {
        SCOPED_TRACE(std::string(how) + ", field " + std::to_string(kFields[f]));
        const Snapshot &r = rt.at[f], &e = emu.at[f];
        if (std::getenv("KORVIX_HW_PRINT")) {
            for (unsigned i = 0; i < kWords; ++i)
                std::printf("field %u result[%u]: %s %u, emulator %u\n", unsigned(kFields[f]), i, how, r.words[i],
                            e.words[i]);
        }
        for (const Check& check : kChecks) {
            const auto a = static_cast<int64_t>(r.words[check.index]), b = static_cast<int64_t>(e.words[check.index]);
            if (check.ratio > 0) {
                EXPECT_NEAR(static_cast<double>(a) / static_cast<double>(b), 1.0, check.ratio)
                    << "result[" << check.index << "] " << check.what << ": " << how << " " << a << ", emulator " << b;
                continue;
            }
            EXPECT_LE(std::abs(a - b), check.tolerance)
                << "result[" << check.index << "] " << check.what << ": " << how << " " << a << ", emulator " << b;
        }
        ASSERT_EQ(r.frame.width, 320u) << "the VI shows no picture";
        ASSERT_EQ(e.frame.width, 320u) << "the emulator's VI shows no picture";
        ASSERT_EQ(r.frame.height, e.frame.height);
        size_t differ = 0;
        for (const auto& rows : kFixedRows)
            for (size_t i = rows[0] * r.frame.width; i < rows[1] * r.frame.width; ++i)
                if (r.frame.pixels[i] != e.frame.pixels[i] && ++differ <= 5)
                    ADD_FAILURE() << "pixel (" << i % r.frame.width << ", " << i / r.frame.width << "): " << how << " "
                                  << std::hex << r.frame.pixels[i] << ", emulator " << e.frame.pixels[i];
        EXPECT_EQ(differ, 0u);
        // The bar is as long as the frames drawn (the one shown, or the one being drawn).
        const unsigned bar = bar_length(r.frame);
        EXPECT_LE(std::abs(static_cast<int>(bar) - static_cast<int>(bar_length(e.frame))), 2);
        EXPECT_LE(r.words[15] % 320 - bar, 1u) << "the bar against the frames drawn";
    }
}

}  // namespace

TEST(Kernel, EmulatorRunHoldsTheProgramsOwnChecks) {
    if (!korvix::testing::emulator_available()) GTEST_SKIP() << korvix::testing::emulator_missing();
    const ProgramRun& emu = emulator_run();
    ASSERT_TRUE(emu.problem.empty()) << emu.problem;
    for (size_t f = 0; f < std::size(kFields); ++f) {
        SCOPED_TRACE("field " + std::to_string(kFields[f]));
        for (const Check& check : kChecks) {
            if (check.tolerance == 0 && check.ratio == 0 && check.index < 18) {
                EXPECT_EQ(emu.at[f].words[check.index], 0u) << check.what;
            }
        }
        EXPECT_GT(emu.at[f].words[3], 0u) << "FPU batches ran";
        EXPECT_GT(emu.at[f].words[12], 0u) << "spawned threads were woken";
    }
}

TEST(Kernel, RecompiledRunAgreesWithTheEmulator) {
    const ProgramRun rt = run_on_runtime(kRecompFunctionTable);
    // More threads than fibers are kept: the least recently run were retired and came back.
    EXPECT_TRUE(std::regex_search(rt.trace, std::regex("Threads: \\d+ host fibers, at most 64 at once"))) << rt.trace;
    if (!korvix::testing::emulator_available()) GTEST_SKIP() << korvix::testing::emulator_missing();
    expect_agreement(rt, "recompiled");
}

TEST(Kernel, InterpretedRunAgreesWithTheEmulator) {
    const ProgramRun rt = run_on_runtime({});
    if (!korvix::testing::emulator_available()) GTEST_SKIP() << korvix::testing::emulator_missing();
    expect_agreement(rt, "interpreted");
}
