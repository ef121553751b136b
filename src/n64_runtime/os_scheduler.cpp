// Time: the COP0 Count register and the wall-clock watchdog of a program run.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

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
