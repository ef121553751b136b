// Time: the COP0 Count register, the field clock that captures frames, and the wall-clock watchdog
// of a program run.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "korvix/format.hpp"
#include "runtime_internal.hpp"

namespace n64_rt {

namespace {
// A program that ignores the stop request (a branch-likely spin never checks it) gets this long
// before the process is ended, so that no run can hang its caller.
constexpr std::chrono::milliseconds kStopGrace{3000};
}  // namespace

uint32_t Runtime::read_cp0_count() const {
    const auto elapsed = std::chrono::steady_clock::now() - count_origin_;
    const uint64_t ns = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
    // Count ticks at 46.875 MHz, i.e. 3/64 of a tick per nanosecond.
    return static_cast<uint32_t>(ns / 64 * 3 + (ns % 64) * 3 / 64);
}

struct FieldClock::State {
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::vector<std::string> log;
    std::vector<uint64_t> missed;  // planned fields the run ended before
    std::thread thread;
};

FieldClock::FieldClock(Runtime& runtime, CapturePlan plan, std::chrono::steady_clock::time_point boot)
    : state_(std::make_unique<State>()) {
    if (plan.empty()) return;
    State* s = state_.get();
    s->thread = std::thread([s, &runtime, capture = FrameCapture(std::move(plan)), boot] {
        std::unique_lock lock(s->mutex);
        uint64_t field = 0;
        while (const std::optional<uint64_t> due = capture.next_due(field)) {
            if (s->wake.wait_until(lock, boot + field_start(*due), [s] { return s->done; })) {
                for (uint64_t f : capture.plan().fields) {
                    if (f >= *due) s->missed.push_back(f);
                }
                return;
            }
            if (auto line = capture.on_field(*due, runtime.vi_scanout(), runtime.rdram())) {
                if (line->find(" written to ") == std::string::npos) std::fprintf(stderr, "%s\n", line->c_str());
                s->log.push_back(std::move(*line));
            }
            if (capture.stop_due(*due)) {
                s->log.push_back(korvix::format("Capture: program stopped after field {}", *due));
                for (uint64_t f : capture.plan().fields) {
                    if (f > *due) s->missed.push_back(f);
                }
                runtime.abort_current_thread_ = true;
                if (s->wake.wait_for(lock, kStopGrace, [s] { return s->done; })) return;
                std::fputs("Capture: the program did not stop when asked; exiting.\n", stderr);
                std::fflush(stderr);
                std::_Exit(3);
            }
            field = *due + 1;
        }
    });
}

FieldClock::~FieldClock() { finish(); }

std::vector<std::string> FieldClock::finish() {
    {
        std::lock_guard lock(state_->mutex);
        state_->done = true;
    }
    state_->wake.notify_all();
    if (state_->thread.joinable()) state_->thread.join();
    for (uint64_t f : state_->missed) {
        state_->log.push_back(korvix::format("Capture: field {} not reached: the program ended before it", f));
    }
    state_->missed.clear();
    return std::move(state_->log);
}

struct Watchdog::State {
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    bool fired = false;
    std::thread thread;
};

Watchdog::Watchdog(Runtime& runtime, std::chrono::milliseconds limit) : state_(std::make_unique<State>()) {
    if (limit.count() <= 0) return;
    State* s = state_.get();
    s->thread = std::thread([s, &runtime, limit] {
        std::unique_lock lock(s->mutex);
        if (s->wake.wait_for(lock, limit, [s] { return s->done; })) return;
        s->fired = true;
        runtime.abort_current_thread_ = true;
        if (s->wake.wait_for(lock, kStopGrace, [s] { return s->done; })) return;
        std::fputs("Watchdog: the program did not stop when asked; exiting.\n", stderr);
        std::fflush(stderr);
        std::_Exit(3);
    });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard lock(state_->mutex);
        state_->done = true;
    }
    state_->wake.notify_all();
    if (state_->thread.joinable()) state_->thread.join();
}

bool Watchdog::fired() const {
    std::lock_guard lock(state_->mutex);
    return state_->fired;
}

}  // namespace n64_rt
