// The SP as the CPU and the microcode see it, on a fresh Runtime: DMA with lengths, counts and
// skips in both directions, the semaphore, SP_STATUS's set/clear pairs and signals, starting the
// RSP by clearing HALT, BREAK with and without the interrupt, single step, the RSP's own COP0
// view of the SP and DP registers (a command list sent to the RDP from DMEM), and microcode loaded
// again by DMA.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "n64_runtime/runtime_core.hpp"
#include "rdp_builder.hpp"
#include "rsp_assembler.hpp"

namespace {

using n64_rt::Runtime;
namespace sp = n64_rt::sp;

constexpr uint32_t kSpBase = 0x04000000, kImem = 0x04001000;
constexpr uint32_t kMemAddr = 0x04040000, kDramAddr = 0x04040004, kRdLen = 0x04040008, kWrLen = 0x0404000C,
                   kStatus = 0x04040010, kDmaFull = 0x04040014, kDmaBusy = 0x04040018, kSemaphore = 0x0404001C,
                   kPc = 0x04080000;
constexpr uint32_t kMiIntr = 0x04300008, kDpStart = 0x04100000;

// A runtime on manual time with no program running: the RSP moves as far as the test moves time.
struct Machine {
    std::unique_ptr<Runtime> rt = [] {
        auto r = std::make_unique<Runtime>();
        r->clock().use_manual_time(true);
        r->clock().restart();
        return r;
    }();
    void advance(std::chrono::nanoseconds by) { rt->clock().advance(by); }
    uint32_t read(uint32_t phys) { return rt->on_mmio_read32(phys); }
    void write(uint32_t phys, uint32_t value) { rt->on_mmio_write32(phys, value); }
    uint8_t& rdram(uint32_t at) { return rt->rdram()[at]; }
    void put_rdram32(uint32_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) rdram(at + k) = static_cast<uint8_t>(v >> (24 - 8 * k));
    }
    // Microcode into IMEM and its data into DMEM through RDRAM and SP DMA, as a program loads it.
    void load(const std::string& source, uint32_t staging = 0x100000) {
        const auto p = korvix::tools::assemble_rsp(source);
        for (size_t i = 0; i < p.imem.size(); ++i) put_rdram32(staging + 4 * static_cast<uint32_t>(i), p.imem[i]);
        for (size_t i = 0; i < p.dmem.size(); ++i) rdram(staging + 0x1000 + static_cast<uint32_t>(i)) = p.dmem[i];
        write(kMemAddr, 0x1000);
        write(kDramAddr, staging);
        write(kRdLen, 0xFFF);
        write(kMemAddr, 0x0000);
        write(kDramAddr, staging + 0x1000);
        write(kRdLen, 0xFFF);
        write(kPc, 0);
    }
    // Starts the RSP, lets a millisecond of machine time pass (62500 cycles) and looks.
    void start() {
        write(kStatus, sp::kClearHalt | sp::kClearBroke);
        advance(std::chrono::milliseconds(1));
        rt->rsp().sync();
    }
};

}  // namespace

TEST(RspDevice, ResetState) {
    Machine m;
    EXPECT_EQ(m.read(kStatus), sp::kStatusHalt);
    EXPECT_EQ(m.read(kPc), 0u);
    EXPECT_EQ(m.read(kDmaBusy), 0u);
    EXPECT_EQ(m.read(kDmaFull), 0u);
    EXPECT_EQ(m.read(kSemaphore), 0u);
}

