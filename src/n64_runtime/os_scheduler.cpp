// Time and the CPU's exceptions: the service at its safe points (deadlines, interrupts, the stop
// request, pacing), COP0 with Count and Compare, exception entry and ERET with the guest threads'
// host fibers (host_frames.hpp), the field clock that captures frames, and the wall-clock
// watchdog of a program run. The machine clock itself is
// header-only (os_scheduler.hpp) so that every device reads it inline.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "korvix/format.hpp"
#include "n64_runtime/frame_capture.hpp"
#include "n64_runtime/os_scheduler.hpp"
#include "n64_runtime/runtime_core.hpp"
#include "n64_runtime/vr4300_interpreter.hpp"

namespace n64_rt {

namespace {
// Pacing: machine time may run this far ahead of the wall clock before the CPU sleeps, and fall
// this far behind before the lag is forgiven (a slow host or a debugger break is not made up for
// with a burst of fields).
constexpr std::chrono::milliseconds kPaceAhead{2};
constexpr std::chrono::milliseconds kPaceLag{100};
}  // namespace

constexpr uint64_t sx32(uint32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))); }

uint32_t Runtime::read_cp0_count() const { return cop0_.count(clock_.count()); }

uint64_t Runtime::read_cop0(unsigned reg) {
    switch (reg & 31) {
    case cop0::kCount: return read_cp0_count();
    case cop0::kRandom: {
        // Counts down from 31 to Wired, one step an instruction, from 31 again at a write of Wired.
        const uint32_t wired = static_cast<uint32_t>(cop0_.reg(cop0::kWired)) & 31;
        return 31 - (clock_.executed() - random_origin_) % (32 - wired);
    }
    case cop0::kCause: {
        uint32_t cause = cop0_.cause() & ~cop0::kCauseIp2;
        if (mi_.pending()) cause |= cop0::kCauseIp2;
        return cause;
    }
    default: return cop0_.reg(reg);
    }
}

void Runtime::write_cop0(unsigned reg, uint64_t value) {
    switch (reg & 31) {
    case cop0::kCount:
        cop0_.write_count(clock_.count(), static_cast<uint32_t>(value));
        arm_timer();
        break;
    case cop0::kCompare:
        cop0_.write(cop0::kCompare, value & 0xFFFFFFFFu);
        cop0_.set_cause(cop0_.cause() & ~cop0::kCauseIp7);
        arm_timer();
        break;
    case cop0::kWired:
        cop0_.write(cop0::kWired, value);
        random_origin_ = clock_.executed();
        break;
    default: cop0_.write(reg, value); break;
    }
    // A new mask or level may let a pending interrupt in: the next safe point looks.
    clock_.request_service();
}

void Runtime::arm_timer() {
    const uint32_t ticks = static_cast<uint32_t>(cop0_.reg(cop0::kCompare)) - read_cp0_count();
    clock_.set_deadline(Deadline::Timer, clock_.time_after_ticks(ticks == 0 ? uint64_t{1} << 32 : ticks));
}

bool Runtime::vector_installed(uint32_t vector) const {
    const uint32_t phys = vector & 0x1FFFFFFFu;
    if (phys + 4 > rdram_.size()) return false;
    return (rdram_[phys] | rdram_[phys + 1] | rdram_[phys + 2] | rdram_[phys + 3]) != 0 ||
           lookup_lifted_alias(*this, vector) != nullptr;
}

bool Runtime::interrupt_due() const {
    const uint32_t status = cop0_.status();
    if ((status & (cop0::kStatusIe | cop0::kStatusExl | cop0::kStatusErl)) != cop0::kStatusIe) return false;
    uint32_t pending = cop0_.cause() & cop0::kCauseIpMask;
    if (mi_.pending()) pending |= cop0::kCauseIp2;
    return (pending & status & cop0::kStatusImMask) != 0 && vector_installed(cop0::kGeneralVector);
}

bool Runtime::take_exception(CpuContext& ctx, Exception code, uint32_t epc, uint32_t resume, unsigned coprocessor) {
    if (!deliver(ctx, code, epc, false, resume, cop0::kGeneralVector, coprocessor)) return false;
    return abort_current_thread_;
}

bool Runtime::deliverable(uint32_t vector) const {
    // Inside a handler (EXL or ERL set) a second exception would lose EPC: not delivered. With BEV
    // set the vectors lie in the PIF ROM, where no program code runs.
    const uint32_t status = cop0_.status();
    return (status & (cop0::kStatusExl | cop0::kStatusErl | cop0::kStatusBev)) == 0 && vector_installed(vector);
}

