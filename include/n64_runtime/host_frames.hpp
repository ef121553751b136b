#pragma once
// The host frames of lifted code that a guest's exception return can go back to, and the host
// fibers that hold them: one host call stack per guest thread.
//
// Every call from lifted or interpreted code into a function (call_vaddr) pushes where the caller
// goes on (its return address) and the guest stack pointer at the call; delivering an exception
// pushes the interrupted instruction's continuation the same way. ERET restores a context (EPC
// and $sp); a frame holding exactly that pair is where the host goes back to: every frame above
// it returns (the stop flag is set, `unwinding`), and its owner clears the flag and goes on.
//
// Threads. The guest's OS switches threads by restoring another thread's context and ERET; the
// stack pointer it restores tells the thread. The frames of each guest thread live on a host
// fiber of their own (host_fiber.hpp), so that one thread's lifted calls stay on the host stack
// while another thread runs. ERET (Runtime::eret in os_scheduler.cpp) looks for the frame of
// (EPC, $sp) on the fiber running now (the same thread: unwind to it), then on the other fibers
// (switch to that one, which unwinds to it). A context with no frame anywhere (a new thread, or
// one whose PC the OS edited, or one last left in interpreted code) goes on at EPC on a new fiber
// (lifted functions at their entries, then on at their $ra, as a new thread's entry returns into
// the $ra it was created with; the interpreter elsewhere). A blank fiber, whose stack holds
// nothing but the interpreter's run of its thread (no frame: all of it was interpreted), runs
// such a context in place; when the restored context has a frame elsewhere, a blank fiber ends,
// switching there. So a fully interpreted program keeps about one fiber per thread preempted and
// not yet resumed.
//
// Retiring. A fiber whose thread can no longer come back is unwound (every frame returns, as at
// the stop, so nothing its frames hold is leaked) and its host stack freed, or kept for the next
// thread (GuestFibers::kSpares): the fibers holding frames of the stack pointer of a context that
// had none (that thread's old host stack: it was destroyed and created again on the same stack, or
// its PC was edited), the least recently run one when a new fiber would pass kMaxFibers, and all
// of them when the program ends. A retired thread that does come back later (a live one, past the
// bound) goes on at its EPC as a context with no frame does: correct, only slower.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "n64_runtime/host_fiber.hpp"

namespace n64_rt {

struct CpuContext;

struct HostFrame {
    uint32_t continuation = 0;
    uint32_t sp = 0;
};

class HostFrames {
public:
    // Deeper calls still count, but are not recorded (and so cannot be returned to).
    static constexpr uint32_t kCapacity = 4096;
    static constexpr uint32_t kNone = ~0u;

    [[gnu::always_inline]] uint32_t push(uint32_t continuation, uint32_t sp) {
        const uint32_t at = depth_++;
        if (at < kCapacity) frames_[at] = {continuation, sp};
        return at;
    }
    [[gnu::always_inline]] void pop(uint32_t at) { depth_ = at; }

    // The newest recorded frame with this continuation and stack pointer, or kNone.
    uint32_t find(uint32_t continuation, uint32_t sp) const {
        for (uint32_t i = recorded(); i-- > floor_;)
            if (frames_[i].continuation == continuation && frames_[i].sp == sp) return i;
        return kNone;
    }
    // Whether a recorded frame has this stack pointer.
    bool holds_sp(uint32_t sp) const {
        for (uint32_t i = recorded(); i-- > floor_;)
            if (frames_[i].sp == sp) return true;
        return false;
    }
    // The frames recorded so far can no longer be returned to (they stay until they return).
    void forget() { floor_ = recorded(); }

    uint32_t depth() const { return depth_; }
    void reset() {
        depth_ = 0;
        floor_ = 0;
        target_ = kNone;
    }

    // The frame an exception return unwinds to (kNone: no unwinding).
    uint32_t target() const { return target_; }
    void set_target(uint32_t at) { target_ = at; }

private:
    uint32_t recorded() const { return depth_ < kCapacity ? depth_ : kCapacity; }