// DMA: length rounded up to 8 bytes, count lines, RDRAM lines `skip` apart, SP lines back to
// back; both addresses lose their low three bits; the SP address wraps inside its bank; the
// registers read the end addresses and the length register skip | 0xFF8 afterwards.
TEST(RspDevice, DmaLengthsCountsAndSkips) {
    struct Case {
        const char* what;
        bool to_rdram;
        uint32_t mem_addr, dram_addr, length;
        unsigned pairs;
        uint32_t moved_sp[4];    // SP offsets that must hold the pattern byte of ...
        uint32_t moved_dram[4];  // ... these RDRAM addresses
        uint32_t untouched_sp;   // an SP offset the transfer must not reach
        uint32_t end_mem, end_dram;
    };
    const Case kCases[] = {
        {"8 bytes", false, 0x000, 0x2000, 7, 2, {0x000, 0x007}, {0x2000, 0x2007}, 0x008, 0x008, 0x2008},
        {"length 0 moves 8 bytes", false, 0x010, 0x2000, 0, 2, {0x010, 0x017}, {0x2000, 0x2007}, 0x018, 0x018, 0x2008},
        {"length 9 moves 16", false, 0x100, 0x2100, 9, 2, {0x100, 0x10F}, {0x2100, 0x210F}, 0x110, 0x110, 0x2110},
        {"misaligned addresses lose bits 0-2", false, 0x205, 0x2307, 7, 2, {0x200, 0x207}, {0x2300, 0x2307}, 0x208, 0x208,
         0x2308},
        {"three lines, skip 8", false, 0x300, 0x4000, (8u << 20) | (2u << 12) | 7, 4, {0x300, 0x308, 0x310, 0x317},
         {0x4000, 0x4010, 0x4020, 0x4027}, 0x318, 0x318, 0x4030},
        {"IMEM", false, 0x1040, 0x2000, 7, 2, {0x1040, 0x1047}, {0x2000, 0x2007}, 0x1048, 0x1048, 0x2008},
        {"wraps inside DMEM", false, 0xFF8, 0x2000, 15, 3, {0xFF8, 0x000, 0x007}, {0x2000, 0x2008, 0x200F}, 0x1000, 0x008,
         0x2010},
        {"to RDRAM", true, 0x080, 0x5000, 15, 2, {0x080, 0x08F}, {0x5000, 0x500F}, 0, 0x090, 0x5010},
        {"to RDRAM, two lines, skip 16", true, 0x400, 0x6000, (16u << 20) | (1u << 12) | 7, 3, {0x400, 0x408, 0x40F},
         {0x6000, 0x6018, 0x601F}, 0, 0x410, 0x6030},
    };
    for (const Case& c : kCases) {
        Machine m;
        // A pattern on both sides: each byte names its address.
        for (uint32_t a = 0; a < 0x8000; ++a) m.rdram(a) = static_cast<uint8_t>(a * 7 + 1);
        uint8_t* sp_mem = m.rt->rsp().memory();
        for (uint32_t a = 0; a < sp::kMemSize; ++a) sp_mem[a] = static_cast<uint8_t>(a * 13 + 5);
        m.write(kMemAddr, c.mem_addr);
        m.write(kDramAddr, c.dram_addr);
        m.write(c.to_rdram ? kWrLen : kRdLen, c.length);
        for (unsigned k = 0; k < c.pairs; ++k) {
            const uint32_t spa = c.moved_sp[k], dra = c.moved_dram[k];
            if (c.to_rdram) {
                EXPECT_EQ(m.rdram(dra), static_cast<uint8_t>(spa * 13 + 5)) << c.what << ": RDRAM " << std::hex << dra;
            } else {
                EXPECT_EQ(sp_mem[spa], static_cast<uint8_t>(dra * 7 + 1)) << c.what << ": SP " << std::hex << spa;
            }
        }
        if (!c.to_rdram) {
            EXPECT_EQ(sp_mem[c.untouched_sp], static_cast<uint8_t>(c.untouched_sp * 13 + 5)) << c.what << ": untouched";
        }
        EXPECT_EQ(m.read(kMemAddr), c.end_mem) << c.what;
        EXPECT_EQ(m.read(kDramAddr), c.end_dram) << c.what;
        EXPECT_EQ(m.read(c.to_rdram ? kWrLen : kRdLen), (c.length & 0xFFF00000u) | 0xFF8u) << c.what;
        EXPECT_EQ(m.read(kStatus) & (sp::kStatusDmaBusy | sp::kStatusDmaFull), 0u) << c.what;
    }
}

