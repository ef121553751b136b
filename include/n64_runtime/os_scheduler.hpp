#pragma once
// Time as the console sees it: one machine clock for every chip.
//
// Machine time advances with the instructions the CPU executes, not with the host's clock. Lifted
// code subtracts the instructions of each block it ran from a countdown (n64_rt::safe_point and
// n64_rt::elapse in runtime_core.hpp), the interpreter does the same per block, and an idle loop
// (`j .`, `b .`) skips ahead to the next deadline. A program therefore sees the same time at the
// same point of its run on every run, however fast or loaded the host is, and the same frame is
// shown at the same VI field.
//
// The ratio: kCountPerInstruction Count ticks per instruction, so 23.4 million instructions a
// second. That is what mupen64plus shows for a straight run of instructions (2000004 ticks for a
// million; tests/emulator/programs/hw_time.c measures it on the emulator and on the runtime alike),
// and matching it keeps a program's pace and its timing loops where the emulator has them. A
// console's VR4300 retires more (one instruction a pipeline cycle at best, 0.5 ticks), so a
// program's CPU-bound stretches take about as long as on the emulator, not as on the console.
//
// Deadlines. A chip with something to do at a given time (the VI's interrupt line, the end of a
// PI, SI or AI transfer, Count reaching Compare, a frame to capture, the RSP's next slice) sets a
// deadline: clock.set_deadline(Deadline::Pi, ns). The countdown is lowered so that it runs out at
// the first safe point at or after that time; there the runtime (Runtime::service) clears the
// deadline and calls the chip (Runtime::on_deadline), which does its work up to now_ns() and sets
// its next deadline if it has one. Safe points are every control transfer of lifted code (branches,
// jumps, calls), every interpreted block and idle loops; the countdown also runs out at least every
// kSliceInstructions, so that stop requests and pacing are looked at often.
//
// A chip that runs alongside the CPU (the RSP, the RDP) keeps the machine time it has run up to
// and runs in slices: at its deadline it runs from there up to now_ns() and sets the deadline of
// its next slice; whenever the CPU reads or writes its registers it first catches up to now_ns()
// the same way, so the CPU always sees the chip as it is at that instant of machine time. A
// chip that finishes something (a task, a command list) raises its line in MiDevice as of then.
//
// Threads. now_ns() is exact on the CPU's thread (devices read it on every register access);
// other threads (the window, tests looking in) read published_ns(), which the CPU thread brings up
// to date at every service, so it never goes backwards.
//
// Pacing. Headless runs go as fast as the host allows. While a window shows the picture or a
// sound device plays (set_paced), the service holds machine time to the wall clock: when machine
// time runs ahead of the time since boot it sleeps, so an idle or spinning program costs the host
// little.
//
// Manual time (tests): the clock stands still except when advance() moves it; instructions do not
// move it, and deadlines are looked at every kSliceInstructions.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace n64_rt {

class Runtime;

// COP0 Count runs at half the 93.75 MHz pipeline clock.
inline constexpr uint64_t kCountHz = 46875000;
inline constexpr uint64_t kCountPerInstruction = 2;

// Who a deadline belongs to; Runtime::on_deadline calls it when the deadline is due.
enum class Deadline : uint8_t { Vi, Ai, Pi, Si, Timer, Capture, Rsp, Rdp };
inline constexpr size_t kDeadlineCount = 8;

class MachineClock {
public:
    static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
    // The longest run between two services: about 1.4 ms of machine time.
    static constexpr int64_t kSliceInstructions = 1 << 15;

    MachineClock() { restart(); }

    // Nanoseconds of machine time since boot. Exact on the CPU's thread.
    uint64_t now_ns() const {
        if (manual_.load(std::memory_order_relaxed)) return manual_ns_.load(std::memory_order_relaxed);
        return ns_of(executed());
    }
    // The time as of the CPU's last service: for other threads.
    uint64_t published_ns() const {
        if (manual_.load(std::memory_order_relaxed)) return manual_ns_.load(std::memory_order_relaxed);
        return published_ns_.load(std::memory_order_relaxed);
    }
    // Instructions executed (and idled over) since boot.
    uint64_t executed() const {
        const int64_t used = budget_.load(std::memory_order_relaxed) - countdown_.load(std::memory_order_relaxed);
        return base_.load(std::memory_order_relaxed) + static_cast<uint64_t>(used);
    }
    // COP0 Count before the program's own writes of it.
    uint32_t count() const {
        if (manual_.load(std::memory_order_relaxed)) return count_at(manual_ns_.load(std::memory_order_relaxed));
        return static_cast<uint32_t>(executed() * kCountPerInstruction);
    }

