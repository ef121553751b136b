#pragma once
// Time as the console sees it. Every timed device (COP0 Count, the VI's line counter and field
// number, the DMA engines' busy bits, the audio FIFO) reads one MachineClock: nanoseconds since
// boot, from the steady clock. Tests switch it to manual time and move it by hand, so that nothing
// they check depends on how fast the machine runs.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace n64_rt {

class Runtime;

// COP0 Count runs at half the 93.75 MHz pipeline clock. Compare and the timer bit of Cause are
// not modelled: generated code reads Count alone (other MFC0 read 0, MTC0 writes nothing).
inline constexpr uint64_t kCountHz = 46875000;

class MachineClock {
public:
    MachineClock() { restart(); }

    // Nanoseconds since the last restart. Safe to call from any thread.
    uint64_t now_ns() const {
        if (manual_.load(std::memory_order_relaxed)) return manual_ns_.load(std::memory_order_relaxed);
        const int64_t now = steady_ns();
        const int64_t origin = origin_ns_.load(std::memory_order_relaxed);
        return now > origin ? static_cast<uint64_t>(now - origin) : 0;
    }

    // Time 0 is now (boot); manual time starts again at 0 too.
    void restart() {
        origin_ns_.store(steady_ns(), std::memory_order_relaxed);
        manual_ns_.store(0, std::memory_order_relaxed);
    }

    // In manual time the clock stands still except when advanced.
    void use_manual_time(bool manual) { manual_.store(manual, std::memory_order_relaxed); }
    bool manual_time() const { return manual_.load(std::memory_order_relaxed); }
    void advance(std::chrono::nanoseconds by) {
        if (by.count() > 0) manual_ns_.fetch_add(static_cast<uint64_t>(by.count()), std::memory_order_relaxed);
    }

private:
    static int64_t steady_ns() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    std::atomic<int64_t> origin_ns_{0};
    std::atomic<uint64_t> manual_ns_{0};
    std::atomic<bool> manual_{false};
};

// Count for a time since boot: 46.875 MHz is 3/64 of a tick per nanosecond.
inline uint32_t count_at(uint64_t ns) { return static_cast<uint32_t>(ns / 64 * 3 + (ns % 64) * 3 / 64); }

// A program asked to stop (by the watchdog, the capture plan's last field or the closed window)
// gets this long; one that ignores the request, as a branch-likely spin that never checks it
// does, then ends the process through end_unstopped_program, so that no run can hang its caller.
inline constexpr std::chrono::milliseconds kStopGrace{3000};
// How often a waiting thread looks again at a clock on manual time, which moves only when a test
// moves it.
inline constexpr std::chrono::milliseconds kManualTimePoll{1};
// Writes `message` to standard error and exits with code 3.
[[noreturn]] void end_unstopped_program(const char* message);

struct CapturePlan;

// The field clock of one program run: on a thread of its own it waits for each field the capture
// plan names (frame_capture.hpp), writes its picture, and stops the program at the plan's stop
// field. It records into a log of its own, which the program thread moves into the trace once the
// run is over. Without a plan it starts no thread.
class FieldClock {
public:
    FieldClock(Runtime& runtime, const CapturePlan& plan);
    ~FieldClock();  // joins
    FieldClock(const FieldClock&) = delete;
    FieldClock& operator=(const FieldClock&) = delete;
    // Ends the clock (fields not reached are not captured) and returns its log.
    std::vector<std::string> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Arms a wall-clock limit for one program run on its own thread.
class Watchdog {
public:
    Watchdog(Runtime& runtime, std::chrono::milliseconds limit);
    ~Watchdog();  // disarms and joins
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    bool fired() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace n64_rt
