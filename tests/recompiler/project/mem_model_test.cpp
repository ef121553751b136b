// Runs the generated korvix_ctx.hpp against a recording runtime: the memory model as the
// translated loads and stores see it.
#include <gtest/gtest.h>

#include <vector>

#include "korvix_ctx.hpp"

namespace {

using n64_rt::Call;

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
    n64_rt::mem_write<uint32_t>(ctx, 0x80001000, 0x11223344u);
    EXPECT_EQ(rdram[0x1000], 0x11);
    EXPECT_EQ(rdram[0x1003], 0x44);
    EXPECT_EQ(n64_rt::mem_read<uint32_t>(ctx, 0xA0001000), 0x11223344u);
    n64_rt::mem_write<uint64_t>(ctx, 0x80002000, 0x0102030405060708ull);
    EXPECT_EQ(rdram[0x2000], 0x01);
    EXPECT_EQ(rdram[0x2007], 0x08);
    EXPECT_EQ(n64_rt::mem_read<uint64_t>(ctx, 0x80002000), 0x0102030405060708ull);
    n64_rt::mem_write<uint16_t>(ctx, 0x80003001, 0xBEEF);  // unaligned: no alignment test
    EXPECT_EQ(rdram[0x3001], 0xBE);
    EXPECT_EQ(n64_rt::mem_read<int16_t>(ctx, 0x80003001), static_cast<int16_t>(0xBEEF));
    n64_rt::mem_write<uint8_t>(ctx, 0x80004000, 0x80);
    EXPECT_EQ(n64_rt::mem_read<int8_t>(ctx, 0x80004000), -128);
    EXPECT_EQ(n64_rt::mem_read<uint8_t>(ctx, 0x80004000), 0x80);
    EXPECT_EQ(n64_rt::mem_read<int32_t>(ctx, 0x80001000), 0x11223344);
    EXPECT_TRUE(calls().empty());
}

TEST_F(MemModel, ReadsOutsideRdram) {
    const struct {
        const char* what;
        uint32_t vaddr;
        uint32_t value;
        std::vector<Call> calls;
    } cases[] = {
        {"hardware register, KSEG1", 0xA4400010, 0xA0000010, {{"mmio_read32", 0x04400010, 0}}},
        {"0x05000000 range", 0xA5000000, 0xFFFFFFFF, {}},
        {"save memory", 0xA8000004, 0x5A5A0004, {{"sram_read32", 0x08000004, 0}}},
        {"cartridge", 0xB0000020, 0xC0000020, {{"cart_read32", 0x10000020, 0}}},
        {"save memory end is exclusive", 0xA8020000, 0, {}},
        {"straddling the RDRAM end", 0x807FFFFE, 0, {}},
        {"unmapped", 0xA6000000, 0, {}},
    };
    for (const auto& c : cases) {
        calls().clear();
        EXPECT_EQ(n64_rt::mem_read<uint32_t>(ctx, c.vaddr), c.value) << c.what;
        EXPECT_EQ(calls(), c.calls) << c.what;
    }
    calls().clear();
    // Narrow reads never reach the hardware: they find no RDRAM there and read zero.
    EXPECT_EQ(n64_rt::mem_read<uint16_t>(ctx, 0xA4400010), 0);
    EXPECT_EQ(n64_rt::mem_read<uint8_t>(ctx, 0xB0000000), 0);
    EXPECT_EQ(n64_rt::mem_read<uint64_t>(ctx, 0xA8000000), 0u);
    EXPECT_TRUE(calls().empty());
    ctx.rdram = nullptr;
    EXPECT_EQ(n64_rt::mem_read<uint32_t>(ctx, 0x80001000), 0u);
}

TEST_F(MemModel, WritesOutsideRdram) {
    const struct {
        const char* what;
        void (*store)(n64_rt::CpuContext&);
        std::vector<Call> calls;
    } cases[] = {
        {"word to a hardware register", [](n64_rt::CpuContext& c) { n64_rt::mem_write<uint32_t>(c, 0xA4600000, 7u); },
         {{"mmio_write32", 0x04600000, 7}}},
        {"doubleword to a hardware register: high word first",
         [](n64_rt::CpuContext& c) { n64_rt::mem_write<uint64_t>(c, 0xA4600010, 0x1111111122222222ull); },
         {{"mmio_write32", 0x04600010, 0x11111111}, {"mmio_write32", 0x04600014, 0x22222222}}},
        {"halfword to a hardware register", [](n64_rt::CpuContext& c) { n64_rt::mem_write<uint16_t>(c, 0xA4600000, 1); }, {}},
        {"word to save memory", [](n64_rt::CpuContext& c) { n64_rt::mem_write<uint32_t>(c, 0xA8000100, 9u); },
         {{"sram_write32", 0x08000100, 9}}},
        {"byte to save memory", [](n64_rt::CpuContext& c) { n64_rt::mem_write<uint8_t>(c, 0xA8000100, 9); }, {}},
        {"doubleword to save memory", [](n64_rt::CpuContext& c) { n64_rt::mem_write<uint64_t>(c, 0xA8000100, 9); }, {}},
        {"word to the cartridge", [](n64_rt::CpuContext& c) { n64_rt::mem_write<uint32_t>(c, 0xB0000000, 9u); }, {}},
    };
    for (const auto& c : cases) {
        calls().clear();
        c.store(ctx);
        EXPECT_EQ(calls(), c.calls) << c.what;
    }
    for (uint8_t b : rdram) ASSERT_EQ(b, 0) << "a store outside RDRAM reached it";
    n64_rt::mem_write<uint32_t>(ctx, 0x807FFFFE, 0xFFFFFFFFu);  // straddles the end: dropped
    EXPECT_EQ(rdram[0x7FFFFE], 0);
}

TEST_F(MemModel, EveryInstantiationPumpsOnIts16384thCall) {
    // Each (function, type) pair has its own counter: int64_t is a type no other test stores.
    std::vector<uint32_t> pumped;
    for (uint32_t i = 1; i <= 0x8000; ++i) {
        calls().clear();
        n64_rt::mem_write<int64_t>(ctx, 0x80000000 + (i & 0xFF) * 8, 0);
        if (!calls().empty()) {
            EXPECT_EQ(calls().front().what, "pump");
            EXPECT_EQ(calls().front().address, 0x80000000 + (i & 0xFF) * 8) << "pumped with the access's address";
            pumped.push_back(i);
        }
    }
    EXPECT_EQ(pumped, (std::vector<uint32_t>{0x4000, 0x8000}));
    calls().clear();
    n64_rt::mem_read<int64_t>(ctx, 0x80000000);  // a different instantiation starts from zero
    EXPECT_TRUE(calls().empty());
}

}  // namespace
