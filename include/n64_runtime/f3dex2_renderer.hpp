#pragma once
// The RSP and the RDP as the CPU reaches them. The RSP: the signal processor's device, its SP
// registers, DMA and status as the CPU and the RSP's COP0 see them; the core that runs the
// microcode (n64_runtime/rsp/) stays behind it. The RDP: the DP command registers in front of the
// rasterizer core (n64_runtime/rdp/). Both cores only f3dex2_renderer.cpp includes: every
// generated source includes this header.
//
// SP memory is 8 KiB of big-endian bytes, DMEM at 0 and IMEM at 0x1000, owned by the RSP device;
// the RDP's XBUS reads DMEM through it. Clearing HALT starts the RSP at SP_PC; it runs until BREAK
// or a write that sets HALT, alongside the CPU in machine time (os_scheduler.hpp): one instruction
// a cycle at 62.5 MHz, in slices at its deadline, and caught up to the present whenever the CPU
// looks at the SP (or at MI_INTR), so that a CPU polling SP_STATUS or waiting for the SP
// interrupt sees a task end after the time it took. SP DMA completes when it is started.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "n64_runtime/memory_map.hpp"
#include "n64_runtime/mi_device.hpp"

namespace n64_rt {

namespace rdp {
class Core;
class Bands;
}

// The DP command registers by index (0 START ... 7 TMEM) as the RSP's COP0 8-15 reach them: the
// same path the CPU's DP window takes, provided by the Runtime.
struct DpWindow {
    void* context = nullptr;
    uint32_t (*read)(void* context, unsigned index) = nullptr;
    void (*write)(void* context, unsigned index, uint32_t value) = nullptr;
};

class MachineClock;

class RspDevice {
public:
    // 62.5 MHz: 16 ns of machine time a cycle (an instruction).
    static constexpr uint64_t kCycleNs = 16;
    // The machine time between two slices of a running RSP.
    static constexpr uint64_t kSliceNs = 20'000;

    RspDevice(std::vector<uint8_t>& rdram, MachineClock& clock, MiDevice& mi);
    ~RspDevice();
    RspDevice(const RspDevice&) = delete;
    RspDevice& operator=(const RspDevice&) = delete;

    void set_dp_window(DpWindow window) { dp_ = window; }

    // SP memory, registers and PC as at power-on: HALT set, everything else clear.
    void reset();
    // The SP window (offsets inside 0x04000000-0x040FFFFF): DMEM/IMEM, registers, PC.
    uint32_t read32(uint32_t offset);
    void write32(uint32_t offset, uint32_t value);
    // A look without side effects (no progress of a running RSP, the semaphore left as it is).
    uint32_t read32(uint32_t offset) const;

    // Runs the RSP for at most `cycles` (nothing when halted); returns the cycles it ran.
    uint64_t run_for(uint64_t cycles);
    // Not halted: the RSP has work left.
    bool busy() const { return (status_ & sp::kStatusHalt) == 0; }
    // A running RSP catches up to the present (its deadline, or the CPU about to look at it) and
    // sets the deadline of its next slice.
    // A call from inside the RSP's own slice (its access to the DP) finds it where it is.
    void sync() {
        if (busy() && !in_slice_) catch_up();
    }

    // The machine time of the instant the RSP is at: inside a slice, the instruction it runs; else
    // the present. What the RSP writes to the DP happens then.
    uint64_t instant_ns() const;

    const uint8_t* dmem() const { return memory_.data(); }
    uint8_t* memory() { return memory_.data(); }
    uint32_t status() const { return status_; }

    // For the trace and tests: starts (HALT cleared), cycles run, undefined encodings executed.
    struct Stats {
        uint64_t starts = 0;
        uint64_t cycles = 0;
        uint64_t undefined = 0;
        uint32_t last_undefined_word = 0, last_undefined_pc = 0;
    };
    Stats stats() const;
    // The trace's line about this run's RSP work; empty when the RSP never started.
    std::string summary() const;

private:
    struct Engine;
    friend struct Engine;

