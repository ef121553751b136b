// The DP command registers: lists read from RDRAM or (XBUS) DMEM as END advances, a command cut
// by END waiting for the rest, the pending START, freeze, FULLSYNC's interrupt and the status bits
// a program polls, and the RDP's work taking its time in machine time.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "n64_runtime/f3dex2_renderer.hpp"
#include "n64_runtime/memory_map.hpp"
#include "n64_runtime/mi_device.hpp"
#include "n64_runtime/os_scheduler.hpp"
#include "n64_runtime/runtime_core.hpp"
#include "rdp_builder.hpp"

namespace {

using namespace rdp_test;
using n64_rt::DpDevice;
namespace dp = n64_rt::dp;

constexpr uint32_t kList = 0x1000, kColor = 0x10000;

// The list at `at` in `ram`, big-endian words; returns its end address.
uint32_t put_list(std::vector<uint8_t>& ram, const List& l, uint32_t at = kList) {
    for (uint64_t w : l.words)
        for (int b = 7; b >= 0; --b) ram[at++] = static_cast<uint8_t>(w >> (8 * b));
    return at;
}

// On manual time: the RDP's work is done once the test has let its time pass.
struct Machine {
    std::vector<uint8_t> rdram = std::vector<uint8_t>(n64_rt::kRdramSize, 0);
    n64_rt::MiDevice mi;
    n64_rt::MachineClock clock;
    n64_rt::RspDevice rsp{rdram, clock, mi};
    DpDevice dp{rdram, clock, mi, rsp};

    Machine() { clock.use_manual_time(true); }