TEST(RspDevice, SemaphoreReadSetsWriteClears) {
    Machine m;
    EXPECT_EQ(m.read(kSemaphore), 0u);
    EXPECT_EQ(m.read(kSemaphore), 1u);
    m.write(kSemaphore, 0x1234);
    EXPECT_EQ(m.read(kSemaphore), 0u);
}

// SP_STATUS writes one after another (the RSP halted throughout), read back after each, and the
// SP interrupt line in MI.
TEST(RspDevice, StatusSetClearPairsAndSignals) {
    struct Step {
        uint32_t write;
        uint32_t status;
        bool intr;
    };
    const Step kSteps[] = {
        {sp::kSetIntrOnBreak, sp::kStatusHalt | sp::kStatusIntrOnBreak, false},
        {sp::kSetSstep, sp::kStatusHalt | sp::kStatusIntrOnBreak | sp::kStatusSstep, false},
        {sp::kClearIntrOnBreak | sp::kClearSstep, sp::kStatusHalt, false},
        {sp::kSetIntr, sp::kStatusHalt, true},
        {sp::kClearIntr, sp::kStatusHalt, false},
        {sp::set_signal(0) | sp::set_signal(2) | sp::set_signal(7),
         sp::kStatusHalt | sp::status_signal(0) | sp::status_signal(2) | sp::status_signal(7), false},
        {sp::clear_signal(0) | sp::set_signal(1), sp::kStatusHalt | sp::status_signal(1) | sp::status_signal(2) |
                                                      sp::status_signal(7), false},
        {sp::clear_signal(1) | sp::clear_signal(2) | sp::clear_signal(7), sp::kStatusHalt, false},
        {sp::kClearBroke, sp::kStatusHalt, false},
    };
    Machine m;
    for (const Step& s : kSteps) {
        m.write(kStatus, s.write);
        EXPECT_EQ(m.read(kStatus), s.status) << std::hex << "after writing " << s.write;
        EXPECT_EQ((m.read(kMiIntr) & 1u) != 0, s.intr) << std::hex << "after writing " << s.write;
    }
}

// Clearing HALT runs the microcode from SP_PC to its BREAK: HALT and BROKE set, SP_PC after the
// BREAK, the SP interrupt only with INTR_ON_BREAK; the microcode's own DMA writes its result
// to RDRAM.
TEST(RspDevice, MicrocodeRunsToBreak) {
    for (const bool interrupt : {false, true}) {
        Machine m;
        m.load(R"(
            .data
in:     .word 40, 2
out:    .word 0
            .text
            lw $t0, in($zero)
            lw $t1, in + 4($zero)
            addu $t2, $t0, $t1
            sw $t2, out($zero)
            li $t3, out
            mtc0 $t3, $c0          # SP_MEM_ADDR
            li $t3, 0x3000
            mtc0 $t3, $c1          # SP_DRAM_ADDR
            mtc0 $zero, $c3        # SP_WR_LEN: 8 bytes to RDRAM
wait:       mfc0 $t4, $c6          # SP_DMA_BUSY
            bnez $t4, wait
            nop
            break
        )");
        if (interrupt) m.write(kStatus, sp::kSetIntrOnBreak);
        m.start();
        EXPECT_EQ(m.read(kStatus) & (sp::kStatusHalt | sp::kStatusBroke), sp::kStatusHalt | sp::kStatusBroke);
        EXPECT_EQ(m.read(kPc), 0x38u);
        EXPECT_EQ(m.rdram(0x3003), 42);
        EXPECT_EQ((m.read(kMiIntr) & 1u) != 0, interrupt);
        EXPECT_NE(m.rt->rsp().summary().find("started 1 times"), std::string::npos) << m.rt->rsp().summary();
    }
}

