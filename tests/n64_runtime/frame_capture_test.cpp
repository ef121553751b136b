// Frame capture: the field lists the environment gives, which fields a plan captures and with
// what picture, and the field clock of a running program. The PNG bytes themselves are checked
// against zlib and Pillow by png_writer_test.py.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "n64_runtime/frame_capture.hpp"
#include "n64_runtime/png_writer.hpp"
#include "n64_runtime/runtime_core.hpp"
#include "rom_builder.hpp"

namespace {

using n64_rt::CapturePlan;
using n64_rt::FrameCapture;

std::filesystem::path fresh_dir(const std::string& name) {
    const auto dir = std::filesystem::temp_directory_path() / ("tessaro_capture_" + name);
    std::filesystem::remove_all(dir);
    return dir;
}

std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CapturePlan, FieldListsParseOrRejectWhole) {
    struct Case {
        const char* text;
        std::optional<std::vector<uint64_t>> fields;
    };
    const std::vector<Case> cases = {
        {"60,120", std::vector<uint64_t>{60, 120}},
        {" 120 , 60,60", std::vector<uint64_t>{60, 120}},  // sorted, repeats dropped
        {"0", std::vector<uint64_t>{0}},
        {"100000000", std::vector<uint64_t>{100000000}},
        {"100000001", std::nullopt},  // past the largest field number
        {"60,", std::nullopt},
        {",60", std::nullopt},
        {"-1", std::nullopt},
        {"6O", std::nullopt},
        {"60;120", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(n64_rt::parse_field_list(c.text), c.fields) << '"' << c.text << '"';
    }
}

TEST(CapturePlan, EnvironmentValuesBadOnesReported) {
    std::vector<std::string> problems;
    CapturePlan plan = n64_rt::capture_plan_from("2,1", "frames", "5", problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(plan.fields, (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(plan.stop_after_field, 5u);
    EXPECT_EQ(plan.dir, (std::filesystem::current_path() / "frames").lexically_normal());

    plan = n64_rt::capture_plan_from(nullptr, nullptr, nullptr, problems);
    EXPECT_TRUE(plan.empty());
    EXPECT_EQ(plan.dir, std::filesystem::current_path().lexically_normal());

    plan = n64_rt::capture_plan_from("sixty", nullptr, "1e3", problems);
    EXPECT_TRUE(plan.empty());
    EXPECT_EQ(problems, (std::vector<std::string>{
                            "Capture: KORVIX_CAPTURE_FIELDS is not a list of field numbers: \"sixty\"",
                            "Capture: KORVIX_STOP_AFTER_FIELD is not a field number: \"1e3\""}));
}

TEST(CapturePlan, FieldsStartWhenTheViCountsThem) {
    // On manual time: one nanosecond before a field's start the VI still counts the field before.
    auto rt = std::make_unique<n64_rt::Runtime>();
    rt->clock().use_manual_time(true);
    rt->clock().restart();
    uint64_t at = 0;
    for (uint64_t field : {1u, 2u, 3u, 60u, 61u, 120u, 100000u}) {
        const uint64_t start = static_cast<uint64_t>(n64_rt::field_start(field).count());
        rt->clock().advance(std::chrono::nanoseconds(start - 1 - at));
        EXPECT_EQ(rt->vi().field_number(), field - 1) << field;
        rt->clock().advance(std::chrono::nanoseconds(1));
        EXPECT_EQ(rt->vi().field_number(), field) << field;
        at = start;
    }
    EXPECT_EQ(n64_rt::field_start(0), std::chrono::nanoseconds(0));
    EXPECT_EQ(n64_rt::capture_file("d", 60), std::filesystem::path("d") / "frame_0060.png");
    EXPECT_EQ(n64_rt::capture_file("d", 123456), std::filesystem::path("d") / "frame_123456.png");
}

// A 16-bit VI picture of 4x3 pixels at 0x100000, every pixel `colour` (RGBA 5551).
struct TinyScreen {
    std::vector<uint8_t> rdram = std::vector<uint8_t>(n64_rt::kRdramSize, 0);
    n64_rt::ViState vi = [] {
        n64_rt::ViState vi;
        vi.regs[0] = 0x3202;      // VI_CTRL
        vi.regs[1] = 0x00100000;  // VI_ORIGIN
        vi.regs[2] = 4;           // VI_WIDTH
        vi.shown_origin = vi.regs[1];  // latched at the field's start
        return vi;
    }();

    void fill(uint16_t colour) {
        for (uint32_t i = 0; i < 12; ++i) {
            rdram[0x100000 + 2 * i] = static_cast<uint8_t>(colour >> 8);
            rdram[0x100000 + 2 * i + 1] = static_cast<uint8_t>(colour);
        }
    }
};

TEST(FrameCapture, WritesOnlyPlannedFieldsWithThePictureOfThatMoment) {
    const auto dir = fresh_dir("planned") / "made";  // created on the first capture
    FrameCapture capture(CapturePlan{{2, 4}, dir, 5});
    EXPECT_EQ(capture.next_due(0), 2u);
    EXPECT_EQ(capture.next_due(3), 4u);
    EXPECT_EQ(capture.next_due(5), 5u);  // the stop
    EXPECT_EQ(capture.next_due(6), std::nullopt);
    EXPECT_FALSE(capture.stop_due(4));
    EXPECT_TRUE(capture.stop_due(5));

    TinyScreen screen;
    const uint16_t colours[] = {0xF801, 0x07C1, 0x003F, 0xFFFF, 0x0001};  // red, green, blue, white, black
    std::vector<std::optional<std::string>> lines;
    for (uint64_t field = 1; field <= 5; ++field) {
        screen.fill(colours[field - 1]);
        const auto note = capture.on_field(field, screen.vi, screen.rdram);
        if (note) {
            EXPECT_TRUE(note->written) << field;
        }
        lines.push_back(note ? std::optional<std::string>(note->line) : std::nullopt);
    }
    EXPECT_EQ(lines[0], std::nullopt);
    EXPECT_EQ(lines[1], "Capture: field 2: 4x3 written to " + (dir / "frame_0002.png").string());
    EXPECT_EQ(lines[2], std::nullopt);
    EXPECT_EQ(lines[3], "Capture: field 4: 4x3 written to " + (dir / "frame_0004.png").string());
    EXPECT_EQ(lines[4], std::nullopt);
    // Field 2 showed green, field 4 white: the file is the encoding of what the window shows.
    EXPECT_EQ(file_bytes(dir / "frame_0002.png"), n64_rt::encode_png_rgb(4, 3, std::vector<uint32_t>(12, 0x00FF00)));
    EXPECT_EQ(file_bytes(dir / "frame_0004.png"), n64_rt::encode_png_rgb(4, 3, std::vector<uint32_t>(12, 0xFFFFFF)));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 2);
}

TEST(FrameCapture, BlankVideoAndUnwritableFolderAreReportedNotWritten) {
    const auto dir = fresh_dir("blank");
    TinyScreen screen;
    screen.vi.regs[0] = 0;  // VI blanked
    FrameCapture capture(CapturePlan{{1}, dir, 0});
    auto note = capture.on_field(1, screen.vi, screen.rdram);
    ASSERT_TRUE(note);
    EXPECT_FALSE(note->written);
    EXPECT_EQ(note->line, "Capture: field 1: the VI shows no picture");
    EXPECT_FALSE(std::filesystem::exists(dir));

    // A file where the folder should be.
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "file").put('x');
    screen.vi.regs[0] = 0x3202;
    FrameCapture blocked(CapturePlan{{1}, dir / "file", 0});
    note = blocked.on_field(1, screen.vi, screen.rdram);
    ASSERT_TRUE(note);
    EXPECT_FALSE(note->written);
    EXPECT_EQ(note->line, "Capture: field 1: cannot write " + (dir / "file" / "frame_0001.png").string());
}

TEST(PngWriter, ChecksumsAndRejectedSizes) {
    const std::string text = "Wikipedia";  // the worked example of Adler-32: 0x11E60398
    EXPECT_EQ(n64_rt::adler32(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0x11E60398u);
    EXPECT_EQ(n64_rt::adler32(nullptr, 0), 1u);
    const std::vector<uint8_t> ones(100000, 0xFF);  // long enough to need the reduction (zlib.adler32)
    EXPECT_EQ(n64_rt::adler32(ones.data(), ones.size()), 0x149A302Cu);
    EXPECT_TRUE(n64_rt::encode_png_rgb(0, 1, {}).empty());
    EXPECT_TRUE(n64_rt::encode_png_rgb(2, 2, std::vector<uint32_t>(3)).empty());
    EXPECT_FALSE(n64_rt::encode_png_rgb(2, 2, std::vector<uint32_t>(4)).empty());
}

// The field clock, on a runtime of the test's own running a program that shows a picture, then
// spins until it is asked to stop. The captures come at the fields' starts in machine time.
n64_rt::Runtime* clock_runtime = nullptr;

void show_and_spin(n64_rt::CpuContext&) {
    n64_rt::Runtime& rt = *clock_runtime;
    for (uint32_t i = 0; i < 12; ++i) {
        rt.rdram()[0x100000 + 2 * i] = 0xF8;  // red
        rt.rdram()[0x100000 + 2 * i + 1] = 0x01;
    }
    rt.on_mmio_write32(0x04400000u, 0x3202);
    rt.on_mmio_write32(0x04400004u, 0x00100000);
    rt.on_mmio_write32(0x04400008u, 4);
    // As a lifted `b .` with something in its delay slot: a safe point every two instructions.
    while (rt.clock().count_down(2) > 0 || !rt.service(rt.cpu(), 0x80000400u)) {
    }
}

void return_at_once(n64_rt::CpuContext&) {}

std::string tiny_rom(const std::string& name) {
    korvix::tools::RomSpec spec;
    spec.code = korvix::tools::words_to_bytes({0});
    const auto path = std::filesystem::temp_directory_path() / ("tessaro_capture_" + name);
    korvix::tools::write_file(path, korvix::tools::build_rom(spec));
    return path.string();
}

TEST(FieldClock, CapturesASpinningProgramAndStopsIt) {
    auto rt = std::make_unique<n64_rt::Runtime>();
    rt->set_host_window({});  // no window on Windows either: the trace holds the capture's lines alone
    clock_runtime = rt.get();
    ASSERT_TRUE(rt->load_rom(tiny_rom("spin.rom")));
    rt->register_function_table({{0x80000400u, &show_and_spin}});
    const auto dir = fresh_dir("clock");
    rt->capture_plan = CapturePlan{{1, 2}, dir, 2};
    rt->boot_and_run_entry();
    const std::vector<std::string> expected = {
        "Boot: entry 0x80000400, 1 functions registered",
        "Capture: field 1: 4x3 written to " + (dir / "frame_0001.png").string(),
        "Capture: field 2: 4x3 written to " + (dir / "frame_0002.png").string(),
        "Capture: program stopped after field 2",
    };
    EXPECT_EQ(rt->trace_log(), expected);
    const auto red = n64_rt::encode_png_rgb(4, 3, std::vector<uint32_t>(12, 0xFF0000));
    EXPECT_EQ(file_bytes(dir / "frame_0001.png"), red);
    EXPECT_EQ(file_bytes(dir / "frame_0002.png"), red);
}

TEST(FieldClock, ProgramThatEndsFirstLeavesLaterFieldsUncaptured) {
    auto rt = std::make_unique<n64_rt::Runtime>();
    ASSERT_TRUE(rt->load_rom(tiny_rom("quick.rom")));
    rt->register_function_table({{0x80000400u, &return_at_once}});
    const auto dir = fresh_dir("quick");
    // Field 100000 is half an hour away: the run must not wait for it.
    rt->capture_plan = CapturePlan{{100000}, dir, 0};
    rt->boot_and_run_entry();
    EXPECT_EQ(rt->trace_log().back(), "Capture: field 100000 not reached: the program ended before it");
    EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