    uint32_t depth_ = 0;
    uint32_t floor_ = 0;
    uint32_t target_ = kNone;
    std::array<HostFrame, kCapacity> frames_{};
};

// One guest thread as the host runs it: its fiber and the frames on it.
struct GuestFiber {
    std::unique_ptr<HostFiber> host;  // the host thread's own stack for fiber 0 (adopted when needed)
    HostFrames frames;
    CpuContext* ctx = nullptr;
    uint32_t start_pc = 0;
    uint32_t start_sp = 0;
    uint64_t last_run = 0;          // the switch count when it last began to run
    GuestFiber* back = nullptr;     // a retiring fiber's retirer: where it goes once unwound
    GuestFiber* handoff = nullptr;  // a blank fiber's next: the fiber it ends by switching to
    bool retiring = false;          // being unwound for good
    bool ended = false;             // switched away for good: its stack can be freed
};

class GuestFibers {
public:
    // Fibers besides the host thread's: one per guest thread is plenty for a game (libultra's have
    // a dozen or so threads). Each reserves HostFiber::kStackBytes of address space and uses what
    // its calls touch.
    static constexpr size_t kMaxFibers = 64;

    GuestFibers() : running_(fibers_.emplace_back(std::make_unique<GuestFiber>()).get()) {}

    GuestFiber& host_thread() { return *fibers_.front(); }
    GuestFiber& running() { return *running_; }
    void set_running(GuestFiber& f) { running_ = &f; }
    size_t count() const { return fibers_.size() - 1; }
    const std::vector<std::unique_ptr<GuestFiber>>& all() const { return fibers_; }

    GuestFiber& add() {
        GuestFiber& f = *fibers_.emplace_back(std::make_unique<GuestFiber>());
        ++started_;
        peak_ = std::max(peak_, count());
        return f;
    }
    // Host fibers of threads that ended, kept for the next ones: a new host stack and its first
    // pages take tens of microseconds, a spare one a switch.
    static constexpr size_t kSpares = 8;
    std::unique_ptr<HostFiber> take_spare() {
        if (spares_.empty()) return nullptr;
        std::unique_ptr<HostFiber> f = std::move(spares_.back());
        spares_.pop_back();
        return f;
    }
    // Takes `f` when there is room; else leaves it where it is.
    bool keep_spare(std::unique_ptr<HostFiber>& f) {
        if (spares_.size() >= kSpares) return false;
        spares_.push_back(std::move(f));
        return true;
    }
    void drop_spares() { spares_.clear(); }

    // Fibers started, and the most alive at once, since the last clear_statistics.
    uint64_t started() const { return started_; }
    size_t peak() const { return peak_; }
    void clear_statistics() {
        started_ = 0;
        peak_ = 0;
    }
    // Frees the fibers that ended (never the running one).
    void reap() {
        for (size_t i = fibers_.size(); i-- > 1;)
            if (fibers_[i]->ended && fibers_[i].get() != running_)
                fibers_.erase(fibers_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // A fiber other than the running one with the frame (continuation, sp), and that frame; of
    // two, the one that ran last (an older one would be a thread's stale host stack).
    GuestFiber* owner(uint32_t continuation, uint32_t sp, uint32_t& frame) const {
        GuestFiber* found = nullptr;
        for (const auto& f : fibers_) {
            if (f.get() == running_ || f->ended || (found && f->last_run < found->last_run)) continue;
            const uint32_t at = f->frames.find(continuation, sp);
            if (at == HostFrames::kNone) continue;
            found = f.get();
            frame = at;
        }
        return found;
    }
    // The fiber that ran least recently, besides the host thread's and the running one.
    GuestFiber* least_recent() const {
        GuestFiber* oldest = nullptr;
        for (size_t i = 1; i < fibers_.size(); ++i) {
            GuestFiber* f = fibers_[i].get();
            if (f != running_ && !f->ended && (!oldest || f->last_run < oldest->last_run)) oldest = f;
        }
        return oldest;
    }

private:
    std::vector<std::unique_ptr<GuestFiber>> fibers_;  // [0]: the host thread's
    GuestFiber* running_;
    std::vector<std::unique_ptr<HostFiber>> spares_;  // each waiting in Runtime::end_fiber
    uint64_t started_ = 0;
    size_t peak_ = 0;
};

}  // namespace n64_rt