    // Time 0 is now (boot): no deadlines, manual time back at 0 too.
    void restart() {
        base_.store(0, std::memory_order_relaxed);
        budget_.store(0, std::memory_order_relaxed);
        countdown_.store(0, std::memory_order_relaxed);
        published_ns_.store(0, std::memory_order_relaxed);
        manual_ns_.store(0, std::memory_order_relaxed);
        for (auto& d : deadlines_) d = kNever;
        wall_origin_ = std::chrono::steady_clock::now();
    }

    // In manual time the clock stands still except when advanced.
    void use_manual_time(bool manual) { manual_.store(manual, std::memory_order_relaxed); }
    bool manual_time() const { return manual_.load(std::memory_order_relaxed); }
    // Moves manual time; on machine time, skips the CPU ahead as if it had idled that long.
    void advance(std::chrono::nanoseconds by) {
        if (by.count() <= 0) return;
        if (manual_time()) {
            manual_ns_.fetch_add(static_cast<uint64_t>(by.count()), std::memory_order_relaxed);
        } else {
            skip_instructions(instructions_for(static_cast<uint64_t>(by.count())));
        }
    }

    // The deadline API (see the top of this file). Times are machine nanoseconds; kNever clears.
    void set_deadline(Deadline id, uint64_t ns) {
        deadlines_[static_cast<size_t>(id)] = ns;
        if (ns == kNever || manual_time()) return;
        const uint64_t at = instruction_at(ns), now = executed();
        const int64_t left = at > now ? static_cast<int64_t>(std::min<uint64_t>(at - now, kSliceInstructions)) : 0;
        const int64_t countdown = countdown_.load(std::memory_order_relaxed);
        if (left < countdown) {
            // The same time executed, a shorter way to the service.
            budget_.store(budget_.load(std::memory_order_relaxed) - (countdown - left), std::memory_order_relaxed);
            countdown_.store(left, std::memory_order_relaxed);
        }
    }
    void clear_deadline(Deadline id) { deadlines_[static_cast<size_t>(id)] = kNever; }
    uint64_t deadline(Deadline id) const { return deadlines_[static_cast<size_t>(id)]; }
    // The first deadline due by now, cleared; false when none is.
    bool take_due(Deadline& id) {
        const uint64_t now = now_ns();
        for (size_t i = 0; i < kDeadlineCount; ++i) {
            if (deadlines_[i] <= now) {
                deadlines_[i] = kNever;
                id = static_cast<Deadline>(i);
                return true;
            }
        }
        return false;
    }
    uint64_t next_deadline() const {
        uint64_t next = kNever;
        for (uint64_t d : deadlines_) next = std::min(next, d);
        return next;
    }

    // The CPU's countdown, at a fixed address inside the one runtime. Only the CPU's thread
    // writes it (relaxed loads and stores: plain moves), except request_service.
    int64_t countdown() const { return countdown_.load(std::memory_order_relaxed); }
    // Lifted code makes this subtraction at every branch, thousands of times in one function. The
    // same relaxed load and store as countdown_'s own, through the builtins: std::atomic's load and
    // store each expand through several small inline functions (the memory-order checks), which at
    // every safe point made a long lifted function take twice as long to compile (GCC 12, -O2).
    [[gnu::always_inline]] int64_t count_down(int32_t instructions) {
        int64_t* word = reinterpret_cast<int64_t*>(&countdown_);
        const int64_t left = __atomic_load_n(word, __ATOMIC_RELAXED) - instructions;
        __atomic_store_n(word, left, __ATOMIC_RELAXED);
        return left;
    }
    // Makes the next safe point service (the CPU's thread: a raised interrupt, a new mask). The
    // time executed stays as it is.
    void request_service() {
        const int64_t countdown = countdown_.load(std::memory_order_relaxed);
        if (countdown <= 0) return;
        budget_.store(budget_.load(std::memory_order_relaxed) - countdown, std::memory_order_relaxed);
        countdown_.store(0, std::memory_order_relaxed);
    }
    // The same from any thread, for a stop request: the stopping program's last instants of
    // machine time may jump.
    void request_service_from_any_thread() { countdown_.store(0, std::memory_order_relaxed); }
    // Starts the next stretch of the CPU: up to the next deadline, at most a slice. Publishes the
    // time for other threads.
    void rearm() {
        const uint64_t now = executed();
        base_.store(now, std::memory_order_relaxed);
        int64_t left = kSliceInstructions;
        const uint64_t next = next_deadline();
        if (next != kNever && !manual_time()) {
            const uint64_t at = instruction_at(next);
            left = at > now ? static_cast<int64_t>(std::min<uint64_t>(at - now, kSliceInstructions)) : 0;
        }
        budget_.store(left, std::memory_order_relaxed);
        countdown_.store(left, std::memory_order_relaxed);
        published_ns_.store(now_ns(), std::memory_order_relaxed);
    }
    // An idle CPU: machine time jumps to the next deadline (or a slice on).
    void skip_to_next_deadline() {
        const uint64_t now = executed(), next = next_deadline();
        uint64_t skip = kSliceInstructions;
        if (next != kNever && !manual_time()) {
            const uint64_t at = instruction_at(next);
            skip = at > now ? std::min<uint64_t>(at - now, kSliceInstructions) : 0;
        }
        skip_instructions(skip);
    }

