// The registers programs poll, each on a fresh Runtime whose clock runs on manual time: the VI
// line counter and interrupt, MI_INTR and its mask, PI/SI busy and interrupt bits, SI blocks to and
// from PIF RAM, and the AI buffer queue. Expected times come from the NTSC rates, not from the
// runtime's own constants.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "n64_runtime/runtime_core.hpp"

namespace {

using n64_rt::Runtime;
using namespace std::chrono_literals;

constexpr uint32_t kMiVersion = 0x04300004, kMiIntr = 0x04300008, kMiMask = 0x0430000C;
constexpr uint32_t kViVIntr = 0x0440000C, kViCurrent = 0x04400010, kViVSync = 0x04400018;
constexpr uint32_t kAiDram = 0x04500000, kAiLen = 0x04500004, kAiStatus = 0x0450000C, kAiDacRate = 0x04500010;
constexpr uint32_t kPiDram = 0x04600000, kPiCart = 0x04600004, kPiWrLen = 0x0460000C, kPiStatus = 0x04600010;
constexpr uint32_t kSiDram = 0x04800000, kSiRd64 = 0x04800004, kSiWr64 = 0x04800010, kSiStatus = 0x04800018;
constexpr uint32_t kPifRam = 0x1FC007C0;
constexpr uint32_t kMiSi = 1u << 1, kMiAi = 1u << 2, kMiVi = 1u << 3, kMiPi = 1u << 4;

// One NTSC field is 1/60 s; a half-line is 1/(60 * 525) s.
constexpr double kFieldNs = 1e9 / 60;
constexpr double kHalfLineNs = kFieldNs / 525;

std::unique_ptr<Runtime> manual_runtime() {
    auto rt = std::make_unique<Runtime>();
    rt->clock().use_manual_time(true);
    rt->clock().restart();
    return rt;
}

void advance_to(Runtime& rt, uint64_t ns) { rt.clock().advance(std::chrono::nanoseconds(ns - rt.clock().now_ns())); }

TEST(ViDevice, CurrentLineFollowsTheNtscRate) {
    struct Case {
        double at_ns;
        uint32_t v_sync;  // 0: left at reset
        uint32_t line;
        uint64_t field;
    };
    const Case cases[] = {
        {0, 0, 0, 0},
        {kHalfLineNs - 1, 0, 0, 0},
        {kHalfLineNs + 1, 0, 1, 0},
        {200 * kHalfLineNs + 1, 0, 200, 0},
        {kFieldNs - 1, 0, 524, 0},
        {kFieldNs + 1, 0, 0, 1},
        {10 * kFieldNs + 300 * kHalfLineNs + 1, 0, 300, 10},
        {60 * kFieldNs + 1, 0, 0, 60},  // one second
        // V_SYNC sets the half-lines of a field; the field rate stays.
        {kFieldNs / 2 + 1, 0x20C, 262, 0},
        {kFieldNs / 2 + 1, 263, 131, 0},
    };
    for (const Case& c : cases) {
        auto rt = manual_runtime();
        if (c.v_sync) rt->on_mmio_write32(kViVSync, c.v_sync);
        advance_to(*rt, static_cast<uint64_t>(c.at_ns));
        EXPECT_EQ(rt->on_mmio_read32(kViCurrent), c.line) << "at " << c.at_ns << " ns, V_SYNC " << c.v_sync;
        EXPECT_EQ(rt->vi().field_number(), c.field) << "at " << c.at_ns << " ns";
        EXPECT_EQ(rt->vi().state().current_line, c.line);
    }
}

TEST(ViDevice, WaitLoopReachesItsLineWithinAField) {
    // A program spinning on VI_CURRENT, each poll taking 10 us of machine time.
    for (uint32_t target : {2u, 240u, 524u}) {
        auto rt = manual_runtime();
        advance_to(*rt, static_cast<uint64_t>(300 * kHalfLineNs));  // start past the line
        const uint64_t start = rt->clock().now_ns();
        int polls = 0;
        while (rt->on_mmio_read32(kViCurrent) != target && polls < 100000) {
            rt->clock().advance(10us);
            ++polls;
        }
        EXPECT_EQ(rt->on_mmio_read32(kViCurrent), target);
        EXPECT_LE(rt->clock().now_ns() - start, static_cast<uint64_t>(kFieldNs)) << "line " << target;
    }
}

TEST(ViDevice, InterruptAtVIntrStaysUntilVCurrentIsWritten) {
    auto rt = manual_runtime();
    rt->on_mmio_write32(kViVIntr, 100);
    advance_to(*rt, static_cast<uint64_t>(99.5 * kHalfLineNs));
    EXPECT_EQ(rt->on_mmio_read32(kMiIntr) & kMiVi, 0u);
    advance_to(*rt, static_cast<uint64_t>(100.5 * kHalfLineNs));
    EXPECT_EQ(rt->on_mmio_read32(kMiIntr) & kMiVi, kMiVi);
    advance_to(*rt, static_cast<uint64_t>(400 * kHalfLineNs));
    EXPECT_EQ(rt->on_mmio_read32(kMiIntr) & kMiVi, kMiVi);  // held
    rt->on_mmio_write32(kViCurrent, 0);
    EXPECT_EQ(rt->on_mmio_read32(kMiIntr) & kMiVi, 0u);
    // Once a field: the next one raises it again, even when nobody looked in between.
    advance_to(*rt, static_cast<uint64_t>(3 * kFieldNs + 100.5 * kHalfLineNs));
    EXPECT_EQ(rt->on_mmio_read32(kMiIntr) & kMiVi, kMiVi);
    // A line past the field never comes: the reset value of V_INTR.
    auto quiet = manual_runtime();
    advance_to(*quiet, static_cast<uint64_t>(5 * kFieldNs));
    EXPECT_EQ(quiet->on_mmio_read32(kMiIntr), 0u);
}

TEST(MiDevice, MaskSetClearPairsAndVersion) {
    struct Case {
        uint32_t before;
        uint32_t write;
        uint32_t after;
    };
    const Case cases[] = {
        {0x00, 0x002, 0x01},   // set SP
        {0x00, 0x080, 0x08},   // set VI
        {0x00, 0xAAA, 0x3F},   // set all six
        {0x3F, 0x555, 0x00},   // clear all six
        {0x3F, 0x040, 0x37},   // clear VI only
        {0x10, 0x300, 0x10},   // clear and set PI together: set wins
        {0x00, 0xFFFFF000, 0x00},  // bits above the pairs do nothing
    };
    for (const Case& c : cases) {
        auto rt = manual_runtime();
        rt->on_mmio_write32(kMiMask, 0x555);
        rt->on_mmio_write32(kMiMask, 0);
        for (unsigned n = 0; n < 6; ++n)
            if (c.before & (1u << n)) rt->on_mmio_write32(kMiMask, 1u << (2 * n + 1));
        ASSERT_EQ(rt->on_mmio_read32(kMiMask), c.before);
        rt->on_mmio_write32(kMiMask, c.write);
        EXPECT_EQ(rt->on_mmio_read32(kMiMask), c.after) << std::hex << "write 0x" << c.write;
    }
    auto rt = manual_runtime();
    EXPECT_EQ(rt->on_mmio_read32(kMiVersion), 0x02020102u);
    rt->on_mmio_write32(kMiIntr, 0xFFFFFFFFu);  // read-only
    EXPECT_EQ(rt->on_mmio_read32(kMiIntr), 0u);
}

TEST(PiDevice, BusyForTheLengthThenInterruptUntilCleared) {
    auto rt = manual_runtime();
    rt->on_mmio_write32(kPiDram, 0x1000);
    rt->on_mmio_write32(kPiCart, 0x10001000);
    rt->on_mmio_write32(kPiWrLen, 16 - 1);
    EXPECT_EQ(rt->on_mmio_read32(kPiStatus), 0x3u);  // DMA and I/O busy
    EXPECT_EQ(rt->on_mmio_read32(kMiIntr) & kMiPi, 0u);
    rt->clock().advance(1ms);  // far more than 16 bytes take
    EXPECT_EQ(rt->on_mmio_read32(kPiStatus), 0x8u);
    EXPECT_EQ(rt->on_mmio_read32(kMiIntr) & kMiPi, kMiPi);
    rt->on_mmio_write32(kPiStatus, 0x2);
    EXPECT_EQ(rt->on_mmio_read32(kPiStatus), 0u);
    EXPECT_EQ(rt->on_mmio_read32(kMiIntr) & kMiPi, 0u);

    // A longer transfer is busy longer: at the time 16 bytes took, 64 KiB is still running. The
    // PI moves a few MB a second, so 64 KiB takes over 5 ms and under 50 ms.
    uint64_t short_ns = 0;
    for (uint32_t length : {16u, 0x10000u}) {
        auto t = manual_runtime();
        t->on_mmio_write32(kPiWrLen, length - 1);
        uint64_t ns = 0;
        while ((t->on_mmio_read32(kPiStatus) & 1u) && ns < 1000000000) {
            t->clock().advance(1us);
            ns += 1000;
        }
        if (length == 16) {
            short_ns = ns;
        } else {
            EXPECT_GT(ns, 100 * short_ns);
            EXPECT_GT(ns, 5000000u);
            EXPECT_LT(ns, 50000000u);
        }
    }
    // Bit 0 resets the controller: the transfer stops being busy and raises nothing.
    rt->on_mmio_write32(kPiWrLen, 0xFFFF);
    rt->on_mmio_write32(kPiStatus, 0x1);
    rt->clock().advance(100ms);
    EXPECT_EQ(rt->on_mmio_read32(kPiStatus), 0u);
    EXPECT_EQ(rt->on_mmio_read32(kMiIntr) & kMiPi, 0u);
}

TEST(SiDevice, BlocksMoveBetweenRdramAndPifRam) {
    auto rt = manual_runtime();
    for (uint32_t i = 0; i < 64; ++i) rt->rdram()[0x3000 + i] = static_cast<uint8_t>(0xC0 + i);
    rt->rdram()[0x303F] = 0xFE;  // the control byte does not ask for a run: the block stays as written
    rt->on_mmio_write32(kSiDram, 0x80003000u);
    rt->on_mmio_write32(kSiWr64, kPifRam);
    EXPECT_EQ(rt->on_cart_read32(kPifRam), 0xC0C1C2C3u);
    EXPECT_EQ(rt->on_cart_read32(kPifRam + 60), 0xFCFDFEFEu);
    EXPECT_EQ(rt->on_mmio_read32(kSiStatus), 0x1u);  // busy
    rt->clock().advance(1ms);
    EXPECT_EQ(rt->on_mmio_read32(kSiStatus), 0x1000u);
    EXPECT_EQ(rt->on_mmio_read32(kMiIntr) & kMiSi, kMiSi);
    rt->on_mmio_write32(kSiStatus, 0);  // any write clears
    EXPECT_EQ(rt->on_mmio_read32(kSiStatus), 0u);
    EXPECT_EQ(rt->on_mmio_read32(kMiIntr) & kMiSi, 0u);

    rt->si().pif_write32(kPifRam + 4, 0x11223344u);
    rt->on_mmio_write32(kSiDram, 0x5000);
    rt->on_mmio_write32(kSiRd64, kPifRam);
    EXPECT_EQ(rt->rdram()[0x5000], 0xC0);
    EXPECT_EQ(rt->rdram()[0x5004], 0x11);
    EXPECT_EQ(rt->rdram()[0x5007], 0x44);
    EXPECT_EQ(rt->rdram()[0x503F], 0xFE);
    EXPECT_EQ(rt->rdram()[0x5040], 0x00);
}

class RecordingSink final : public n64_rt::AudioSink {
public:
    struct Played {
        size_t bytes;
        uint32_t rate;
        uint8_t first;
    };
    explicit RecordingSink(std::vector<Played>& out) : out_(out) {}
    void play(const n64_rt::AudioBuffer& b) override {
        out_.push_back({b.samples.size(), b.sample_rate, b.samples.empty() ? uint8_t{0} : b.samples[0]});
    }

private:
    std::vector<Played>& out_;
};

TEST(AiDevice, TwoBuffersDrainAtTheDacRate) {
    auto rt = manual_runtime();
    std::vector<RecordingSink::Played> played;
    rt->set_audio_sink(std::make_unique<RecordingSink>(played));
    // 48.681812 MHz / (1103 + 1): about 44096 samples a second; 0x1000 bytes are 1024 stereo samples,
    // about 23.2 ms.
    const double rate = 48681812.0 / 1104;
    const double buffer_ns = 1024 / rate * 1e9;
    rt->rdram()[0x4000] = 0x7A;
    rt->on_mmio_write32(kAiDacRate, 1103);
    rt->on_mmio_write32(kAiDram, 0x4000);
    rt->on_mmio_write32(kAiLen, 0x1000);
    EXPECT_EQ(rt->on_mmio_read32(kAiStatus), 0x40000000u);  // busy, room for one more
    EXPECT_EQ(rt->on_mmio_read32(kMiIntr) & kMiAi, kMiAi);   // a buffer started
    rt->on_mmio_write32(kAiStatus, 0);
    EXPECT_EQ(rt->on_mmio_read32(kMiIntr) & kMiAi, 0u);
    rt->on_mmio_write32(kAiLen, 0x2000);
    EXPECT_EQ(rt->on_mmio_read32(kAiStatus), 0xC0000001u);  // full
    rt->on_mmio_write32(kAiLen, 0x800);                     // no room: dropped
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].bytes, 0x1000u);
    EXPECT_EQ(played[0].rate, 48681812u / 1104);
    EXPECT_EQ(played[0].first, 0x7A);
    EXPECT_EQ(played[1].bytes, 0x2000u);

    // AI_LEN counts down as the first buffer plays.
    uint32_t last = rt->on_mmio_read32(kAiLen);
    EXPECT_EQ(last, 0x1000u);
    for (int step = 1; step <= 4; ++step) {
        advance_to(*rt, static_cast<uint64_t>(buffer_ns * step / 5));
        const uint32_t now = rt->on_mmio_read32(kAiLen);
        EXPECT_LT(now, last);
        EXPECT_NEAR(now, 0x1000 * (5 - step) / 5.0, 8);
        last = now;
    }
    // The second starts when the first ends: its whole length, room again, the interrupt again.
    advance_to(*rt, static_cast<uint64_t>(buffer_ns + 1000));
    EXPECT_NEAR(rt->on_mmio_read32(kAiLen), 0x2000, 8);
    EXPECT_EQ(rt->on_mmio_read32(kAiStatus), 0x40000000u);
    EXPECT_EQ(rt->on_mmio_read32(kMiIntr) & kMiAi, kMiAi);
    advance_to(*rt, static_cast<uint64_t>(3.5 * buffer_ns));
    EXPECT_EQ(rt->on_mmio_read32(kAiLen), 0u);
    EXPECT_EQ(rt->on_mmio_read32(kAiStatus), 0u);
}

