// Cartridge save memory (SRAM / FlashRAM window) held in memory for the length of the run.
#include "n64_runtime/save_pak.hpp"

#include <algorithm>

namespace n64_rt {

SavePak::SavePak() : bytes_(kSramSize, 0) {}

void SavePak::reset() { std::fill(bytes_.begin(), bytes_.end(), uint8_t{0}); }

uint32_t SavePak::sram_read32(uint32_t phys) const {
    const uint32_t offset = (phys - kSramBase) & ~3u;
    if (offset >= kSramSize) return 0;
    return (static_cast<uint32_t>(bytes_[offset]) << 24) | (static_cast<uint32_t>(bytes_[offset + 1]) << 16) |
           (static_cast<uint32_t>(bytes_[offset + 2]) << 8) | bytes_[offset + 3];
}

void SavePak::sram_write32(uint32_t phys, uint32_t value) {
    const uint32_t offset = (phys - kSramBase) & ~3u;
    if (offset >= kSramSize) return;
    bytes_[offset] = static_cast<uint8_t>(value >> 24);
    bytes_[offset + 1] = static_cast<uint8_t>(value >> 16);
    bytes_[offset + 2] = static_cast<uint8_t>(value >> 8);
    bytes_[offset + 3] = static_cast<uint8_t>(value);
}

}  // namespace n64_rt