    uint32_t put(const List& l, uint32_t at = kList) { return put_list(rdram, l, at); }
    uint32_t pixel32(int x) const {
        const uint32_t a = kColor + 4 * x;
        return (uint32_t{rdram[a]} << 24) | (rdram[a + 1] << 16) | (rdram[a + 2] << 8) | rdram[a + 3];
    }
};

// Fill pixels 0..n-1 of row 0 with `color` (32-bit image), then FULLSYNC.
List fill_row(uint32_t color, uint32_t n) {
    List l;
    l.color_image(0, 3, 64, kColor).scissor(0, 0, 64 << 2, 4 << 2).other_modes(modes::kFill).fill_color(color);
    l.fill_rect(0, 0, (n - 1) << 2, 0);
    return l;
}

TEST(DpDevice, RunsTheListUpToEndAndRaisesTheInterruptAtFullSync) {
    Machine m;
    List l = fill_row(0x11223344u, 3);
    l.sync_full();
    const uint32_t end = m.put(l);
    m.dp.write(dp::kStart, kList);
    EXPECT_TRUE(m.dp.read(dp::kStatus) & dp::kStatusStartValid) << "start pending until END is written";
    m.dp.write(dp::kEnd, end);
    EXPECT_EQ(m.pixel32(0), 0x11223344u);
    EXPECT_EQ(m.pixel32(2), 0x11223344u);
    EXPECT_EQ(m.pixel32(3), 0u);
    EXPECT_EQ(m.dp.read(dp::kCurrent), end);
    m.clock.advance(std::chrono::microseconds(1));
    EXPECT_EQ(m.dp.read(dp::kStart), kList);
    EXPECT_EQ(m.dp.read(dp::kEnd), end);
    const uint32_t status = m.dp.read(dp::kStatus);
    EXPECT_EQ(status & (dp::kStatusStartValid | dp::kStatusEndValid | dp::kStatusPipeBusy | dp::kStatusCmdBusy), 0u);
    EXPECT_TRUE(status & dp::kStatusCbufReady);
    EXPECT_TRUE(m.mi.intr() & n64_rt::mi::bit(n64_rt::mi::Line::Dp));
    EXPECT_GT(m.dp.read(dp::kClock), 0u);
    // MI_MODE bit 11 acknowledges it.
    m.mi.write32(n64_rt::mi::kMode, n64_rt::mi::kModeClearDpIntr);
    EXPECT_FALSE(m.mi.intr() & n64_rt::mi::bit(n64_rt::mi::Line::Dp));
}

TEST(DpDevice, ACommandCutByEndWaitsForTheRestAndTheListContinuesAtCurrent) {
    Machine m;
    List l = fill_row(0xA0A0A0A0u, 2);
    // A texture rectangle is two words; end the first advance between them.
    l.tex_rect(0, 0, 0, 1 << 2, 0, 0, 0, 4 << 10, 1 << 10);
    l.fill_color(0x0B0B0B0Bu).fill_rect(4 << 2, 0, 4 << 2, 0);
    const uint32_t end = m.put(l);
    const uint32_t cut = end - 3 * 8 + 8;  // after the rectangle's first word
    m.dp.write(dp::kStart, kList);
    m.dp.write(dp::kEnd, cut - 8 * 1);
    EXPECT_EQ(m.pixel32(0), 0xA0A0A0A0u);
    m.dp.write(dp::kEnd, cut);
    EXPECT_EQ(m.dp.read(dp::kCurrent), cut);
    EXPECT_EQ(m.pixel32(4), 0u);
    m.dp.write(dp::kEnd, end);
    EXPECT_EQ(m.pixel32(4), 0x0B0B0B0Bu) << "the list went on from CURRENT";
    EXPECT_FALSE(m.mi.intr() & n64_rt::mi::bit(n64_rt::mi::Line::Dp)) << "no FULLSYNC in this list";
}

TEST(DpDevice, AStartWrittenWhilePendingIsDroppedAndANewListStartsThere) {
    Machine m;
    const uint32_t end1 = m.put(fill_row(0x01010101u, 1));
    const uint32_t second = 0x2000;
    const uint32_t end2 = m.put(fill_row(0x02020202u, 2), second);
    m.dp.write(dp::kStart, kList);
    m.dp.write(dp::kStart, second);
    EXPECT_EQ(m.dp.read(dp::kStart), kList);
    m.dp.write(dp::kEnd, end1);
    EXPECT_EQ(m.pixel32(0), 0x01010101u);
    m.dp.write(dp::kStart, second);
    m.dp.write(dp::kEnd, end2);
    EXPECT_EQ(m.pixel32(1), 0x02020202u);
    EXPECT_EQ(m.dp.read(dp::kCurrent), end2);
}

TEST(DpDevice, FreezeHoldsTheListUntilCleared) {
    Machine m;
    const uint32_t end = m.put(fill_row(0x55555555u, 1));
    m.dp.write(dp::kStatus, dp::kSetFreeze);
    EXPECT_TRUE(m.dp.read(dp::kStatus) & dp::kStatusFreeze);
    m.dp.write(dp::kStart, kList);
    m.dp.write(dp::kEnd, end);
    EXPECT_EQ(m.pixel32(0), 0u);
    m.dp.write(dp::kStatus, dp::kClearFreeze);
    EXPECT_EQ(m.pixel32(0), 0x55555555u);
    m.dp.write(dp::kStatus, dp::kClearClockCounter);
    EXPECT_EQ(m.dp.read(dp::kClock), 0u);
}

TEST(DpDevice, XbusReadsTheListFromDmem) {
    Machine m;
    List l = fill_row(0x77777777u, 2);
    l.sync_full();
    uint32_t at = 0x100;
    for (uint64_t w : l.words) {
        m.rsp.write32(at, static_cast<uint32_t>(w >> 32));
        m.rsp.write32(at + 4, static_cast<uint32_t>(w));
        at += 8;
    }
    m.dp.write(dp::kStatus, dp::kSetXbus);
    EXPECT_TRUE(m.dp.read(dp::kStatus) & dp::kStatusXbus);
    m.dp.write(dp::kStart, 0x100);
    m.dp.write(dp::kEnd, at);
    EXPECT_EQ(m.pixel32(1), 0x77777777u);
    m.clock.advance(std::chrono::microseconds(1));
    m.dp.sync();
    EXPECT_TRUE(m.mi.intr() & n64_rt::mi::bit(n64_rt::mi::Line::Dp));
}

// The RDP's time at 62.5 MHz (16 ns a cycle): a cycle for each command word, then the pixels'
// cycles: in fill mode 64 bits a cycle (4 16-bit pixels, 2 32-bit ones), 1 pixel a cycle in
// 1-cycle mode, 1 every 2 cycles in 2-cycle mode. A CPU polling DPC_STATUS or MI_INTR through the
// runtime sees the pipe busy and no interrupt until then, and the list done with its interrupt
// from that instant on; a second list waits for the first.
TEST(DpDevice, AListTakesItsTimeInMachineTimeBeforeItsInterrupt) {
    struct Case {
        const char* what;
        uint32_t size;
        uint64_t modes;
        uint64_t pipe_cycles;
    };
    const Case cases[] = {
        {"fill mode, 64 16-bit pixels", 2, modes::kFill, 64 / 4},
        {"fill mode, 64 32-bit pixels", 3, modes::kFill, 64 / 2},
        {"1-cycle mode, 64 pixels", 3, modes::kCycle1 | modes::kOpaque | modes::kNoDither, 64},
        {"2-cycle mode, 64 pixels", 2, modes::kCycle2 | modes::kOpaque | modes::kNoDither, 2 * 64},
    };
    constexpr uint32_t kMiIntr = 0x04300008, kDpc = 0x04100000;
    for (const Case& c : cases) {
        auto rt = std::make_unique<n64_rt::Runtime>();
        rt->clock().use_manual_time(true);
        rt->clock().restart();
        List l;
        l.color_image(0, c.size, 64, kColor)
            .scissor(0, 0, 64 << 2, 4 << 2)
            .other_modes(c.modes)
            .fill_color(0x12345678u);
        l.combine(combine_pass(cc::kPrim)).prim_color(0x80808080u);
        // 64 pixels of row 0 (the other modes leave out the lower-right edges: one row more).
        l.fill_rect(0, 0, c.modes == modes::kFill ? 63 << 2 : 64 << 2, c.modes == modes::kFill ? 0 : 1 << 2);
        l.sync_full();
        const uint32_t at = put_list(rt->rdram(), l);
        // The same list twice over: the second starts when the first is done.
        rt->on_mmio_write32(kDpc + 4 * dp::kStart, kList);
        rt->on_mmio_write32(kDpc + 4 * dp::kEnd, at);
        rt->on_mmio_write32(kDpc + 4 * dp::kStart, kList);
        rt->on_mmio_write32(kDpc + 4 * dp::kEnd, at);
        const uint64_t one = (l.words.size() + c.pipe_cycles) * n64_rt::DpDevice::kCycleNs;
        EXPECT_EQ(rt->dp().busy_until_ns(), 2 * one) << c.what;
        EXPECT_EQ(rt->clock().deadline(n64_rt::Deadline::Rdp), one) << c.what << ": the first FULLSYNC's deadline";
        const auto busy = [&] { return (rt->on_mmio_read32(kDpc + 4 * dp::kStatus) & dp::kStatusPipeBusy) != 0; };
        const auto interrupt = [&] {
            return (rt->on_mmio_read32(kMiIntr) & n64_rt::mi::bit(n64_rt::mi::Line::Dp)) != 0;
        };
        EXPECT_TRUE(busy()) << c.what;
        rt->clock().advance(std::chrono::nanoseconds(one - 1));
        EXPECT_TRUE(busy()) << c.what;
        EXPECT_FALSE(interrupt()) << c.what << ": a cycle before the first list's end";
        rt->clock().advance(std::chrono::nanoseconds(1));
        EXPECT_TRUE(interrupt()) << c.what << ": at its end";
        EXPECT_TRUE(busy()) << c.what << ": the second list is under way";
        rt->on_mmio_write32(0x04300000, n64_rt::mi::kModeClearDpIntr);
        EXPECT_EQ(rt->clock().deadline(n64_rt::Deadline::Rdp), 2 * one) << c.what;
        rt->clock().advance(std::chrono::nanoseconds(one));
        rt->on_deadline(n64_rt::Deadline::Rdp);
        EXPECT_TRUE(rt->mi().intr() & n64_rt::mi::bit(n64_rt::mi::Line::Dp)) << c.what << ": the second list's end";
        EXPECT_FALSE(busy()) << c.what;
        EXPECT_EQ(rt->clock().deadline(n64_rt::Deadline::Rdp), n64_rt::MachineClock::kNever) << c.what;
        EXPECT_EQ(rt->on_mmio_read32(kDpc + 4 * dp::kClock), 2 * (l.words.size() + c.pipe_cycles)) << c.what;
    }
}

}  // namespace