TEST(WavFileSink, WholeFramesInLittleEndianAndNothingWithoutAFile) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "korvix_wav_sink_test.wav";
    std::filesystem::remove(path);
    {
        n64_rt::WavFileSink sink(path.string());
        const uint8_t first[] = {0x12, 0x34, 0xAB, 0xCD, 0x00, 0x01, 0xFF, 0xFE, 0x55, 0x66};  // 2 frames + 2 bytes
        const uint8_t second[] = {0x7F, 0xFF, 0x80, 0x00};
        sink.play({first, 22050});
        sink.play({second, 0});  // no rate: nothing to play
        sink.play({second, 22050});
        EXPECT_EQ(sink.data_bytes(), 12u);
    }
    std::vector<uint8_t> file;
    {
        std::ifstream in(path, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::remove(path);
    ASSERT_EQ(file.size(), 44u + 12u);
    auto le32 = [&](size_t at) {
        return uint32_t{file[at]} | (uint32_t{file[at + 1]} << 8) | (uint32_t{file[at + 2]} << 16) |
               (uint32_t{file[at + 3]} << 24);
    };
    EXPECT_EQ(le32(4), 36u + 12u);
    EXPECT_EQ(le32(24), 22050u);
    EXPECT_EQ(le32(28), 22050u * 4);
    EXPECT_EQ(le32(40), 12u);
    const std::vector<uint8_t> data(file.begin() + 44, file.end());
    EXPECT_EQ(data, (std::vector<uint8_t>{0x34, 0x12, 0xCD, 0xAB, 0x01, 0x00, 0xFE, 0xFF, 0xFF, 0x7F, 0x00, 0x80}));

    n64_rt::WavFileSink nowhere((std::filesystem::temp_directory_path() / "no_such_folder" / "x.wav").string());
    const uint8_t frame[] = {1, 2, 3, 4};
    nowhere.play({frame, 22050});
    EXPECT_EQ(nowhere.data_bytes(), 0u);
}

}  // namespace