bool Runtime::deliver(CpuContext& ctx, Exception code, uint32_t epc, bool delay_slot, uint32_t resume, uint32_t vector,
                      unsigned coprocessor) {
    if (!deliverable(vector)) return false;
    uint32_t cause = cop0_.cause() & ~(cop0::kCauseCodeMask | cop0::kCauseBd | (3u << cop0::kCauseCeShift));
    cause |= (static_cast<uint32_t>(code) << cop0::kCauseCodeShift) | (coprocessor << cop0::kCauseCeShift);
    if (delay_slot) cause |= cop0::kCauseBd;
    cop0_.set_cause(cause);
    cop0_.set(cop0::kEpc, sx32(epc));
    cop0_.set_status(cop0_.status() | cop0::kStatusExl);
    HostFrames& frames = *frames_;  // this fiber's, whichever runs while the handler does
    const uint32_t frame = frames.push(resume, static_cast<uint32_t>(ctx.r[29]));
    if (RecompFunc handler = lookup_lifted_alias(*this, vector)) {
        handler(ctx);
    } else {
        interpreter_->run(ctx, vector, false);
    }
    frames.pop(frame);
    // The handler returned instead of ERET: go on as after its ERET.
    if (abort_current_thread_) arrive(frame);
    return true;
}

bool Runtime::exception(CpuContext& ctx, Exception code, uint32_t site) {
    deliver(ctx, code, cop0::site_epc(site), cop0::site_in_delay_slot(site), past(ctx, site), cop0::kGeneralVector);
    return abort_current_thread_;
}

bool Runtime::raise(CpuContext& ctx, Exception code, uint32_t site) {
    return deliver(ctx, code, cop0::site_epc(site), cop0::site_in_delay_slot(site), past(ctx, site),
                   cop0::kGeneralVector);
}

bool Runtime::coprocessor_unusable(CpuContext& ctx, unsigned coprocessor, uint32_t site) {
    // The instruction runs again once the handler returns to it; a handler that left the
    // coprocessor unusable takes it again, as on the console.
    const uint32_t usable = coprocessor == 1 ? cop0::kStatusCu1 : 0;
    while ((cop0_.status() & usable) == 0) {
        const uint32_t epc = cop0::site_epc(site);
        if (!deliver(ctx, Exception::CopUnusable, epc, cop0::site_in_delay_slot(site), epc, cop0::kGeneralVector,
                     coprocessor))
            return abort_current_thread_;
        if (abort_current_thread_) return true;
    }
    return false;
}

Runtime::Fault Runtime::memory_fault(CpuContext& ctx, Exception code, uint32_t vaddr, uint32_t site, bool refill,
                                     bool skippable) {
    const uint32_t vector = !refill                                   ? cop0::kGeneralVector
                            : (cop0_.status() & cop0::kStatusKx) != 0 ? cop0::kXRefillVector
                                                                      : cop0::kRefillVector;
    if (!deliverable(vector)) return Fault::NotDelivered;
    const uint64_t address = tlb::extend(vaddr);
    cop0_.set(cop0::kBadVAddr, address);
    if (code == Exception::TlbLoad || code == Exception::TlbStore || code == Exception::TlbModified) {
        // The page pair's VPN2 for the handler: under the page table base in Context and XContext,
        // and in EntryHi, ready for a TLBWR.
        const uint64_t vpn2 = address >> 13;
        cop0_.set(cop0::kContext,
                  (cop0_.reg(cop0::kContext) & ~cop0::kContextBadVpn2) | ((vpn2 << 4) & cop0::kContextBadVpn2));
        const uint64_t xvpn2 = ((address >> 62) << 31) | ((vpn2 & 0x7FFFFFF) << 4);
        cop0_.set(cop0::kXContext, (cop0_.reg(cop0::kXContext) & ~cop0::kXContextBadVpn2) | xvpn2);
        cop0_.set(cop0::kEntryHi, (address & tlb::kRegionVpn2) | (cop0_.reg(cop0::kEntryHi) & tlb::kAsid));
    }
    // A handler may return to the access (EPC) or past it: a frame for each.
    HostFrames& frames = *frames_;
    const uint32_t skip =
        skippable ? frames.push(past(ctx, site), static_cast<uint32_t>(ctx.r[29])) : HostFrames::kNone;
    // The fetch of an address (`site` is the address itself) takes its exception there, aligned or
    // not; an access of an instruction at the instruction (or at its branch).
    const bool fetch = site == vaddr;
    const uint32_t epc = fetch ? vaddr : cop0::site_epc(site);
    deliver(ctx, code, epc, !fetch && cop0::site_in_delay_slot(site), epc, vector);
    if (skippable) {
        frames.pop(skip);
        if (abort_current_thread_) {
            arrive(skip);
            if (!abort_current_thread_) return Fault::Skipped;
        }
    }
    return abort_current_thread_ ? Fault::Leave : Fault::Again;
}

