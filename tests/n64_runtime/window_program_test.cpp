// programs/window_spin.c recompiled: a program whose last loop touches no memory still gets its
// window (from the display thread, not from memory accesses), and closing the window ends it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "fixture_program.hpp"

namespace {

struct Seen {
    std::atomic<int> opened{0};
    std::atomic<uint32_t> first_pixel{0};
    std::atomic<uint64_t> presents{0};
};

// Shows nothing; asks to leave, as Esc does, once it has presented two pictures.
class ClosingWindow final : public n64_rt::HostWindow {
public:
    explicit ClosingWindow(Seen& seen) : seen_(seen) {}
    bool open(n64_rt::PixelSize) override {
        seen_.opened.fetch_add(1);
        return true;
    }
    void wait_events(std::chrono::steady_clock::time_point deadline) override { std::this_thread::sleep_until(deadline); }
    void present(const n64_rt::ViFrame& frame) override {
        seen_.first_pixel = frame.pixels.front();
        seen_.presents.fetch_add(1);
    }
    bool quit_requested() const override { return seen_.presents.load() >= 2; }

private:
    Seen& seen_;
};

TEST(WindowProgram, SpinningProgramGetsItsWindowAndEndsWhenItCloses) {
    auto& rt = n64_rt::global_runtime();
    ASSERT_TRUE(fixture::load(rt));
    Seen seen;
    rt.set_host_window([&seen](n64_rt::Runtime&, const n64_rt::DisplayConfig&) {
        return std::make_unique<ClosingWindow>(seen);
    });
    const std::vector<uint32_t> result = fixture::run(rt, 1);
    ASSERT_EQ(result, std::vector<uint32_t>{1}) << "the program did not reach its last loop";
    EXPECT_EQ(seen.opened.load(), 1);
    EXPECT_EQ(seen.first_pixel.load(), 0x00FF00u);
    EXPECT_TRUE(rt.display().quit_requested());
    const auto& trace = rt.trace_log();
    EXPECT_NE(std::find(trace.begin(), trace.end(), "Display: window closed, program stopped"), trace.end());
    EXPECT_TRUE(std::none_of(trace.begin(), trace.end(), [](const std::string& l) { return l.starts_with("Watchdog"); }));
    rt.set_host_window(n64_rt::default_host_window());
}

}  // namespace
