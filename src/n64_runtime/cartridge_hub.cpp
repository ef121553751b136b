// The cartridge: ROM reads and the peripheral interface's DMA between cartridge and RDRAM.
#include "n64_runtime/cartridge_hub.hpp"

#include <algorithm>

namespace n64_rt {

void Cartridge::reset() {
    dma_.clear();
    dram_addr_ = 0;
    cart_addr_ = 0;
    rd_len_ = 0;
    wr_len_ = 0;
    busy_until_ns_ = 0;
    busy_ = false;
    interrupt_ = false;
}

// Completes a transfer lazily. The bytes were already moved when the length register was written,
// so only the busy flag and the interrupt wait for the clock. Register reads and writes call this
// first to see the state as of now. If a status reset has cleared busy_ before the end time, no
// interrupt is raised.
void Cartridge::sync() {
    if (busy_ && clock_.now_ns() >= busy_until_ns_) {
        busy_ = false;
        interrupt_ = true;
        mi_.raise(mi::Line::Pi);
    }
}

uint32_t Cartridge::rom_read32(uint32_t phys) const {
    // An address below kCartBase wraps to a huge offset here, hence the separate test on phys. In
    // 64 bits, offset + 4 cannot wrap past the size check.
    const uint64_t offset = static_cast<uint64_t>(phys & ~3u) - kCartBase;
    if (phys < kCartBase || offset + 4 > rom_.size()) return 0;
    const uint8_t* p = rom_.data() + offset;
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

uint32_t Cartridge::read32(uint32_t offset) {
    sync();
    switch (offset) {
    case pi::kDramAddr: return dram_addr_;
    case pi::kCartAddr: return cart_addr_;
    case pi::kRdLen: return rd_len_;
    case pi::kWrLen: return wr_len_;
    case pi::kStatus:
        return (busy_ ? pi::kStatusDmaBusy | pi::kStatusIoBusy : 0u) | (interrupt_ ? pi::kStatusInterrupt : 0u);
    default: return 0;
    }
}

void Cartridge::write32(uint32_t offset, uint32_t value) {
    sync();
    switch (offset) {
    case pi::kDramAddr: dram_addr_ = value; break;
    case pi::kCartAddr: cart_addr_ = value; break;
    case pi::kRdLen:
        rd_len_ = value;
        dma_from_rdram(value);
        break;
    case pi::kWrLen:
        wr_len_ = value;
        dma_to_rdram(value);
        break;
    case pi::kStatus:
        // Not storage: bit 0 resets the controller, bit 1 acknowledges the interrupt.
        if (value & pi::kStatusReset) busy_ = false;
        if (value & pi::kStatusClearInterrupt) {
            interrupt_ = false;
            mi_.clear(mi::Line::Pi);
        }
        break;
    default: break;
    }
}

// Expects the full requested length, so a transfer cut short at the end of RDRAM stays busy just
// as long.
void Cartridge::start_busy(uint32_t length) {
    busy_ = true;
    busy_until_ns_ = clock_.now_ns() + dma_ns(length);
    clock_.set_deadline(Deadline::Pi, busy_until_ns_);
}

void Cartridge::dma_to_rdram(uint32_t length_reg) {
    // The controller works in the low 24 bits of the RDRAM address and moves length + 1 bytes.
    const uint32_t dram = dram_addr_ & pi::kDramAddrMask;
    const uint32_t cart = cart_addr_;
    const uint32_t length = (length_reg & pi::kLenMask) + 1;
    dma_.push_back(DmaRecord{dram, cart, length});
    // Clamps to the end of RDRAM: with 0x800000 bytes, a start of 0x7FFFF0 and a length of 0x20
    // give a count of 0x10. A start beyond the end gives 0.
    const uint32_t count = dram < rdram_.size() ? std::min<uint32_t>(length, static_cast<uint32_t>(rdram_.size()) - dram) : 0;
    uint8_t* out = rdram_.data() + dram;
    if (in_domain2(cart)) {
        save_.dma_to_rdram(cart, {out, count});
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            // The 64-bit sum keeps a cartridge address near 0xFFFFFFFF from wrapping to 0. Bytes
            // outside the ROM are stored as zero, overwriting what RDRAM held.
            const uint64_t src = uint64_t{cart} + i;
            out[i] = src >= kCartBase && src - kCartBase < rom_.size() ? rom_[src - kCartBase] : 0;
        }
    }
    start_busy(length);
}

void Cartridge::dma_from_rdram(uint32_t length_reg) {
    // RDRAM to cartridge: only the save memory takes data.
    const uint32_t dram = dram_addr_ & pi::kDramAddrMask;
    const uint32_t cart = cart_addr_;
    const uint32_t length = (length_reg & pi::kLenMask) + 1;
    const uint32_t count = dram < rdram_.size() ? std::min<uint32_t>(length, static_cast<uint32_t>(rdram_.size()) - dram) : 0;
    // For other cartridge addresses nothing is stored, yet the transfer still takes its time and
    // ends with the interrupt.
    if (in_domain2(cart)) save_.dma_from_rdram(cart, {rdram_.data() + dram, count});
    start_busy(length);
}

}  // namespace n64_rt
