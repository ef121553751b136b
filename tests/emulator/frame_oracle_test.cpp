// The picture: the sample demo ROM (samples/demo.c) draws a framebuffer and points the VI at it.
// The frame the emulator's VI shows, written by the probe, must be the frame the runtime's VI
// registers and RDRAM give, pixel for pixel (both expand 5-bit channels the same way).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "emulator_runner.hpp"
#include "n64_runtime/memory_map.hpp"
#include "n64_runtime/runtime_core.hpp"
#include "n64_runtime/vi_framebuffer.hpp"
#include "probe_frame.hpp"

extern const std::unordered_map<uint32_t, n64_rt::RecompFunc> kRecompFunctionTable;
void korvix_cov(uint32_t) {}

TEST(EmulatorFrame, RuntimeShowsThePictureTheEmulatorShows) {
    if (!korvix::testing::emulator_available()) GTEST_SKIP() << korvix::testing::emulator_missing();
    const std::string rom = std::string(KORVIX_FIXTURE_DIR) + "/" + KORVIX_PROGRAM + ".z64";
    const std::filesystem::path work = std::filesystem::absolute(std::string("probe_") + KORVIX_PROGRAM);
    const std::filesystem::path ppm = work / "frame.ppm";
    const korvix::testing::EmulatorRun emu =
        korvix::testing::run_emulator(rom, work, "TESSARO_PROBE_AT=30 TESSARO_PROBE_FRAME='" + ppm.string() + "'");
    ASSERT_TRUE(emu.problem.empty()) << emu.problem;
    const n64_rt::ViFrame shown = korvix::testing::read_probe_frame(ppm);
    ASSERT_GT(shown.pixels.size(), 0u) << "the probe wrote no frame";

    // The demo spins once it has drawn: the watchdog ends it.
    auto& rt = n64_rt::global_runtime();
    rt.reset();
    ASSERT_TRUE(rt.load_rom(rom));
    rt.register_function_table(kRecompFunctionTable);
    rt.watchdog_limit = std::chrono::milliseconds(500);
    rt.boot_and_run_entry();
    const n64_rt::ViState vi = rt.vi().state();
    const auto& regs = emu.records.back().vi_regs;
    EXPECT_EQ(vi.ctrl(), regs.at("STATUS"));
    EXPECT_EQ(vi.origin(), regs.at("ORIGIN"));
    EXPECT_EQ(vi.width(), regs.at("WIDTH"));
    const n64_rt::ViFrame frame =
        n64_rt::convert_vi_frame(rt.rdram(), vi.ctrl(), vi.origin(), vi.width(), vi.width() * 3 / 4);
    ASSERT_EQ(frame.width, shown.width);
    ASSERT_EQ(frame.height, shown.height);
    size_t differ = 0;
    for (size_t i = 0; i < frame.pixels.size(); ++i) {
        if (frame.pixels[i] != shown.pixels[i] && ++differ <= 5) {
            ADD_FAILURE() << "pixel (" << i % frame.width << ", " << i / frame.width << "): runtime " << std::hex
                          << frame.pixels[i] << ", emulator " << shown.pixels[i];
        }
    }
    EXPECT_EQ(differ, 0u);
}
