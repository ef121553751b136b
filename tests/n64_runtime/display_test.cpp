// The game window's decisions (settings to sizes, hot keys, scaling), the VI's field latch, and
// the display thread driving a stand-in window while a program runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "n64_runtime/display_layout.hpp"
#include "n64_runtime/runtime_core.hpp"

namespace {

using n64_rt::AspectMode;
using n64_rt::PixelRect;
using n64_rt::PixelSize;
using n64_rt::ScaleFilter;

// Cases go through the same settings-to-options conversion as a real settings record. Fullscreen
// is cleared because the record's default turns it on.
n64_rt::DisplayConfig config_for(const char* resolution, int32_t scale, const char* aspect) {
    korvix::GameSettings s;
    s.resolution = resolution;
    s.res_scale = scale;
    s.aspect_mode = aspect;
    s.fullscreen = false;
    return n64_rt::display_config(s);
}

// The empty size stands both for "auto" and for text that is refused. "10x10" and "99999x480" are
// well formed, so they check the size limits rather than the syntax.
TEST(DisplayLayout, ResolutionText) {
    struct Case {
        const char* text;
        PixelSize size;
    };
    const Case cases[] = {
        {"1920x1080", {1920, 1080}}, {"1366x768", {1366, 768}}, {"auto", {}},   {"", {}},
        {"1920x", {}},               {"x1080", {}},             {"10x10", {}},  {"99999x480", {}},
        {"640x480x2", {}},           {"640 x480", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(n64_rt::parse_resolution(c.text), c.size) << c.text;
}

// Each of the five values in the settings text differs from the default checked above it, so a key
// that was ignored would fail its line.
TEST(DisplayLayout, SettingsRecordToOptions) {
    const n64_rt::DisplayConfig defaults = n64_rt::display_config(korvix::GameSettings{});
    EXPECT_EQ(defaults.resolution, PixelSize{});
    EXPECT_EQ(defaults.scale, 3);
    EXPECT_EQ(defaults.filter, ScaleFilter::Smooth);
    EXPECT_EQ(defaults.aspect, AspectMode::ViSize);
    EXPECT_TRUE(defaults.fullscreen);
    korvix::GameSettings s;
    std::istringstream file("texture_filter=nearest\naspect_mode=4:3\nfullscreen=0\nres_scale=1\nresolution=800x600\n");
    korvix::parse_settings(file, s);
    const n64_rt::DisplayConfig c = n64_rt::display_config(s);
    EXPECT_EQ(c.resolution, (PixelSize{800, 600}));
    EXPECT_EQ(c.scale, 1);
    EXPECT_EQ(c.filter, ScaleFilter::Nearest);
    EXPECT_EQ(c.aspect, AspectMode::FourThree);
    EXPECT_FALSE(c.fullscreen);
}

// An automatic size is the VI size times the scale, reduced to fit the screen. 320x240 at 3 is
// 960x720; on an 800x560 screen the height is the tighter limit, so the width becomes 320 * 560 /
// 240 = 746, rounded down. At 4:3 the width is kept and the height follows: 640 * 3 / 4 = 480. The
// 64-pixel minimum applies to each side separately, so 16x12 loses its shape.
TEST(DisplayLayout, WindowClientSize) {
    struct Case {
        const char* resolution;
        int32_t scale;
        const char* aspect;
        PixelSize vi, screen, expected;
    };
    const Case cases[] = {
        {"auto", 1, "widescreen", {320, 240}, {1920, 1040}, {320, 240}},
        {"auto", 2, "widescreen", {320, 240}, {1920, 1040}, {640, 480}},
        {"auto", 3, "widescreen", {320, 240}, {1920, 1040}, {960, 720}},
        {"auto", 3, "widescreen", {320, 240}, {800, 560}, {746, 560}},    // shrunk to the screen, same shape
        {"auto", 1, "widescreen", {640, 240}, {1920, 1040}, {640, 240}},  // the VI's own shape
        {"auto", 1, "4:3", {640, 240}, {1920, 1040}, {640, 480}},         // shown at 4:3
        {"auto", 2, "widescreen", {}, {1920, 1040}, {640, 480}},          // no picture yet
        {"1024x768", 3, "widescreen", {320, 240}, {800, 560}, {1024, 768}},  // as asked, even if larger
        {"auto", 1, "widescreen", {16, 12}, {1920, 1040}, {64, 64}},         // never unusably small
    };
    for (const Case& c : cases) {
        EXPECT_EQ(n64_rt::window_client_size(config_for(c.resolution, c.scale, c.aspect), c.vi, c.screen), c.expected)
            << c.resolution << " x" << c.scale << " " << c.aspect << " vi " << c.vi.width << "x" << c.vi.height;
    }
}

// The picture grows until one side meets the client area, and the spare space is split evenly. In
// 1920x1080 a 4:3 picture is 1080 * 4 / 3 = 1440 wide, leaving (1920 - 1440) / 2 = 240 on each
// side. An empty client area must give an empty rectangle.
TEST(DisplayLayout, PictureCentredAtItsShape) {
    struct Case {
        PixelSize client, vi;
        AspectMode aspect;
        PixelRect expected;
    };
    const Case cases[] = {
        {{640, 480}, {320, 240}, AspectMode::ViSize, {0, 0, 640, 480}},
        {{1920, 1080}, {320, 240}, AspectMode::ViSize, {240, 0, 1440, 1080}},  // pillarboxed
        {{800, 800}, {320, 240}, AspectMode::ViSize, {0, 100, 800, 600}},      // letterboxed
        {{1280, 480}, {640, 240}, AspectMode::ViSize, {0, 0, 1280, 480}},
        {{1280, 480}, {640, 240}, AspectMode::FourThree, {320, 0, 640, 480}},
        {{0, 0}, {320, 240}, AspectMode::ViSize, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(n64_rt::picture_rect(c.client, c.vi, c.aspect), c.expected) << c.client.width << "x" << c.client.height;
    }
}

// Alt is part of a binding, not ignored: 0x0D acts only with it and 0x74 only without it.
TEST(DisplayLayout, HotKeysCycleTheOptions) {
    struct Binding {
        uint32_t key;
        bool alt;
        n64_rt::HotKey action;
    };
    const Binding bindings[] = {
        {0x74, false, n64_rt::HotKey::Scale},  {0x75, false, n64_rt::HotKey::Filter},
        {0x76, false, n64_rt::HotKey::Aspect}, {0x1B, false, n64_rt::HotKey::Quit},
        {0x0D, true, n64_rt::HotKey::Fullscreen},
        {0x0D, false, n64_rt::HotKey::None},  // plain Enter is the controller's Start
        {0x74, true, n64_rt::HotKey::None},   {'X', false, n64_rt::HotKey::None},
    };
    for (const Binding& b : bindings) EXPECT_EQ(n64_rt::hot_key(b.key, b.alt), b.action) << b.key << " " << b.alt;

    n64_rt::DisplayConfig c = n64_rt::display_config(korvix::GameSettings{});
    std::vector<int32_t> scales;
    std::vector<std::string> filters;
    std::vector<ScaleFilter> kinds;
    // Three presses take the scale from its default 3 through 1 and 2 back to 3, which covers the
    // wrap.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(n64_rt::apply_hot_key(n64_rt::HotKey::Scale, c));
        scales.push_back(c.scale);
        EXPECT_TRUE(n64_rt::apply_hot_key(n64_rt::HotKey::Filter, c));
        filters.push_back(c.texture_filter);
        kinds.push_back(c.filter);
    }
    EXPECT_EQ(scales, (std::vector<int32_t>{1, 2, 3}));
    // The setting's text is checked as well as the filter kind, because "auto" and "n64_3point"
    // both scale smoothly and the kinds alone could not tell them apart.
    EXPECT_EQ(filters, (std::vector<std::string>{"nearest", "auto", "n64_3point"}));
    EXPECT_EQ(kinds, (std::vector<ScaleFilter>{ScaleFilter::Nearest, ScaleFilter::Smooth, ScaleFilter::Smooth}));
    EXPECT_TRUE(n64_rt::apply_hot_key(n64_rt::HotKey::Aspect, c));
    EXPECT_EQ(c.aspect, AspectMode::FourThree);
    EXPECT_TRUE(n64_rt::apply_hot_key(n64_rt::HotKey::Aspect, c));
    EXPECT_EQ(c.aspect, AspectMode::ViSize);
    EXPECT_TRUE(n64_rt::apply_hot_key(n64_rt::HotKey::Fullscreen, c));
    EXPECT_FALSE(c.fullscreen);
    // False means that no option changed, so a caller has to act on Quit itself.
    EXPECT_FALSE(n64_rt::apply_hot_key(n64_rt::HotKey::Quit, c));
}

// The 2x1 frame is stretched to 4x2 at (1, 1) in a 6x4 client area, so each source column covers
// two output columns and a one-pixel black border remains all round.
TEST(DisplayLayout, ScalingNearestRepeatsSmoothBlends) {
    // Two columns, black and white, one row.
    const n64_rt::ViFrame frame{2, 1, {0x000000, 0xFFFFFF}};
    const PixelSize client{6, 4};
    const PixelRect rect{1, 1, 4, 2};
    const auto nearest = n64_rt::compose_client_image(frame, client, rect, ScaleFilter::Nearest);
    const std::vector<uint32_t> nearest_row = {0, 0, 0, 0xFFFFFF, 0xFFFFFF, 0};
    for (uint32_t y = 0; y < 4; ++y) {
        const std::vector<uint32_t> row(nearest.pixels.begin() + y * 6, nearest.pixels.begin() + y * 6 + 6);
        EXPECT_EQ(row, (y == 1 || y == 2) ? nearest_row : std::vector<uint32_t>(6, 0)) << y;
    }
    const auto smooth = n64_rt::compose_client_image(frame, client, rect, ScaleFilter::Smooth);
    const std::vector<uint32_t> smooth_row(smooth.pixels.begin() + 6, smooth.pixels.begin() + 12);
    // Output pixel centres map to source positions (x + 0.5) * 2 / 4 - 0.5, that is -0.25, 0.25,
    // 0.75 and 1.25. The outer two are held at the edge pixels; the inner two give 255 * 0.25 = 63
    // (0x3F) and 255 * 0.75 = 191 (0xBF), rounded down.
    EXPECT_EQ(smooth_row, (std::vector<uint32_t>{0, 0x000000, 0x3F3F3F, 0xBFBFBF, 0xFFFFFF, 0}));
    // At 1:1 the smooth scale is the picture itself.
    const n64_rt::ViFrame colours{3, 1, {0x123456, 0xABCDEF, 0x00FF00}};
    const auto same = n64_rt::compose_client_image(colours, {3, 1}, {0, 0, 3, 1}, ScaleFilter::Smooth);
    EXPECT_EQ(same.pixels, colours.pixels);
    // A rectangle outside the client area draws nothing.
    const auto outside = n64_rt::compose_client_image(frame, {2, 2}, {1, 0, 2, 2}, ScaleFilter::Nearest);
    // The rectangle spans columns 1 and 2 of an area two pixels wide, so it sticks out on the
    // right. The image must still have the client area's four pixels.
    EXPECT_EQ(outside.pixels, std::vector<uint32_t>(4, 0));
}

// ---- The VI latch and the display thread, on manual time ----

constexpr uint32_t kViBase = 0x04400000;
// The division drops a fraction, giving 16666666; adding one makes a step slightly longer than a
// field, so each step from a field's start crosses into the next. The excess is a third of a
// nanosecond a step, far too little to skip a field here.
constexpr uint64_t kFieldNs = 1'000'000'000 / 60 + 1;

TEST(ViLatch, OriginWrittenMidFieldIsShownFromTheNextField) {
    n64_rt::Runtime rt;
    rt.clock().use_manual_time(true);
    rt.reset();
    // Manual time is requested again so that the test does not depend on reset keeping the mode.
    rt.clock().use_manual_time(true);
    auto write_origin = [&](uint32_t v) { rt.on_mmio_write32(kViBase + n64_rt::vi::kOrigin, v); };
    auto step = [&] { rt.clock().advance(std::chrono::nanoseconds(kFieldNs)); };
    struct Row {
        const char* what;
        uint32_t shown;
    };
    std::vector<Row> seen;
    auto look = [&](const char* what) { seen.push_back({what, rt.vi().state().shown_origin}); };
    write_origin(0x100000);
    look("field 0, after the first write");
    step();
    look("field 1");
    write_origin(0x200000);
    write_origin(0x300000);
    look("field 1, after two writes");
    step();
    look("field 2");
    step();
    // Nothing has read the VI since the step, so this write must first let field 3 latch the old
    // origin. If the write landed first, the field would wrongly show 0x100000.
    write_origin(0x100000);
    look("field 3, after a write");
    // Field 0 began before any write and shows 0. Of the two writes during field 1 only the last,
    // 0x300000, is ever shown.
    const std::vector<uint32_t> expected = {0, 0x100000, 0x100000, 0x300000, 0x300000};
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].shown, expected[i]) << seen[i].what;
    EXPECT_EQ(rt.vi().state().origin(), 0x100000u);  // the register itself reads what was written
}

// A window that records what it is given; it asks to leave after `quit_after` pictures (0: never).
struct WindowLog {
    // Guards the vectors, which the display thread fills and the test reads. The counter is atomic
    // because it is polled without the lock; quit_after is set before the program starts and then
    // left alone.
    std::mutex mutex;
    std::vector<PixelSize> opened;
    std::vector<uint32_t> first_pixels;
    std::vector<bool> uniform;
    std::atomic<uint64_t> presents{0};
    uint64_t quit_after = 0;
};

// The runtime owns the window, so the window keeps only a reference to the log, which the test can
// still read afterwards. The log must outlive any use of the window.
class RecordingWindow final : public n64_rt::HostWindow {
public:
    explicit RecordingWindow(WindowLog& log) : log_(log) {}
    bool open(PixelSize vi) override {
        std::lock_guard lock(log_.mutex);
        log_.opened.push_back(vi);
        return true;
    }
    // There are no events to deliver, so it just sleeps until the deadline, in real time.
    void wait_events(std::chrono::steady_clock::time_point deadline) override { std::this_thread::sleep_until(deadline); }
    // Needs a frame with at least one pixel. The counter goes up last, so whoever sees a count of
    // n knows that n pictures are already recorded.
    void present(const n64_rt::ViFrame& frame) override {
        std::lock_guard lock(log_.mutex);
        log_.first_pixels.push_back(frame.pixels.front());
        log_.uniform.push_back(std::all_of(frame.pixels.begin(), frame.pixels.end(),
                                           [&](uint32_t p) { return p == frame.pixels.front(); }));
        log_.presents.fetch_add(1);
    }
    bool quit_requested() const override { return log_.quit_after && log_.presents.load() >= log_.quit_after; }

private:
    WindowLog& log_;
};

// The programs below are lambdas without captures, so they reach the running test's fixture
// through these pointers. SetUp sets them for each test, and they are valid only while that
// fixture lives.
n64_rt::Runtime* g_rt = nullptr;
WindowLog* g_log = nullptr;

// Waits (bounded) for the display thread to have presented `count` pictures.
bool presented(uint64_t count) {
    // The limit uses the real clock, since manual time stands still while the program waits here.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_log->presents.load() < count && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return g_log->presents.load() >= count;
}

// Writes 16-bit pixels high byte first, as the machine stores them; phys is a byte offset into
// RDRAM and pixels is a count, so 2 * pixels bytes change.
void fill(uint32_t phys, uint16_t colour, uint32_t pixels) {
    for (uint32_t i = 0; i < pixels; ++i) {
        g_rt->rdram()[phys + 2 * i] = static_cast<uint8_t>(colour >> 8);
        g_rt->rdram()[phys + 2 * i + 1] = static_cast<uint8_t>(colour);
    }
}

class DisplayThread : public ::testing::Test {
protected:
    n64_rt::Runtime rt;
    WindowLog log;
    void SetUp() override {
        rt.clock().use_manual_time(true);
        // The factory ignores the options it is handed: these tests look at when pictures arrive,
        // not at how they are scaled.
        rt.set_host_window([this](n64_rt::Runtime&, const n64_rt::DisplayConfig&) {
            return std::make_unique<RecordingWindow>(log);
        });
        g_rt = &rt;
        g_log = &log;
    }
    // No ROM is loaded; the program is registered at address 0, where the boot enters it. The
    // checks after this call rely on the program having ended.
    void run(n64_rt::RecompFunc program) {
        rt.register_function_table({{0, program}});
        rt.boot_and_run_entry();
    }
};

constexpr uint32_t kBufferA = 0x100000, kBufferB = 0x200000, kPixels = 16 * 12;
// Five bits each of red, green and blue, then one low bit: 0xF801 has all red bits set and 0x07C1
// all green ones, so they show as 0xFF0000 and 0x00FF00.
constexpr uint16_t kRed = 0xF801, kGreen = 0x07C1;

TEST_F(DisplayThread, PresentsOncePerFieldTheBufferLatchedForIt) {
    run([](n64_rt::CpuContext&) {
        n64_rt::Runtime& rt = *g_rt;
        auto step = [&] { rt.clock().advance(std::chrono::nanoseconds(kFieldNs)); };
        fill(kBufferA, kRed, kPixels);
        rt.on_mmio_write32(kViBase + n64_rt::vi::kCtrl, 0x3202);
        rt.on_mmio_write32(kViBase + n64_rt::vi::kWidth, 16);
        rt.on_mmio_write32(kViBase + n64_rt::vi::kOrigin, kBufferA);
        // Longer than a real field, so a display thread that followed real time instead of the
        // manual clock would be caught presenting here.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(g_log->presents.load(), 0u) << "field 0 began with no picture";
        step();
        ASSERT_TRUE(presented(1));
        // Drawing B and flipping to it halfway: field 1 stays on A, field 2 shows all of B.
        fill(kBufferB, kGreen, kPixels / 2);
        rt.on_mmio_write32(kViBase + n64_rt::vi::kOrigin, kBufferB);
        // The second half starts kPixels bytes in, because kPixels / 2 pixels take two bytes each:
        // 96 * 2 = 192.
        fill(kBufferB + kPixels, kGreen, kPixels / 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(g_log->presents.load(), 1u) << "one picture a field, however long the field lasts";
        step();
        ASSERT_TRUE(presented(2));
        // With no further register writes, each new field must still present B again. Waiting for
        // each picture before the next step keeps a field from passing unseen.
        for (int i = 0; i < 3; ++i) {
            step();
            ASSERT_TRUE(presented(3 + i));
        }
    });
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.opened, (std::vector<PixelSize>{{16, 12}}));
    // One picture of A for field 1, then B for fields 2 to 5.
    EXPECT_EQ(log.first_pixels, (std::vector<uint32_t>{0xFF0000, 0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00}));
    // A picture taken while B was half drawn would mix green with untouched memory and fail here.
    EXPECT_EQ(log.uniform, std::vector<bool>(5, true));
    EXPECT_EQ(rt.display().fields_presented(), 5u);
    EXPECT_FALSE(rt.display().quit_requested());
    const auto& trace = rt.trace_log();
    EXPECT_TRUE(std::any_of(trace.begin(), trace.end(), [](const std::string& line) {
        return line.starts_with("Display: 5 fields presented over ");
    }));
}

TEST_F(DisplayThread, ClosingTheWindowEndsAProgramThatTouchesNoMemory) {
    // The window asks to leave after its first picture, so the program must get one field
    // presented before it starts its endless loop.
    log.quit_after = 1;
    run([](n64_rt::CpuContext&) {
        n64_rt::Runtime& rt = *g_rt;
        fill(kBufferA, kRed, kPixels);
        rt.on_mmio_write32(kViBase + n64_rt::vi::kCtrl, 0x3202);
        rt.on_mmio_write32(kViBase + n64_rt::vi::kWidth, 16);
        rt.on_mmio_write32(kViBase + n64_rt::vi::kOrigin, kBufferA);
        // The clock is not advanced again, so the stop has to arrive without any more machine time
        // passing.
        rt.clock().advance(std::chrono::nanoseconds(kFieldNs));
        // The last loop: only the stop check generated code makes after each taken branch.
        while (!rt.abort_current_thread_) {
        }
    });
    EXPECT_TRUE(rt.display().quit_requested());
    const auto& trace = rt.trace_log();
    EXPECT_NE(std::find(trace.begin(), trace.end(), "Display: window closed, program stopped"), trace.end());
}

TEST_F(DisplayThread, NoPictureNoWindow) {
    run([](n64_rt::CpuContext&) {
        // The VI registers are left at reset while five fields go by; the short real pauses give
        // the display thread time to open a window if it were going to.
        for (int i = 0; i < 5; ++i) {
            g_rt->clock().advance(std::chrono::nanoseconds(kFieldNs));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    EXPECT_FALSE(rt.display().window_opened());
    EXPECT_TRUE(log.opened.empty());
}

}  // namespace