// The microcode signals and halts itself through its COP0 view of SP_STATUS, as libultra's task
// end does (task done signal, then BREAK), and reads the CPU's view of the semaphore.
TEST(RspDevice, MicrocodeSeesTheSameRegisters) {
    Machine m;
    m.write(kSemaphore, 0);
    m.load(R"(
        mfc0 $t0, $c7              # the semaphore: 0, and now taken
        sw $t0, 0($zero)
        mfc0 $t0, $c7              # taken: 1
        sw $t0, 4($zero)
        mfc0 $t0, $c4              # SP_STATUS as the RSP sees itself: running
        sw $t0, 8($zero)
        li $t0, 0x00100000
        mtc0 $t0, $c8              # DPC_START through the DP window
        li $t0, 0x4000             # set signal 2 (libultra's task done)
        mtc0 $t0, $c4
        li $t0, 2                  # set HALT: stops here, without BROKE
        mtc0 $t0, $c4
        addiu $t1, $zero, 1        # never runs
    )");
    m.start();
    const uint8_t* dmem = m.rt->rsp().dmem();
    EXPECT_EQ(dmem[3], 0);
    EXPECT_EQ(dmem[7], 1);
    EXPECT_EQ(dmem[11] & sp::kStatusHalt, 0);
    EXPECT_EQ(m.read(kSemaphore), 1u);
    EXPECT_EQ(m.read(kStatus), sp::kStatusHalt | sp::status_signal(2));
    EXPECT_EQ(m.read(kPc), 0x34u);
    EXPECT_EQ(m.read(kDpStart), 0x00100000u);
}

// Single step runs one instruction and halts again.
TEST(RspDevice, SingleStep) {
    Machine m;
    m.load("addiu $t0, $t0, 1\naddiu $t0, $t0, 1\nsw $t0, 0($zero)\nbreak\n");
    m.write(kStatus, sp::kSetSstep);
    for (uint32_t pc = 4; pc <= 0xC; pc += 4) {
        m.start();
        EXPECT_EQ(m.read(kStatus), sp::kStatusHalt | sp::kStatusSstep);
        EXPECT_EQ(m.read(kPc), pc);
    }
    EXPECT_EQ(m.rt->rsp().dmem()[3], 2);
}

// A second microcode loaded by DMA (or stored by the CPU) over the first runs as itself.
TEST(RspDevice, NewMicrocodeRunsAfterDmaOrStore) {
    Machine m;
    m.load("li $t0, 1\nsw $t0, 0($zero)\nbreak\n");
    m.start();
    EXPECT_EQ(m.rt->rsp().dmem()[3], 1);
    m.load("li $t0, 2\nsw $t0, 0($zero)\nbreak\n");
    m.start();
    EXPECT_EQ(m.rt->rsp().dmem()[3], 2);
    m.write(kImem, korvix::tools::assemble_rsp("li $t0, 3").imem[0]);
    m.write(kPc, 0);
    m.start();
    EXPECT_EQ(m.rt->rsp().dmem()[3], 3);
    EXPECT_EQ(m.read(kSpBase + 0x2000 + 0x1000), m.read(kImem)) << "SP memory repeats every 8 KiB";
}

// A microcode that waits for the CPU: it goes on running as machine time passes, and sees the
// signal the CPU set in between.
TEST(RspDevice, WaitingMicrocodeSeesTheCpusSignal) {
    Machine m;
    m.load(R"(
wait:   mfc0 $t0, $c4
        andi $t0, $t0, 0x80        # signal 0
        beqz $t0, wait
        nop
        break
    )");
    m.start();
    EXPECT_EQ(m.read(kStatus) & sp::kStatusHalt, 0u);
    m.write(kStatus, sp::set_signal(0));
    m.advance(std::chrono::microseconds(1));
    EXPECT_EQ(m.read(kStatus) & sp::kStatusBroke, sp::kStatusBroke);
}