void Runtime::arrive(uint32_t frame) {
    if (frames_->target() != frame || stop_requested_.load()) return;
    frames_->set_target(HostFrames::kNone);
    abort_current_thread_ = false;
    if (stop_requested_.load()) abort_current_thread_ = true;  // a stop asked for meanwhile stays
}

bool Runtime::eret(CpuContext& ctx, uint32_t* in_place) {
    uint32_t status = cop0_.status();
    if ((status & (cop0::kStatusExl | cop0::kStatusErl)) == 0) return false;
    uint32_t target;
    if (status & cop0::kStatusErl) {
        target = static_cast<uint32_t>(cop0_.reg(cop0::kErrorEpc));
        status &= ~cop0::kStatusErl;
    } else {
        target = static_cast<uint32_t>(cop0_.reg(cop0::kEpc));
        status &= ~cop0::kStatusExl;
    }
    cop0_.set_status(status);
    ctx.llbit = false;  // a store-conditional after an exception return fails
    clock_.request_service();
    const auto sp = static_cast<uint32_t>(ctx.r[29]);
    uint32_t frame = frames_->find(target, sp);
    if (frame != HostFrames::kNone) {  // the same thread
        frames_->set_target(frame);
        abort_current_thread_ = true;
        return true;
    }
    // A fiber whose stack holds nothing but the interpreter's run (no frame at all) is blank:
    // whatever thread it ran has its context saved by the guest, and can run any context.
    GuestFiber& running = fibers_.running();
    const bool blank = in_place && frames_->depth() == 0 && &running != &fibers_.host_thread();
    if (GuestFiber* owner = fibers_.owner(target, sp, frame)) {  // another thread, on its fiber
        owner->frames.set_target(frame);
        if (blank) {
            // Nothing here to come back to: this fiber unwinds and ends by switching there.
            running.handoff = owner;
            abort_current_thread_ = true;
            return true;
        }
        switch_fiber(*owner, true);
        return true;  // this fiber runs again to unwind: to a frame of its own, or retiring
    }
    // No host frame leads there: what held frames of this stack is stale.
    retire_stale(sp);
    if (blank) {
        if (lookup_lifted_alias(*this, target)) {
            continue_at(ctx, target);  // a lifted entry: run it lifted, on this fiber
            return true;
        }
        *in_place = target;
        return false;
    }
    start_fiber(ctx, target);
    return true;
}

void Runtime::switch_fiber(GuestFiber& to, bool unwind, HostFiber* from, bool ending) {
    HostFiber& leaving = from ? *from : *fibers_.running().host;
    fibers_.set_running(to);
    frames_ = &to.frames;
    to.last_run = ++fiber_switches_;
    abort_current_thread_ = unwind;
    if (stop_requested_.load()) abort_current_thread_ = true;  // a stop asked for meanwhile stays
    HostFiber::switch_to(leaving, *to.host, ending);
    // Running again: whoever switched here made this fiber the running one and set the flag.
    fibers_.reap();
}

void Runtime::start_fiber(CpuContext& ctx, uint32_t pc) {
    GuestFiber& host = fibers_.host_thread();
    if (!host.host) host.host = HostFiber::adopt_thread();
    if (fibers_.count() >= GuestFibers::kMaxFibers) {
        if (GuestFiber* oldest = fibers_.least_recent()) retire(*oldest);
    }
    GuestFiber& fiber = fibers_.add();
    fiber.ctx = &ctx;
    fiber.start_pc = pc;
    fiber.start_sp = static_cast<uint32_t>(ctx.r[29]);
    fiber.host = fibers_.take_spare();
    if (!fiber.host && host.host) fiber.host = HostFiber::create(&Runtime::run_fiber, nullptr);
    if (!fiber.host) {
        // No fiber: the context runs on nested on this host stack (correct, but deeper).
        fiber.ended = true;
        fibers_.reap();
        if (!fiber_memory_traced_)
            trace("Threads: no host memory for another fiber; a thread runs on the stack of another");
        fiber_memory_traced_ = true;
        continue_at(ctx, pc);
        return;
    }
    switch_fiber(fiber, false);
}