    uint32_t read_register(unsigned index);
    uint32_t register_value(unsigned index) const;
    void write_register(unsigned index, uint32_t value);
    void write_status(uint32_t value);
    void dma(bool to_rdram, uint32_t length_register);
    void on_break();
    void catch_up();
    void raise_interrupt();

    std::vector<uint8_t>& rdram_;
    MachineClock& clock_;
    MiDevice& mi_;
    DpWindow dp_;
    alignas(16) std::array<uint8_t, sp::kMemSize> memory_{};
    uint32_t mem_addr_ = 0, dram_addr_ = 0, dma_length_ = 0;
    uint32_t status_ = sp::kStatusHalt;
    uint32_t semaphore_ = 0;
    uint64_t starts_ = 0;
    uint64_t time_ns_ = 0;  // the machine time a running RSP has run up to
    bool in_slice_ = false;
    uint64_t slice_start_cycles_ = 0;
    std::unique_ptr<Engine> engine_;
};

// The DP command interface: START, END, CURRENT and STATUS and the four counters, by index
// (memory_map.hpp, dp::Register). Commands run in order as END advances, read from RDRAM or, with
// XBUS set, from SP DMEM; a command that reaches past END waits for the next advance. The pixels
// are drawn as the commands are taken, but the RDP's time for them passes in machine time
// (os_scheduler.hpp), after the work taken before: at 62.5 MHz, a cycle for each command word
// and the pipeline's cycles for its pixels (rdp::pixel_quarter_cycles). Until it has passed,
// STATUS shows the pipe and the command buffer busy and the clock running; each FULLSYNC raises
// the DP interrupt as of the time the RDP reaches it (a deadline). The CPU looking at the DP or at
// MI_INTR sees it as it is at that instant, and so does the RSP at the instant of its access.
// The rasterizer draws on KORVIX_RDP_THREADS threads (default: one less than the host has, at
// most 8), each a band of scanlines; the picture does not depend on their number.
class DpDevice {
public:
    // 62.5 MHz: 16 ns of machine time a cycle.
    static constexpr uint64_t kCycleNs = 16;

    DpDevice(std::vector<uint8_t>& rdram, MachineClock& clock, MiDevice& mi, const RspDevice& rsp);
    ~DpDevice();
    DpDevice(const DpDevice&) = delete;
    DpDevice& operator=(const DpDevice&) = delete;

    void reset();
    // A register as of now (the RDP caught up first).
    uint32_t read(unsigned index);
    void write(unsigned index, uint32_t value);
    // The CPU's window: offsets 0x00..0x1C.
    uint32_t read32(uint32_t offset) { return read((offset >> 2) & 7); }
    void write32(uint32_t offset, uint32_t value) { write((offset >> 2) & 7, value); }
    // Catches up to now: the work done by now leaves STATUS idle, the FULLSYNCs reached raise the
    // DP interrupt; the deadline of the next one is set.
    void sync();
    // The machine time at which the work taken so far is done.
    uint64_t busy_until_ns() const { return busy_until_ns_; }

    rdp::Core& core();
    unsigned threads() const;

private:
    void run();
    uint64_t fetch(uint32_t address) const;

    std::vector<uint8_t>& rdram_;
    MachineClock& machine_;
    MiDevice& mi_;
    const RspDevice& rsp_;
    std::unique_ptr<rdp::Bands> bands_;
    uint64_t busy_until_ns_ = 0;
    std::deque<uint64_t> full_syncs_;  // the times the FULLSYNCs taken are reached, in order
    uint32_t start_ = 0, end_ = 0, current_ = 0, status_ = 0;
    uint32_t clock_ = 0, buf_busy_ = 0, pipe_busy_ = 0, tmem_busy_ = 0;
    std::vector<uint64_t> pending_;  // the words of a command not yet complete
    std::vector<uint64_t> batch_;    // complete commands of one advance of END
};

}  // namespace n64_rt
