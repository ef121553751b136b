#pragma once
// The serial interface and the PIF's 64 bytes of RAM. SI DMA moves whole 64-byte blocks between
// RDRAM and PIF RAM: the data is copied at once, the status shows the transfer busy for a short
// time and then the interrupt bit, with the SI line raised in MI_INTR. Any write of SI_STATUS
// clears the interrupt. A block written to PIF RAM is run by the PIF at once (joybus.hpp), so the
// read that follows brings the answers.
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "n64_runtime/controller_input.hpp"
#include "n64_runtime/joybus.hpp"
#include "n64_runtime/memory_map.hpp"
#include "n64_runtime/mi_device.hpp"
#include "n64_runtime/os_scheduler.hpp"
#include "n64_runtime/save_pak.hpp"

namespace n64_rt {

class SiDevice {
public:
    // A 64-byte SI block is busy this long before its interrupt.
    static constexpr uint64_t kDmaNs = 64000;

    SiDevice(std::vector<uint8_t>& rdram, MachineClock& clock, MiDevice& mi, ControllerInput& controllers,
             SavePak& saves)
        : rdram_(rdram), clock_(clock), mi_(mi), controllers_(controllers), saves_(saves) {}

    void reset() {
        pif_ram_.fill(0);
        dram_addr_ = 0;
        busy_until_ns_ = 0;
        busy_ = false;
        interrupt_ = false;
    }
    // The clock went back to 0: a transfer in flight ends at the next look.
    void retime() {
        busy_until_ns_ = 0;
        if (busy_) clock_.set_deadline(Deadline::Si, 0);
    }

    std::array<uint8_t, kPifRamSize>& pif_ram() { return pif_ram_; }
    const std::array<uint8_t, kPifRamSize>& pif_ram() const { return pif_ram_; }

    // Ends a transfer whose time is up: interrupt bit and SI line.
    void sync() {
        if (busy_ && clock_.now_ns() >= busy_until_ns_) {
            busy_ = false;
            interrupt_ = true;
            mi_.raise(mi::Line::Si);
        }
    }

    uint32_t read32(uint32_t offset) {
        sync();
        switch (offset) {
        case si::kDramAddr: return dram_addr_;
        case si::kStatus:
            return (busy_ ? si::kStatusDmaBusy : 0u) | (interrupt_ ? si::kStatusInterrupt : 0u);
        default: return 0;
        }
    }

    void write32(uint32_t offset, uint32_t value) {
        sync();
        switch (offset) {
        case si::kDramAddr: dram_addr_ = value & si::kDramAddrMask; break;
        case si::kPifAddrRd64b:
            copy_block(false);
            break;
        case si::kPifAddrWr64b:
            copy_block(true);
            run_joybus_block();
            break;
        case si::kStatus:
            interrupt_ = false;
            mi_.clear(mi::Line::Si);
            break;
        default: break;
        }
    }

    // PIF RAM as the CPU reads and writes it, word by word, big-endian.
    uint32_t pif_read32(uint32_t phys) const {
        const uint32_t at = (phys - kPifRamBase) & ~3u;
        if (phys < kPifRamBase || at >= kPifRamSize) return 0;
        return (static_cast<uint32_t>(pif_ram_[at]) << 24) | (static_cast<uint32_t>(pif_ram_[at + 1]) << 16) |
               (static_cast<uint32_t>(pif_ram_[at + 2]) << 8) | pif_ram_[at + 3];
    }
    void pif_write32(uint32_t phys, uint32_t value) {
        const uint32_t at = (phys - kPifRamBase) & ~3u;
        if (phys < kPifRamBase || at >= kPifRamSize) return;
        for (unsigned i = 0; i < 4; ++i) pif_ram_[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }

    // The PIF's reply to a command block just written to its RAM.
    void run_joybus_block() { run_joybus(pif_ram_, controllers_, &saves_); }

private:
    void copy_block(bool to_pif) {
        const uint32_t dram = dram_addr_;
        if (dram + kPifRamSize <= rdram_.size()) {
            if (to_pif) {
                std::memcpy(pif_ram_.data(), rdram_.data() + dram, kPifRamSize);
            } else {
                std::memcpy(rdram_.data() + dram, pif_ram_.data(), kPifRamSize);
            }
        }
        busy_ = true;
        busy_until_ns_ = clock_.now_ns() + kDmaNs;
        clock_.set_deadline(Deadline::Si, busy_until_ns_);
    }

    std::vector<uint8_t>& rdram_;
    MachineClock& clock_;
    MiDevice& mi_;
    ControllerInput& controllers_;
    SavePak& saves_;
    std::array<uint8_t, kPifRamSize> pif_ram_{};
    uint32_t dram_addr_ = 0;
    uint64_t busy_until_ns_ = 0;
    bool busy_ = false;
    bool interrupt_ = false;
};

}  // namespace n64_rt
