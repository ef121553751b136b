#pragma once
// The game window. It lives on a thread of its own for the length of a program run: the thread
// waits for each VI field at the NTSC rate, and at the field's start presents the picture the VI
// latched for it (vi_device.hpp), whatever the program is doing meanwhile. Until the program has
// set the VI up there is no window; then it opens and answers at once. The user's close box or Esc
// sets the stop flag, and generated code returns at its next check.
//
// The thread and its pacing are portable; the window itself is a HostWindow: the Win32 one where
// there is Win32, none elsewhere (no thread runs then), or one a test or benchmark supplies.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "n64_runtime/display_layout.hpp"
#include "n64_runtime/vi_framebuffer.hpp"

namespace n64_rt {

class Runtime;

// A host window, made, used and destroyed on the display thread.
class HostWindow {
public:
    virtual ~HostWindow() = default;
    // Opens the window for a first picture of size `vi`; false when none can be made (the program
    // runs on without one).
    virtual bool open(PixelSize vi) = 0;
    // Handles the host's events until `deadline` (steady clock), or until the user asks to leave.
    virtual void wait_events(std::chrono::steady_clock::time_point deadline) = 0;
    virtual void present(const ViFrame& frame) = 0;
    virtual bool quit_requested() const = 0;
};

using HostWindowFactory = std::function<std::unique_ptr<HostWindow>(Runtime&, const DisplayConfig&)>;

// The Win32 window on Windows; empty elsewhere.
HostWindowFactory default_host_window();

class Display {
public:
    explicit Display(HostWindowFactory factory) : factory_(std::move(factory)) {}
    ~Display() { stop(); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // Starts the display thread for one program run (nothing without a window factory).
    void start(Runtime& runtime, const DisplayConfig& config);
    // Ends the thread; its window closes.
    void stop();

    // Pictures presented since start: one a field once the window is open.
    uint64_t fields_presented() const { return presented_.load(std::memory_order_relaxed); }
    bool window_opened() const { return opened_.load(std::memory_order_relaxed); }
    // A window may show the picture during this run: machine time keeps to the wall clock.
    bool paces() const { return running_.load(std::memory_order_relaxed); }
    // Steady-clock time from the first picture presented to the last.
    std::chrono::nanoseconds presented_span() const {
        return std::chrono::nanoseconds(last_present_ns_.load(std::memory_order_relaxed) -
                                        first_present_ns_.load(std::memory_order_relaxed));
    }
    // The user closed the window or pressed Esc during the run.
    bool quit_requested() const { return quit_.load(std::memory_order_relaxed); }

private:
    void run(Runtime& runtime, DisplayConfig config);

    HostWindowFactory factory_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> presented_{0};
    std::atomic<bool> opened_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> quit_{false};
    std::atomic<int64_t> first_present_ns_{0};
    std::atomic<int64_t> last_present_ns_{0};
};

}  // namespace n64_rt
