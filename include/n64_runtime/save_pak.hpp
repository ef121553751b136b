#pragma once
// Cartridge save memory (the SRAM / FlashRAM window), big-endian like the chip, held in memory for
// the length of the run.
#include <cstdint>
#include <vector>

#include "n64_runtime/memory_map.hpp"

namespace n64_rt {

class SavePak {
public:
    SavePak();
    void reset();
    [[gnu::cold]] uint32_t sram_read32(uint32_t phys) const;
    [[gnu::cold]] void sram_write32(uint32_t phys, uint32_t value);
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace n64_rt
