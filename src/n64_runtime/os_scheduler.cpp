// Time: the COP0 Count register, the field clock that captures frames, and the wall-clock watchdog
// of a program run. The machine clock itself is header-only (os_scheduler.hpp) so that every
// device can read it inline.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "korvix/format.hpp"
#include "n64_runtime/frame_capture.hpp"
#include "n64_runtime/os_scheduler.hpp"
#include "n64_runtime/runtime_core.hpp"

namespace n64_rt {

uint32_t Runtime::read_cp0_count() const { return count_at(clock_.now_ns()); }

void end_unstopped_program(const char* message) {
    std::fputs(message, stderr);
    std::fflush(stderr);
    global_runtime().save_pak().flush();  // what the program saved outlives it
    std::_Exit(3);
}

struct FieldClock::State {
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::vector<std::string> log;
    std::vector<uint64_t> missed;  // planned fields the run did not reach
    std::thread thread;
};

FieldClock::FieldClock(Runtime& runtime, const CapturePlan& plan) : state_(std::make_unique<State>()) {
    if (plan.empty()) return;
    State* s = state_.get();
    s->thread = std::thread([s, &runtime, capture = FrameCapture(plan)] {
        const MachineClock& clock = runtime.clock();
        std::unique_lock lock(s->mutex);
        // Waits until `field` has begun on the machine clock; false when the run ended first.
        auto wait_for_field = [&](uint64_t field) {
            const uint64_t due_ns = static_cast<uint64_t>(field_start(field).count());
            while (!s->done) {
                const uint64_t now = clock.now_ns();
                if (now >= due_ns) return true;
                const auto left = clock.manual_time() ? std::chrono::nanoseconds(kManualTimePoll)
                                                      : std::chrono::nanoseconds(due_ns - now);
                s->wake.wait_for(lock, left, [s] { return s->done; });
            }
            return false;
        };
        auto note_missed = [&](uint64_t from) {
            for (uint64_t f : capture.plan().fields) {
                if (f >= from) s->missed.push_back(f);
            }
        };
        uint64_t field = 0;
        while (const std::optional<uint64_t> due = capture.next_due(field)) {
            if (!wait_for_field(*due)) {
                note_missed(*due);
                return;
            }
            if (auto note = capture.on_field(*due, runtime.vi().state(), runtime.rdram())) {
                if (!note->written) std::fprintf(stderr, "%s\n", note->line.c_str());
                s->log.push_back(std::move(note->line));
            }
            if (capture.stop_due(*due)) {
                s->log.push_back(korvix::format("Capture: program stopped after field {}", *due));
                note_missed(*due + 1);
                runtime.abort_current_thread_ = true;
                if (s->wake.wait_for(lock, kStopGrace, [s] { return s->done; })) return;
                end_unstopped_program("Capture: the program did not stop when asked; exiting.\n");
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
        end_unstopped_program("Watchdog: the program did not stop when asked; exiting.\n");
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
