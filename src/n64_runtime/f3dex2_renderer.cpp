// The RSP and RDP devices as the CPU and the RSP see them: the SP registers, DMA and status in
// front of the RSP core; the DP command registers feeding the rasterizer core.
#include "n64_runtime/f3dex2_renderer.hpp"

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <utility>

#include "korvix/format.hpp"
#include "n64_runtime/rdp/rdp_bands.hpp"
#include "n64_runtime/os_scheduler.hpp"
#include "n64_runtime/rdp/rdp_core.hpp"
#include "n64_runtime/rsp/rsp_core.hpp"

namespace n64_rt {

// The signal processor: SP registers, DMA, status, and the core behind them.

// The core and the port through which it reaches the SP and DP registers.
struct RspDevice::Engine final : rsp::Cop0Port {
    explicit Engine(RspDevice& device) : device(device), core(device.memory_.data(), *this) {}

    uint32_t read_cop0(unsigned reg) override {
        if (reg < sp::kRegisterCount) return device.read_register(reg);
        const DpWindow& dp = device.dp_;
        return dp.read ? dp.read(dp.context, reg - sp::kRegisterCount) : 0;
    }
    void write_cop0(unsigned reg, uint32_t value) override {
        if (reg < sp::kRegisterCount) return device.write_register(reg, value);
        const DpWindow& dp = device.dp_;
        if (dp.write) dp.write(dp.context, reg - sp::kRegisterCount, value);
    }
    void on_break() override { device.on_break(); }

