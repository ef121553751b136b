// The DP command registers: lists read from RDRAM or (XBUS) DMEM as END advances, a command cut
// by END waiting for the rest, the pending START, freeze, FULLSYNC's interrupt and the status bits
// a program polls.
#include <gtest/gtest.h>

#include <vector>

#include "n64_runtime/f3dex2_renderer.hpp"
#include "n64_runtime/memory_map.hpp"
#include "n64_runtime/mi_device.hpp"
#include "n64_runtime/os_scheduler.hpp"
#include "rdp_builder.hpp"

namespace {

using namespace rdp_test;
using n64_rt::DpDevice;
namespace dp = n64_rt::dp;

constexpr uint32_t kList = 0x1000, kColor = 0x10000;

struct Machine {
    std::vector<uint8_t> rdram = std::vector<uint8_t>(n64_rt::kRdramSize, 0);
    n64_rt::MiDevice mi;
    n64_rt::MachineClock clock;
    n64_rt::RspDevice rsp{rdram, clock, mi};
    DpDevice dp{rdram, mi, rsp};

    // The list at `at` in RDRAM; returns its end address.
    uint32_t put(const List& l, uint32_t at = kList) {
        for (uint64_t w : l.words)
            for (int b = 7; b >= 0; --b) rdram[at++] = static_cast<uint8_t>(w >> (8 * b));
        return at;
    }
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
    EXPECT_TRUE(m.mi.intr() & n64_rt::mi::bit(n64_rt::mi::Line::Dp));
}

}  // namespace