void Runtime::run_fiber(void*) {
    Runtime& rt = global_runtime();
    for (;;) {
        // The thread this host fiber was started (or taken from the spares) for.
        GuestFiber& self = rt.fibers_.running();
        rt.continue_at(*self.ctx, self.start_pc);
        rt.end_fiber(self);  // back here when it is taken for another thread
    }
}

void Runtime::end_fiber(GuestFiber& self) {
    // Every frame on the fiber has returned: it was retired, it handed over as a blank fiber, or
    // the program is stopping.
    GuestFiber* next = self.retiring ? self.back : self.handoff;
    if (!next) {
        if (!stop_requested_.load()) {
            trace(korvix::format("Threads: the thread started at {:#010x} unwound out of its fiber", self.start_pc));
            request_stop();
        }
        next = &fibers_.host_thread();
    }
    self.ended = true;
    // Its host fiber waits among the spares for another thread, or is freed by the next one.
    HostFiber& host = *self.host;
    const bool spare = fibers_.keep_spare(self.host);
    switch_fiber(*next, true, &host, !spare);
}

void Runtime::retire(GuestFiber& fiber) {
    if (&fiber == &fibers_.host_thread()) {
        // The host thread's stack holds the program's caller: its frames only stop counting.
        fiber.frames.forget();
        return;
    }
    if (&fiber == &fibers_.running() || fiber.ended) return;
    fiber.retiring = true;
    fiber.back = &fibers_.running();
    fiber.frames.set_target(HostFrames::kNone);
    switch_fiber(fiber, true);
    // It has unwound and ended (and is freed); this fiber goes on as it was.
    abort_current_thread_ = false;
    if (stop_requested_.load()) abort_current_thread_ = true;
}

void Runtime::retire_stale(uint32_t sp) {
    for (size_t i = 0; i < fibers_.all().size();) {
        GuestFiber& f = *fibers_.all()[i];
        if (&f != &fibers_.running() && !f.ended && (f.start_sp == sp || f.frames.holds_sp(sp)) &&
            (&f != &fibers_.host_thread() || f.frames.depth() > 0)) {
            retire(f);
            if (&f != &fibers_.host_thread()) continue;  // freed: the same index holds the next one
        }
        ++i;
    }
}

void Runtime::retire_all() {
    while (fibers_.count() > 0) {
        GuestFiber* f = fibers_.all().back().get();
        if (f == &fibers_.running()) break;  // only the host thread retires the others
        retire(*f);
    }
    fibers_.reap();
    if (fibers_.count() == 0) {
        // The spares wait in end_fiber, holding nothing: freed as they are.
        fibers_.drop_spares();
        fibers_.host_thread().host.reset();
    }
}

void Runtime::continue_at(CpuContext& ctx, uint32_t pc) {
    while (!abort_current_thread_) {
        const CodeAt code = code_at(ctx, pc);
        if (abort_current_thread_) return;
        if (RecompFunc fn = code.lifted) {
            HostFrames& frames = *frames_;
            const uint32_t frame = frames.push(static_cast<uint32_t>(ctx.r[31]), static_cast<uint32_t>(ctx.r[29]));
            fn(ctx);
            frames.pop(frame);
            if (abort_current_thread_) {
                arrive(frame);
                if (abort_current_thread_) return;
            }
            pc = static_cast<uint32_t>(ctx.r[31]);
            continue;
        }
        if (code.phys == kNoCode) {
            trace(korvix::format("ERET: no code to run at {:#010x}", pc));
            request_stop();
            return;
        }
        interpreter_->run(ctx, pc, false);
        return;
    }
}

void Runtime::request_stop() {
    stop_requested_.store(true);
    abort_current_thread_ = true;
    clock_.request_service_from_any_thread();
}

bool Runtime::service(CpuContext& ctx, uint32_t next_pc) {
    (void)ctx;
    (void)next_pc;
    if (abort_current_thread_) return true;
    Deadline due{};
    while (clock_.take_due(due)) on_deadline(due);
    if (abort_current_thread_) return true;
    clock_.set_paced(!clock_.manual_time() &&
                     (host_paces_.load(std::memory_order_relaxed) || display_->paces() || ai_.sink().real_time()));
    if (clock_.paced()) pace();
    clock_.rearm();
    if (interrupt_due()) return take_exception(ctx, Exception::Interrupt, next_pc, next_pc);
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
    global_runtime().save_pak().flush();  // what the program saved outlives it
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
        if (f >= next_field_)
            log_.push_back(korvix::format("Capture: field {} not reached: the program ended before it", f));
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
