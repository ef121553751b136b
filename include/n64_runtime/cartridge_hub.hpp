#pragma once
// The cartridge: the ROM image, reads of cartridge space, and the peripheral interface (PI) that
// moves data between the cartridge and RDRAM. A PI DMA copies its data at once and is logged; the
// status shows it busy for a time that grows with the length, then the interrupt bit, with the PI
// line raised in MI_INTR. Writing PI_STATUS bit 1 clears the interrupt, bit 0 resets the
// controller (a transfer still busy ends).
#include <cstdint>
#include <vector>

#include "n64_runtime/memory_map.hpp"
#include "n64_runtime/mi_device.hpp"
#include "n64_runtime/os_scheduler.hpp"
#include "n64_runtime/save_pak.hpp"

namespace n64_rt {

struct DmaRecord {
    uint32_t dram_addr = 0;
    uint32_t cart_addr = 0;
    uint32_t length = 0;
};

class Cartridge {
public:
    // Domain 1 at the usual ROM timing moves two bytes in 23 cycles of the 62.5 MHz RCP clock,
    // after a start-up latency of 64 cycles.
    static constexpr uint64_t kLatencyNs = 64 * 16;
    static constexpr uint64_t kNsPerTwoBytes = 23 * 16;

    Cartridge(std::vector<uint8_t>& rdram, SavePak& save, MachineClock& clock, MiDevice& mi)
        : rdram_(rdram), save_(save), clock_(clock), mi_(mi) {}

    void set_rom(std::vector<uint8_t> bytes) { rom_ = std::move(bytes); }
    void clear_rom() { rom_.clear(); }
    const std::vector<uint8_t>& rom() const { return rom_; }
    const std::vector<DmaRecord>& dma_log() const { return dma_; }

    // Registers and the log; the ROM stays.
    void reset();
    void retime() {
        busy_until_ns_ = 0;
        if (busy_) clock_.set_deadline(Deadline::Pi, 0);
    }
    void sync();

    uint32_t rom_read32(uint32_t phys) const;
    uint32_t read32(uint32_t offset);
    void write32(uint32_t offset, uint32_t value);

    // How long a transfer of `length` bytes keeps the PI busy.
    static uint64_t dma_ns(uint32_t length) { return kLatencyNs + (static_cast<uint64_t>(length) + 1) / 2 * kNsPerTwoBytes; }

private:
    // Domain 2 (SRAM or FlashRAM) is the save memory's; the ROM is domain 1.
    static bool in_domain2(uint32_t cart) { return cart >= kSramBase && cart < kCartBase; }
    void dma_to_rdram(uint32_t length);
    void dma_from_rdram(uint32_t length);
    void start_busy(uint32_t length);

    std::vector<uint8_t>& rdram_;
    SavePak& save_;
    MachineClock& clock_;
    MiDevice& mi_;
    std::vector<uint8_t> rom_;
    std::vector<DmaRecord> dma_;
    uint32_t dram_addr_ = 0;
    uint32_t cart_addr_ = 0;
    uint32_t rd_len_ = 0;
    uint32_t wr_len_ = 0;
    uint64_t busy_until_ns_ = 0;
    bool busy_ = false;
    bool interrupt_ = false;
};

}  // namespace n64_rt