    // Holding machine time to the wall clock (see the top of this file).
    void set_paced(bool paced) { paced_ = paced; }
    bool paced() const { return paced_; }
    // How far machine time is ahead of the wall clock since boot (0 when behind).
    std::chrono::nanoseconds ahead_of_wall() const {
        const auto wall = std::chrono::steady_clock::now() - wall_origin_;
        const auto machine = std::chrono::nanoseconds(now_ns());
        return machine > wall ? std::chrono::duration_cast<std::chrono::nanoseconds>(machine - wall)
                              : std::chrono::nanoseconds(0);
    }
    // Machine time that fell behind the wall clock is not made up in a burst.
    void forgive_lag(std::chrono::nanoseconds allowed) {
        const auto wall = std::chrono::steady_clock::now() - wall_origin_;
        const auto machine = std::chrono::nanoseconds(now_ns());
        if (wall - machine > allowed) {
            wall_origin_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(wall - machine - allowed);
        }
    }

    // The machine time `ticks` of Count from now.
    uint64_t time_after_ticks(uint64_t ticks) const {
        if (manual_time()) return now_ns() + (ticks * 64 + 2) / 3;
        return ns_of(executed() + (ticks + kCountPerInstruction - 1) / kCountPerInstruction);
    }

    // Conversions between instructions and nanoseconds (a Count tick is 64/3 ns).
    static constexpr uint64_t ns_of(uint64_t instructions) { return instructions * kCountPerInstruction * 64 / 3; }
    // The first instruction count at which the time is at least `ns`.
    static constexpr uint64_t instruction_at(uint64_t ns) {
        return (ns * 3 + kCountPerInstruction * 64 - 1) / (kCountPerInstruction * 64);
    }
    static constexpr uint64_t instructions_for(uint64_t ns) { return instruction_at(ns); }
    // Count for a time since boot: 46.875 MHz is 3/64 of a tick per nanosecond.
    static constexpr uint32_t count_at(uint64_t ns) { return static_cast<uint32_t>(ns / 64 * 3 + (ns % 64) * 3 / 64); }

private:
    void skip_instructions(uint64_t n) { base_.fetch_add(n, std::memory_order_relaxed); }

    std::atomic<int64_t> countdown_{0};
    static_assert(sizeof(std::atomic<int64_t>) == sizeof(int64_t) && std::atomic<int64_t>::is_always_lock_free);
    std::atomic<int64_t> budget_{0};
    std::atomic<uint64_t> base_{0};
    std::atomic<uint64_t> published_ns_{0};
    std::atomic<uint64_t> manual_ns_{0};
    std::atomic<bool> manual_{false};
    std::array<uint64_t, kDeadlineCount> deadlines_{};
    std::chrono::steady_clock::time_point wall_origin_{};
    bool paced_ = false;
};

inline uint32_t count_at(uint64_t ns) { return MachineClock::count_at(ns); }

// A program asked to stop (by the watchdog or the closed window) gets this long; one that ignores
// the request then ends the process through end_unstopped_program, so that no run can hang its
// caller.
inline constexpr std::chrono::milliseconds kStopGrace{3000};
// How often a waiting thread looks again at a clock on manual time, which moves only when a test
// moves it.
inline constexpr std::chrono::milliseconds kManualTimePoll{1};
// Writes `message` to standard error and exits with code 3.
[[noreturn]] void end_unstopped_program(const char* message);

struct CapturePlan;
class FrameCapture;

// The field clock of one program run: at each field the capture plan names (frame_capture.hpp) it
// writes the field's picture, at the field's start in machine time, on the CPU's thread (a
// deadline), and it stops the program at the plan's stop field. Its lines go to the trace when the
// run is over.
class FieldClock {
public:
    FieldClock(Runtime& runtime, const CapturePlan& plan);
    ~FieldClock();
    FieldClock(const FieldClock&) = delete;
    FieldClock& operator=(const FieldClock&) = delete;
    // The Capture deadline came: captures what is due, sets the next deadline.
    void on_deadline();
    // Ends the clock (fields not reached are not captured) and returns its log.
    std::vector<std::string> finish();

private:
    void arm();
    void note_missed();

    Runtime& runtime_;
    std::unique_ptr<FrameCapture> capture_;
    uint64_t next_field_ = 0;
    bool done_ = false;
    std::vector<std::string> log_;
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