    RspDevice& device;
    rsp::Core core;
};

RspDevice::RspDevice(std::vector<uint8_t>& rdram, MachineClock& clock, MiDevice& mi)
    : rdram_(rdram), clock_(clock), mi_(mi), engine_(std::make_unique<Engine>(*this)) {
    reset();
}

RspDevice::~RspDevice() = default;

void RspDevice::reset() {
    memory_.fill(0);
    mem_addr_ = dram_addr_ = dma_length_ = 0;
    status_ = sp::kStatusHalt;
    semaphore_ = 0;
    starts_ = 0;
    time_ns_ = 0;
    engine_->core.reset();
}

std::string RspDevice::summary() const {
    const Stats s = stats();
    if (s.starts == 0) return {};
    std::string line = korvix::format("RSP: started {} times, {} cycles", s.starts, s.cycles);
    if (s.undefined > 0)
        line += korvix::format(", {} undefined encodings (the last {:#010x} at {:#05x})", s.undefined,
                               s.last_undefined_word, s.last_undefined_pc);
    return line;
}

RspDevice::Stats RspDevice::stats() const {
    const rsp::Core& core = engine_->core;
    return {starts_, core.cycles(), core.undefined(), core.last_undefined_word(), core.last_undefined_pc()};
}

uint32_t RspDevice::read32(uint32_t offset) const {
    if (offset < sp::kMemMirrorEnd) return be32_at(memory_.data() + (offset & (sp::kMemSize - 4)));
    if (offset == sp::kPc) return engine_->core.pc();
    if (offset >= sp::kMemAddr && offset < sp::kMemAddr + 4 * sp::kRegisterCount)
        return register_value((offset - sp::kMemAddr) / 4);
    return 0;
}

uint32_t RspDevice::read32(uint32_t offset) {
    // The CPU looking at the SP sees a running RSP as it is now.
    sync();
    if (offset < sp::kMemMirrorEnd) return std::as_const(*this).read32(offset);
    if (offset >= sp::kMemAddr && offset < sp::kMemAddr + 4 * sp::kRegisterCount)
        return read_register((offset - sp::kMemAddr) / 4);
    return std::as_const(*this).read32(offset);
}

void RspDevice::write32(uint32_t offset, uint32_t value) {
    sync();
    if (offset < sp::kMemMirrorEnd) {
        const uint32_t at = offset & (sp::kMemSize - 4);
        for (int k = 0; k < 4; ++k) memory_[at + k] = static_cast<uint8_t>(value >> (24 - 8 * k));
        if (at >= sp::kImem) engine_->core.invalidate_imem();
        return;
    }
    if (offset == sp::kPc) {
        engine_->core.set_pc(value);
        return;
    }
    if (offset >= sp::kMemAddr && offset < sp::kMemAddr + 4 * sp::kRegisterCount)
        write_register((offset - sp::kMemAddr) / 4, value);
}

uint32_t RspDevice::read_register(unsigned index) {
    const uint32_t value = register_value(index);
    if (index == 7) semaphore_ = 1;  // a read takes the semaphore
    return value;
}

uint32_t RspDevice::register_value(unsigned index) const {
    switch (index) {
    case 0: return mem_addr_;
    case 1: return dram_addr_;
    case 2:
    case 3: return dma_length_;
    case 4: return status_;
    case 5:
    case 6: return 0;  // DMA_FULL, DMA_BUSY: transfers complete when they are started
    case 7: return semaphore_;
    default: return 0;
    }
}

void RspDevice::write_register(unsigned index, uint32_t value) {
    switch (index) {
    case 0: mem_addr_ = value & sp::kMemAddrMask; break;
    case 1: dram_addr_ = value & sp::kDramAddrMask; break;
    case 2: dma(false, value); break;
    case 3: dma(true, value); break;
    case 4: write_status(value); break;
    case 7: semaphore_ = 0; break;
    default: break;
    }
}

void RspDevice::write_status(uint32_t value) {
    const bool was_halted = !busy();
    // With both bits of a pair written the set bit wins, as in MI_INTR_MASK.
    auto pair = [&](uint32_t clear, uint32_t set, uint32_t bit) {
        if (value & clear) status_ &= ~bit;
        if (value & set) status_ |= bit;
    };
    pair(sp::kClearHalt, sp::kSetHalt, sp::kStatusHalt);
    if (value & sp::kClearBroke) status_ &= ~sp::kStatusBroke;
    if (value & sp::kClearIntr) mi_.clear(mi::Line::Sp);
    if (value & sp::kSetIntr) raise_interrupt();
    pair(sp::kClearSstep, sp::kSetSstep, sp::kStatusSstep);
    pair(sp::kClearIntrOnBreak, sp::kSetIntrOnBreak, sp::kStatusIntrOnBreak);
    for (unsigned n = 0; n < 8; ++n) pair(sp::clear_signal(n), sp::set_signal(n), sp::status_signal(n));
    if (!busy()) {
        engine_->core.request_stop();  // the RSP halted itself (or the CPU halted it between slices)
        clock_.clear_deadline(Deadline::Rsp);
    } else if (was_halted) {
        // Started now: it runs from this instant of machine time on.
        ++starts_;
        time_ns_ = clock_.now_ns();
        if (status_ & sp::kStatusSstep) {
            run_for(1);
        } else {
            clock_.set_deadline(Deadline::Rsp, time_ns_ + kSliceNs);
        }
    }
}

void RspDevice::raise_interrupt() {
    mi_.raise(mi::Line::Sp);
    clock_.request_service();  // the CPU takes it at its next safe point
}

void RspDevice::on_break() {
    status_ |= sp::kStatusHalt | sp::kStatusBroke;
    if (status_ & sp::kStatusIntrOnBreak) raise_interrupt();
    engine_->core.request_stop();
}

void RspDevice::catch_up() {
    const uint64_t now = clock_.now_ns();
    if (now > time_ns_) time_ns_ += run_for((now - time_ns_) / kCycleNs) * kCycleNs;
    if (busy()) {
        clock_.set_deadline(Deadline::Rsp, time_ns_ + kSliceNs);
    } else {
        clock_.clear_deadline(Deadline::Rsp);
    }
}

uint64_t RspDevice::run_for(uint64_t cycles) {
    if (!busy() || cycles == 0) return 0;
    rsp::Core& core = engine_->core;
    in_slice_ = true;
    slice_start_cycles_ = core.cycles();
    uint64_t ran;
    if (status_ & sp::kStatusSstep) {
        // Single step: one instruction, then halted again.
        ran = core.run(1);
        status_ |= sp::kStatusHalt;
    } else {
        ran = core.run(cycles);
    }
    in_slice_ = false;
    return ran;
}

uint64_t RspDevice::instant_ns() const {
    if (!in_slice_) return clock_.now_ns();
    return time_ns_ + (engine_->core.cycles() - slice_start_cycles_) * kCycleNs;
}

// A transfer of `count` lines of `length` bytes (both rounded as the hardware takes them: the
// length up to 8 bytes), RDRAM lines `skip` bytes apart, SP memory lines back to back. The SP
// address wraps inside its 4 KiB bank; RDRAM beyond 8 MiB reads as zero and takes no writes.
void RspDevice::dma(bool to_rdram, uint32_t length_register) {
    const uint32_t length = ((length_register & sp::kLenLengthMask) | 7u) + 1;
    const uint32_t count = ((length_register >> sp::kLenCountShift) & sp::kLenCountMask) + 1;
    const uint32_t skip = (length_register >> sp::kLenSkipShift) & ~7u;
    const uint32_t bank = mem_addr_ & sp::kImem;
    uint32_t mem = mem_addr_ & 0xFF8;
    uint32_t dram = dram_addr_;
    for (uint32_t line = 0; line < count; ++line) {
        for (uint32_t i = 0; i < length; ++i) {
            uint8_t& sp_byte = memory_[bank | ((mem + i) & 0xFFF)];
            const uint32_t at = (dram + i) & 0xFFFFFF;
            if (to_rdram) {
                if (at < rdram_.size()) rdram_[at] = sp_byte;
            } else {
                sp_byte = at < rdram_.size() ? rdram_[at] : 0;
            }
        }
        mem = (mem + length) & 0xFFF;
        dram = (dram + length + skip) & 0xFFFFFF;
    }
    mem_addr_ = bank | mem;
    dram_addr_ = dram;
    // What the length registers read once a transfer is done: the skip, count 0, length 0xFF8.
    dma_length_ = (length_register & ~((sp::kLenCountMask << sp::kLenCountShift) | sp::kLenLengthMask)) | 0xFF8;
    if (bank && !to_rdram) engine_->core.invalidate_imem();
}

// The DP command registers.

namespace {

// KORVIX_RDP_THREADS when it is a number from 1 to 16; else one less than the host's cores (the
// program's thread draws the first band), at most 8.
unsigned rdp_threads() {
    if (const char* v = std::getenv("KORVIX_RDP_THREADS")) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(v, &end, 10);
        if (end != v && *end == 0 && n >= 1 && n <= 16) return static_cast<unsigned>(n);
    }
    const unsigned host = std::thread::hardware_concurrency();
    return host > 1 ? std::min(8u, host - 1) : 1u;
}

}  // namespace

