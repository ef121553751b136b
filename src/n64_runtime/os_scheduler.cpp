// Time: the COP0 Count register and the wall-clock watchdog of a program run. The machine clock
// itself is header-only (os_scheduler.hpp) so that every device can read it inline.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "n64_runtime/os_scheduler.hpp"
#include "n64_runtime/runtime_core.hpp"

namespace n64_rt {

namespace {
// A program that ignores the stop request (a branch-likely spin never checks it) gets this long
// before the process is ended, so that no run can hang its caller.
constexpr std::chrono::milliseconds kStopGrace{3000};
}  // namespace

uint32_t Runtime::read_cp0_count() const { return count_at(clock_.now_ns()); }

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