// The RSP runs alongside the CPU at 62.5 MHz, one instruction a cycle: a task of 30002 cycles is
// still running 100 us after its start and has ended, its interrupt raised, by 500 us; between, a
// deadline brings each next slice (kSliceNs on); the cycles are counted.
TEST(RspDevice, RunsAlongsideTheCpuInMachineTime) {
    using namespace std::chrono_literals;
    Machine m;
    m.load(R"(
        li $t0, 10000
loop:   addiu $t0, $t0, -1
        bnez $t0, loop
        nop
        break
    )");
    m.write(kStatus, sp::kSetIntrOnBreak);
    m.write(kStatus, sp::kClearHalt | sp::kClearBroke);
    const uint64_t start = m.rt->clock().now_ns();
    EXPECT_EQ(m.rt->clock().deadline(n64_rt::Deadline::Rsp), start + n64_rt::RspDevice::kSliceNs);
    m.advance(100us);
    EXPECT_EQ(m.read(kStatus) & sp::kStatusHalt, 0u) << "6250 of 30002 cycles run";
    EXPECT_EQ(m.rt->rsp().stats().cycles, 6250u);
    EXPECT_EQ(m.read(kMiIntr) & 1u, 0u);
    m.advance(400us);
    m.rt->on_deadline(n64_rt::Deadline::Rsp);
    EXPECT_EQ(m.rt->rsp().stats().cycles, 30002u);
    EXPECT_EQ(m.read(kStatus) & sp::kStatusBroke, sp::kStatusBroke);
    EXPECT_EQ(m.read(kMiIntr) & 1u, 1u);
    EXPECT_EQ(m.rt->clock().deadline(n64_rt::Deadline::Rsp), n64_rt::MachineClock::kNever) << "no slice once halted";
}

// The microcode's COP0 8-15 are the DP command registers: it sets XBUS, points START and END at
// a command list in DMEM, and the RDP draws it; FULLSYNC raises the DP interrupt.
TEST(RspDevice, MicrocodeSendsCommandsToTheRdpFromDmem) {
    Machine m;
    constexpr uint32_t kImage = 0x20000, kList = 0x800;
    rdp_test::List l;
    l.color_image(0, 3, 64, kImage).scissor(0, 0, 64 << 2, 4 << 2).other_modes(rdp_test::modes::kFill);
    l.fill_color(0x11223344u).fill_rect(0, 0, 7 << 2, 0).sync_full();
    std::string source = "        .data\n        .org " + std::to_string(kList) + "\n";
    for (uint64_t w : l.words)
        source += "        .word " + std::to_string(w >> 32) + ", " + std::to_string(w & 0xFFFFFFFFu) + "\n";
    source += R"(
        .text
        li $t0, 2                  # DPC_STATUS: set XBUS, commands from DMEM
        mtc0 $t0, $c11
        li $t0, )" + std::to_string(kList) + R"(
        mtc0 $t0, $c8              # DPC_START
        addiu $t0, $t0, )" + std::to_string(8 * l.words.size()) + R"(
        mtc0 $t0, $c9              # DPC_END: the RDP takes the list
        mfc0 $t1, $c11
        sw $t1, 0($zero)
        mfc0 $t1, $c10             # DPC_CURRENT
        sw $t1, 4($zero)
        break
    )";
    m.load(source);
    m.start();
    ASSERT_EQ(m.read(kStatus) & sp::kStatusBroke, sp::kStatusBroke);
    auto pixel = [&](uint32_t x) {
        const uint32_t a = kImage + 4 * x;
        return (uint32_t{m.rdram(a)} << 24) | (uint32_t{m.rdram(a + 1)} << 16) | (uint32_t{m.rdram(a + 2)} << 8) |
               m.rdram(a + 3);
    };
    EXPECT_EQ(pixel(0), 0x11223344u);
    EXPECT_EQ(pixel(7), 0x11223344u);
    EXPECT_EQ(pixel(8), 0u);
    const uint8_t* dmem = m.rt->rsp().dmem();
    EXPECT_EQ(dmem[3] & n64_rt::dp::kStatusXbus, n64_rt::dp::kStatusXbus) << "the RSP reads DPC_STATUS";
    EXPECT_EQ((uint32_t{dmem[6]} << 8) | dmem[7], kList + 8 * l.words.size()) << "and DPC_CURRENT";
    EXPECT_NE(m.read(kMiIntr) & (1u << 5), 0u) << "FULLSYNC's DP interrupt";
}