DpDevice::DpDevice(std::vector<uint8_t>& rdram, MachineClock& clock, MiDevice& mi, const RspDevice& rsp)
    : rdram_(rdram),
      machine_(clock),
      mi_(mi),
      rsp_(rsp),
      bands_(
          std::make_unique<rdp::Bands>(rdp::Memory{rdram.data(), static_cast<uint32_t>(rdram.size())}, rdp_threads())) {
    reset();
}

rdp::Core& DpDevice::core() { return bands_->primary(); }
unsigned DpDevice::threads() const { return bands_->count(); }

DpDevice::~DpDevice() = default;

void DpDevice::reset() {
    bands_->reset();
    start_ = end_ = current_ = 0;
    status_ = dp::kStatusCbufReady;
    clock_ = buf_busy_ = pipe_busy_ = tmem_busy_ = 0;
    pending_.clear();
    batch_.clear();
    busy_until_ns_ = 0;
    full_syncs_.clear();
    machine_.clear_deadline(Deadline::Rdp);
}

uint32_t DpDevice::read(unsigned index) {
    sync();
    switch (index & 7) {
    case dp::kStart: return start_;
    case dp::kEnd: return end_;
    case dp::kCurrent: return current_;
    case dp::kStatus: return status_;
    case dp::kClock: return clock_ & 0xFFFFFF;
    case dp::kBufBusy: return buf_busy_ & 0xFFFFFF;
    case dp::kPipeBusy: return pipe_busy_ & 0xFFFFFF;
    default: return tmem_busy_ & 0xFFFFFF;
    }
}

void DpDevice::sync() {
    const uint64_t now = rsp_.instant_ns();
    bool reached = false;
    while (!full_syncs_.empty() && full_syncs_.front() <= now) {
        full_syncs_.pop_front();
        reached = true;
    }
    if (reached) {
        mi_.raise(mi::Line::Dp);
        machine_.request_service();  // the CPU takes it at its next safe point
    }
    constexpr uint32_t kBusy = dp::kStatusPipeBusy | dp::kStatusCmdBusy | dp::kStatusStartGclk;
    if (now < busy_until_ns_) {
        status_ |= kBusy;
    } else {
        status_ &= ~kBusy;
    }
    if (full_syncs_.empty()) {
        machine_.clear_deadline(Deadline::Rdp);
    } else {
        machine_.set_deadline(Deadline::Rdp, full_syncs_.front());
    }
}

