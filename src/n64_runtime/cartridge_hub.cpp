// Hardware registers, the peripheral interface (PI) DMA engine and cartridge-space reads.
#include <algorithm>
#include <cstring>

#include "runtime_internal.hpp"

namespace n64_rt {

uint32_t Runtime::on_mmio_read32(uint32_t phys) {
    uint32_t value = 0;
    if (audio_mmio_read(phys, value)) return value;
    auto it = registers_.find(phys);
    return it == registers_.end() ? 0 : it->second;
}

void Runtime::on_mmio_write32(uint32_t phys, uint32_t value) {
    if (phys == kPiStatus) {
        // Not storage: bit 1 acknowledges the interrupt, bit 0 resets the controller.
        if (value & (kPiStatusClearInterrupt | 1u)) registers_[kPiStatus] &= ~kPiStatusInterrupt;
        return;
    }
    registers_[phys] = value;
    if (phys >= kViCtrl && phys <= kViWidth) vi_scanout_[(phys - kViCtrl) / 4].store(value, std::memory_order_relaxed);
    if (phys == kPiWrLen) pi_dma_to_rdram(value);
    if (phys == kPiRdLen) {
        // RDRAM to cartridge: only the save memory takes data.
        const uint32_t dram = registers_[kPiDramAddr] & 0x00FFFFFFu;
        const uint32_t cart = registers_[kPiCartAddr];
        const uint32_t length = (value & 0x00FFFFFFu) + 1;
        for (uint32_t i = 0; i + 4 <= length && dram + i + 4 <= kRdramSize; i += 4) {
            const uint8_t* p = rdram_.data() + dram + i;
            const uint32_t word = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                                  (static_cast<uint32_t>(p[2]) << 8) | p[3];
            if (cart + i >= kSramBase && cart + i < kSramBase + kSramSize) save_.sram_write32(cart + i, word);
        }
        registers_[kPiStatus] |= kPiStatusInterrupt;
    }
    audio_mmio_write(phys, value);
}

void Runtime::pi_dma_to_rdram(uint32_t length_reg) {
    // The controller works in the low 24 bits of the RDRAM address and moves length + 1 bytes.
    const uint32_t dram = registers_[kPiDramAddr] & 0x00FFFFFFu;
    const uint32_t cart = registers_[kPiCartAddr];
    const uint32_t length = (length_reg & 0x00FFFFFFu) + 1;
    dma_.push_back(DmaRecord{dram, cart, length});
    const uint32_t count = dram < kRdramSize ? std::min(length, kRdramSize - dram) : 0;
    uint8_t* out = rdram_.data() + dram;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t src = cart + i;
        uint8_t byte = 0;
        if (src >= kCartBase && src - kCartBase < rom_.size()) {
            byte = rom_[src - kCartBase];
        } else if (src >= kSramBase && src < kSramBase + kSramSize) {
            byte = save_.bytes()[src - kSramBase];
        }
        out[i] = byte;
    }
    registers_[kPiStatus] |= kPiStatusInterrupt;
}

uint32_t Runtime::on_cart_read32(uint32_t phys) const {
    const uint64_t offset = static_cast<uint64_t>(phys & ~3u) - kCartBase;
    if (phys < kCartBase || offset + 4 > rom_.size()) return 0;
    const uint8_t* p = rom_.data() + offset;
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace n64_rt
