// Runs the generated korvix_ctx.hpp against a recording runtime: the memory model as the
// translated loads and stores see it. Aligned accesses inside RDRAM through KSEG0 and KSEG1 are
// made in the header; everything else goes to the runtime's slow path with the access's site.
#include <gtest/gtest.h>

#include <vector>

#include "korvix_ctx.hpp"

namespace {

using n64_rt::Call;

constexpr uint32_t kSite = 0x80001235;  // an access in a delay slot: bit 0 set

class MemModel : public ::testing::Test {
protected:
    void SetUp() override {
        rdram.assign(0x800000, 0);
        ctx.rdram = rdram.data();
        calls().clear();
    }
    static std::vector<Call>& calls() { return n64_rt::global_runtime().calls; }
    std::vector<uint8_t> rdram;
    n64_rt::CpuContext ctx;
};

TEST_F(MemModel, RdramIsBigEndianThroughBothSegments) {
    n64_rt::mem_write<uint32_t>(ctx, 0x80001000, 0x11223344u, kSite);
    EXPECT_EQ(rdram[0x1000], 0x11);
    EXPECT_EQ(rdram[0x1003], 0x44);
    EXPECT_EQ(n64_rt::mem_read<uint32_t>(ctx, 0xA0001000, kSite), 0x11223344u);
    n64_rt::mem_write<uint64_t>(ctx, 0x80002000, 0x0102030405060708ull, kSite);
    EXPECT_EQ(rdram[0x2000], 0x01);
    EXPECT_EQ(rdram[0x2007], 0x08);
    EXPECT_EQ(n64_rt::mem_read<uint64_t>(ctx, 0x80002000, kSite), 0x0102030405060708ull);
    n64_rt::mem_write<uint16_t>(ctx, 0xA0003002, 0xBEEF, kSite);
    EXPECT_EQ(rdram[0x3002], 0xBE);
    EXPECT_EQ(n64_rt::mem_read<int16_t>(ctx, 0x80003002, kSite), static_cast<int16_t>(0xBEEF));
    n64_rt::mem_write<uint8_t>(ctx, 0x807FFFFF, 0x80, kSite);  // the last byte
    EXPECT_EQ(n64_rt::mem_read<int8_t>(ctx, 0xA07FFFFF, kSite), -128);
    EXPECT_EQ(n64_rt::mem_read<uint8_t>(ctx, 0x807FFFFF, kSite), 0x80);
    n64_rt::mem_write<uint64_t>(ctx, 0x807FFFF8, 0x1122334455667788ull, kSite);  // the last doubleword
    EXPECT_EQ(n64_rt::mem_read<int32_t>(ctx, 0x807FFFFC, kSite), 0x55667788);
    EXPECT_TRUE(calls().empty());
}

// Each case: a read of `size` bytes that leaves the RDRAM path.
TEST_F(MemModel, EverythingElseGoesToTheRuntimeWithItsSite) {
    const struct {
        const char* what;
        uint32_t vaddr;
        unsigned size;
    } cases[] = {
        {"a hardware register through KSEG1", 0xA4400010, 4},
        {"the cartridge", 0xB0000000, 2},
        {"past RDRAM's end", 0x80800000, 1},
        {"straddling RDRAM's end", 0x807FFFFE, 4},
        {"misaligned inside RDRAM", 0x80001002, 4},
        {"misaligned doubleword", 0x80001004, 8},
        {"KUSEG, mapped", 0x00001000, 4},
        {"KSSEG, mapped", 0xC0000000, 4},
        {"KSEG3, mapped", 0xE0001000, 2},
    };
    n64_rt::global_runtime().slow_value = 0xFFFF8001;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        calls().clear();
        uint64_t got = 0;
        switch (c.size) {
        case 1: got = n64_rt::mem_read<uint8_t>(ctx, c.vaddr, kSite); break;
        case 2: got = static_cast<uint64_t>(n64_rt::mem_read<int16_t>(ctx, c.vaddr, kSite)); break;
        case 4: got = n64_rt::mem_read<uint32_t>(ctx, c.vaddr, kSite); break;
        default: got = n64_rt::mem_read<uint64_t>(ctx, c.vaddr, kSite); break;
        }
        const uint64_t expected = c.size == 1   ? 0x01
                                  : c.size == 2 ? ~uint64_t{0x7FFE}
                                  : c.size == 4 ? 0xFFFF8001
                                                : 0xFFFF8001;
        EXPECT_EQ(got, expected) << "the runtime's value, as the type";
        EXPECT_EQ(calls(), (std::vector<Call>{{"read_slow", c.vaddr, (c.size << 24) | (kSite & 0xFFFFFF)}}));
        calls().clear();
        n64_rt::mem_write<uint32_t>(ctx, c.vaddr & ~3u, 0xCAFEu, kSite + 4);
        if (c.vaddr - 0x80000000u < 0x800000u) continue;  // the aligned word is in RDRAM
        EXPECT_EQ(calls(), (std::vector<Call>{{"write_slow", c.vaddr & ~3u, (4u << 24) | ((kSite + 4) & 0xFFFFFF)}}));
        EXPECT_EQ(n64_rt::global_runtime().written, 0xCAFEu);
    }
    for (size_t i = 0; i < 0x1000; ++i) ASSERT_EQ(rdram[i], 0) << "a store outside RDRAM reached it";
    calls().clear();
    ctx.rdram = nullptr;  // no RDRAM at all: the runtime answers
    EXPECT_EQ(n64_rt::mem_read<uint32_t>(ctx, 0x80001000, kSite), 0xFFFF8001u);
    EXPECT_EQ(calls().size(), 1u);
}

TEST_F(MemModel, EveryInstantiationPumpsOnIts16384thCall) {
    // Each (function, type) pair has its own counter: int64_t is a type no other test stores.
    std::vector<uint32_t> pumped;
    for (uint32_t i = 1; i <= 0x8000; ++i) {
        calls().clear();
        n64_rt::mem_write<int64_t>(ctx, 0x80000000 + (i & 0xFF) * 8, 0, kSite);
        if (!calls().empty()) {
            EXPECT_EQ(calls().front().what, "pump");
            EXPECT_EQ(calls().front().address, 0x80000000 + (i & 0xFF) * 8) << "pumped with the access's address";
            pumped.push_back(i);
        }
    }
    EXPECT_EQ(pumped, (std::vector<uint32_t>{0x4000, 0x8000}));
    calls().clear();
    n64_rt::mem_read<int64_t>(ctx, 0x80000000, kSite);  // a different instantiation starts from zero
    EXPECT_TRUE(calls().empty());
}

}  // namespace