void DpDevice::write(unsigned index, uint32_t value) {
    switch (index & 7) {
    case dp::kStart:
        // A start written while the last one is still pending is dropped, as on the hardware.
        if (!(status_ & dp::kStatusStartValid)) {
            start_ = value & dp::kAddressMask;
            status_ |= dp::kStatusStartValid;
        }
        break;
    case dp::kEnd:
        end_ = value & dp::kAddressMask;
        if (status_ & dp::kStatusStartValid) {
            current_ = start_;
            status_ &= ~dp::kStatusStartValid;
        }
        status_ |= dp::kStatusEndValid;
        run();
        break;
    case dp::kStatus: {
        const auto pair = [&](uint32_t clear, uint32_t set, uint32_t bit) {
            if (value & clear) status_ &= ~bit;
            if (value & set) status_ |= bit;
        };
        pair(dp::kClearXbus, dp::kSetXbus, dp::kStatusXbus);
        pair(dp::kClearFreeze, dp::kSetFreeze, dp::kStatusFreeze);
        pair(dp::kClearFlush, dp::kSetFlush, dp::kStatusFlush);
        if (value & dp::kClearTmemCounter) tmem_busy_ = 0;
        if (value & dp::kClearPipeCounter) pipe_busy_ = 0;
        if (value & dp::kClearCmdCounter) buf_busy_ = 0;
        if (value & dp::kClearClockCounter) clock_ = 0;
        // Unfrozen, the RDP takes up the commands written meanwhile.
        if (value & dp::kClearFreeze) run();
        break;
    }
    default: break;  // CURRENT and the counters are read-only
    }
}

uint64_t DpDevice::fetch(uint32_t address) const {
    uint64_t w = 0;
    if (status_ & dp::kStatusXbus) {
        // XBUS: SP DMEM, big-endian bytes; addresses wrap inside its 4 KiB.
        const uint8_t* dmem = rsp_.dmem();
        const uint32_t a = address & 0xFF8;
        for (unsigned i = 0; i < 8; ++i) w = (w << 8) | dmem[a + i];
        return w;
    }
    for (unsigned i = 0; i < 8; ++i) {
        const uint32_t a = (address + i) & 0xFFFFFF;
        w = (w << 8) | (a < rdram_.size() ? rdram_[a] : 0);
    }
    return w;
}

void DpDevice::run() {
    if (status_ & dp::kStatusFreeze) return;
    batch_.clear();
    uint32_t loads = 0;
    while (current_ < end_) {
        pending_.push_back(fetch(current_));
        current_ += 8;
        ++buf_busy_;
        if (pending_.size() < rdp::Core::length(pending_[0])) continue;
        const uint32_t id = rdp::command_id(pending_[0]);
        if (id == static_cast<uint32_t>(rdp::Command::LoadBlock) || id == static_cast<uint32_t>(rdp::Command::LoadTile) ||
            id == static_cast<uint32_t>(rdp::Command::LoadTlut))
            ++loads;
        batch_.insert(batch_.end(), pending_.begin(), pending_.end());
        pending_.clear();
    }
    if (!batch_.empty()) {
        // The work starts when the work before it is done; each part up to a FULLSYNC takes its
        // command words and its pixels' cycles.
        uint64_t t = std::max(rsp_.instant_ns(), busy_until_ns_);
        size_t from = 0;
        for (size_t at = 0; at < batch_.size();) {
            const uint32_t id = rdp::command_id(batch_[at]);
            at += rdp::Core::length(batch_[at]);
            const bool full_sync = id == static_cast<uint32_t>(rdp::Command::SyncFull);
            if (!full_sync && at < batch_.size()) continue;
            const uint64_t quarters = bands_->quarter_cycles();
            bands_->run(batch_.data() + from, at - from);
            const uint64_t pipe = (bands_->quarter_cycles() - quarters + 3) / 4;
            const uint64_t cycles = (at - from) + pipe;
            pipe_busy_ += static_cast<uint32_t>(pipe);
            clock_ += static_cast<uint32_t>(cycles);
            t += cycles * kCycleNs;
            if (full_sync) full_syncs_.push_back(t);
            from = at;
        }
        bands_->take_full_syncs();  // reached in machine time instead
        busy_until_ns_ = t;
        tmem_busy_ += loads;
    }
    status_ &= ~(dp::kStatusEndValid | dp::kStatusDmaBusy | dp::kStatusTmemBusy);
    status_ |= dp::kStatusCbufReady;
    sync();
}

}  // namespace n64_rt
