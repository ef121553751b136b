// Time: the CPU's service at its safe points (deadlines, the stop request, pacing), the COP0 Count
// register, the field clock that captures frames, and the wall-clock watchdog of a program run.
// The machine clock itself is header-only (os_scheduler.hpp) so that every device reads it inline.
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

namespace {
// Pacing: machine time may run this far ahead of the wall clock before the CPU sleeps, and fall
// this far behind before the lag is forgiven (a slow host or a debugger break is not made up for
// with a burst of fields).
constexpr std::chrono::milliseconds kPaceAhead{2};
constexpr std::chrono::milliseconds kPaceLag{100};
}  // namespace

uint32_t Runtime::read_cp0_count() const { return clock_.count(); }

void Runtime::request_stop() {
    stop_requested_.store(true);
    abort_current_thread_ = true;
    clock_.request_service();
}

bool Runtime::service(CpuContext& ctx, uint32_t next_pc) {
    (void)ctx;
    (void)next_pc;
    if (abort_current_thread_) return true;
    Deadline due{};
    while (clock_.take_due(due)) on_deadline(due);
    if (abort_current_thread_) return true;
    clock_.set_paced(!clock_.manual_time() && (host_paces_.load(std::memory_order_relaxed) || display_->paces() ||
                                               ai_.sink().real_time()));
    if (clock_.paced()) pace();
    clock_.rearm();
    return abort_current_thread_;
}

void Runtime::pace() {
    clock_.forgive_lag(kPaceLag);
    for (auto ahead = clock_.ahead_of_wall(); ahead > kPaceAhead && !abort_current_thread_;
         ahead = clock_.ahead_of_wall()) {
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(ahead, std::chrono::milliseconds(5)));
    }
}

bool Runtime::idle(CpuContext& ctx, uint32_t pc) {
    // Nothing runs until the next deadline: machine time goes straight there.
    clock_.skip_to_next_deadline();
    clock_.request_service();
    return service(ctx, pc);
}

void end_unstopped_program(const char* message) {
    std::fputs(message, stderr);
    std::fflush(stderr);
    std::_Exit(3);
}

FieldClock::FieldClock(Runtime& runtime, const CapturePlan& plan)
    : runtime_(runtime), capture_(std::make_unique<FrameCapture>(plan)) {
    arm();
}

FieldClock::~FieldClock() { runtime_.clock().clear_deadline(Deadline::Capture); }

void FieldClock::arm() {
    const std::optional<uint64_t> due = done_ ? std::nullopt : capture_->next_due(next_field_);
    if (!due) {
        runtime_.clock().clear_deadline(Deadline::Capture);
        return;
    }
    next_field_ = *due;
    runtime_.clock().set_deadline(Deadline::Capture, static_cast<uint64_t>(field_start(*due).count()));
}

void FieldClock::on_deadline() {
    if (done_) return;
    const uint64_t now = runtime_.clock().now_ns();
    while (!done_) {
        const std::optional<uint64_t> due = capture_->next_due(next_field_);
        if (!due || static_cast<uint64_t>(field_start(*due).count()) > now) break;
        if (auto note = capture_->on_field(*due, runtime_.vi().state(), runtime_.rdram())) {
            if (!note->written) std::fprintf(stderr, "%s\n", note->line.c_str());
            log_.push_back(std::move(note->line));
        }
        next_field_ = *due + 1;
        if (capture_->stop_due(*due)) {
            log_.push_back(korvix::format("Capture: program stopped after field {}", *due));
            note_missed();
            done_ = true;
            runtime_.request_stop();
        }
    }
    arm();
}

void FieldClock::note_missed() {
    for (uint64_t f : capture_->plan().fields) {
        if (f >= next_field_) log_.push_back(korvix::format("Capture: field {} not reached: the program ended before it", f));
    }
}

std::vector<std::string> FieldClock::finish() {
    if (!done_) note_missed();
    done_ = true;
    runtime_.clock().clear_deadline(Deadline::Capture);
    return std::move(log_);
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
        runtime.request_stop();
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
