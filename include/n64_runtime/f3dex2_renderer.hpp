#pragma once
// The RSP and the RDP as the CPU reaches them. The RSP: SP DMEM and IMEM and the SP registers;
// no task runs on it yet (memory and registers keep what the program writes). The RDP: the DP
// command registers in front of the rasterizer core (n64_runtime/rdp/), which only
// f3dex2_renderer.cpp includes: every generated source includes this header.
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "n64_runtime/memory_map.hpp"
#include "n64_runtime/mi_device.hpp"

namespace n64_rt {

namespace rdp {
class Core;
class Bands;
}

class RspDevice {
public:
    void reset();
    uint32_t read32(uint32_t offset) const;
    void write32(uint32_t offset, uint32_t value);

private:
    std::array<uint32_t, sp::kMemSize / 4> memory_{};  // DMEM then IMEM, one word per entry
    std::unordered_map<uint32_t, uint32_t> registers_;
};

// The DP command interface: START, END, CURRENT and STATUS and the four counters, by index
// (memory_map.hpp, dp::Register). Commands run in order as END advances, read from RDRAM or, with
// XBUS set, from SP DMEM; a command that reaches past END waits for the next advance. Each runs at
// once (the busy bits read clear once END has been reached) and FULLSYNC raises the DP interrupt.
// The rasterizer draws on KORVIX_RDP_THREADS threads (default: up to 4, one less than the host has),
// each a band of scanlines; the picture does not depend on their number.
class DpDevice {
public:
    DpDevice(std::vector<uint8_t>& rdram, MiDevice& mi, const RspDevice& rsp);
    ~DpDevice();
    DpDevice(const DpDevice&) = delete;
    DpDevice& operator=(const DpDevice&) = delete;

    void reset();
    uint32_t read(unsigned index) const;
    void write(unsigned index, uint32_t value);
    // The CPU's window: offsets 0x00..0x1C.
    uint32_t read32(uint32_t offset) const { return read((offset >> 2) & 7); }
    void write32(uint32_t offset, uint32_t value) { write((offset >> 2) & 7, value); }

    rdp::Core& core();
    unsigned threads() const;

private:
    void run();
    uint64_t fetch(uint32_t address) const;

    std::vector<uint8_t>& rdram_;
    MiDevice& mi_;
    const RspDevice& rsp_;
    std::unique_ptr<rdp::Bands> bands_;
    uint32_t start_ = 0, end_ = 0, current_ = 0, status_ = 0;
    uint32_t clock_ = 0, buf_busy_ = 0, pipe_busy_ = 0, tmem_busy_ = 0;
    std::vector<uint64_t> pending_;  // the words of a command not yet complete
    std::vector<uint64_t> batch_;    // complete commands of one advance of END
};

}  // namespace n64_rt
