// The RSP and RDP as the CPU sees them. No task runs on the RSP yet: SP memory and the registers
// keep what the program writes. The RDP's command registers feed its rasterizer core.
#include "n64_runtime/f3dex2_renderer.hpp"

#include <cstdlib>
#include <thread>

#include "n64_runtime/rdp/rdp_bands.hpp"
#include "n64_runtime/rdp/rdp_core.hpp"

namespace n64_rt {

void RspDevice::reset() {
    memory_.fill(0);
    registers_.clear();
}

uint32_t RspDevice::read32(uint32_t offset) const {
    if (offset < sp::kMemSize) return memory_[offset / 4];
    auto it = registers_.find(offset & ~3u);
    return it == registers_.end() ? 0 : it->second;
}

void RspDevice::write32(uint32_t offset, uint32_t value) {
    if (offset < sp::kMemSize) {
        memory_[offset / 4] = value;
        return;
    }
    registers_[offset & ~3u] = value;
}

// The DP command registers.

namespace {

// KORVIX_RDP_THREADS when it is a number from 1 to 16; else up to 4, leaving the program's thread
// a core of its own.
unsigned rdp_threads() {
    if (const char* v = std::getenv("KORVIX_RDP_THREADS")) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(v, &end, 10);
        if (end != v && *end == 0 && n >= 1 && n <= 16) return static_cast<unsigned>(n);
    }
    const unsigned host = std::thread::hardware_concurrency();
    return host > 1 ? std::min(4u, host - 1) : 1u;
}

}  // namespace

DpDevice::DpDevice(std::vector<uint8_t>& rdram, MiDevice& mi, const RspDevice& rsp)
    : rdram_(rdram),
      mi_(mi),
      rsp_(rsp),
      bands_(std::make_unique<rdp::Bands>(rdp::Memory{rdram.data(), static_cast<uint32_t>(rdram.size())},
                                          rdp_threads())) {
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
}

uint32_t DpDevice::read(unsigned index) const {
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
    if (status_ & dp::kStatusXbus) {
        const uint32_t a = address & 0xFF8;
        return (uint64_t{rsp_.read32(a)} << 32) | rsp_.read32(a + 4);
    }
    uint64_t w = 0;
    for (unsigned i = 0; i < 8; ++i) {
        const uint32_t a = (address + i) & 0xFFFFFF;
        w = (w << 8) | (a < rdram_.size() ? rdram_[a] : 0);
    }
    return w;
}

void DpDevice::run() {
    if (status_ & dp::kStatusFreeze) return;
    batch_.clear();
    uint32_t words = 0, loads = 0;
    while (current_ < end_) {
        pending_.push_back(fetch(current_));
        current_ += 8;
        ++buf_busy_;
        if (pending_.size() < rdp::Core::length(pending_[0])) continue;
        const uint32_t id = rdp::command_id(pending_[0]);
        if (id == static_cast<uint32_t>(rdp::Command::LoadBlock) || id == static_cast<uint32_t>(rdp::Command::LoadTile) ||
            id == static_cast<uint32_t>(rdp::Command::LoadTlut))
            ++loads;
        words += static_cast<uint32_t>(pending_.size());
        batch_.insert(batch_.end(), pending_.begin(), pending_.end());
        pending_.clear();
    }
    if (!batch_.empty()) {
        const uint64_t pixels = bands_->pixels();
        bands_->run(batch_.data(), batch_.size());
        const auto drawn = static_cast<uint32_t>(bands_->pixels() - pixels);
        tmem_busy_ += loads;
        pipe_busy_ += drawn;
        clock_ += words + drawn;
        if (bands_->take_full_syncs()) mi_.raise(mi::Line::Dp);
    }
    status_ &= ~(dp::kStatusEndValid | dp::kStatusPipeBusy | dp::kStatusCmdBusy | dp::kStatusDmaBusy |
                 dp::kStatusTmemBusy);
    status_ |= dp::kStatusCbufReady;
}

}  // namespace n64_rt
