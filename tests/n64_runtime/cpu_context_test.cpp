// CpuContext arithmetic helpers against host arithmetic (GCC's 128-bit integers, IEEE compares).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "n64_runtime/runtime_core.hpp"

namespace {

using n64_rt::CpuContext;

TEST(CpuContextFpr, DoubleOccupiesEvenOddPairLowWordInEven) {
    CpuContext ctx;
    ctx.set_fpr_f64(2, 1.5);  // 0x3FF8000000000000
    EXPECT_EQ(ctx.fpr_u32(2), 0x00000000u);
    EXPECT_EQ(ctx.fpr_u32(3), 0x3FF80000u);
    EXPECT_EQ(ctx.fpr_f64(3), 1.5);  // an odd number names its pair
    ctx.set_fpr_u32(4, 0x89ABCDEFu);
    ctx.set_fpr_u32(5, 0x01234567u);
    EXPECT_EQ(ctx.fpr_u64(4), 0x0123456789ABCDEFull);
    ctx.set_fpr_f32(7, -2.0f);
    EXPECT_EQ(ctx.fpr_u32(7), 0xC0000000u);
    EXPECT_EQ(ctx.fpr_f32(7), -2.0f);
    EXPECT_EQ(ctx.fpr_u32(4), 0x89ABCDEFu);  // single write leaves the neighbour alone
}

TEST(CpuContextMultiply, MatchesHost128BitProducts) {
    const int64_t values[] = {0, 1, -1, 2, -2, 0x7FFFFFFFFFFFFFFFll, std::numeric_limits<int64_t>::min(),
                              0x123456789ABCDEFll, -0x0FEDCBA987654321ll, 0xFFFFFFFFll, -0x100000000ll};
    for (int64_t a : values) {
        for (int64_t b : values) {
            CpuContext ctx;
            ctx.dmult(a, b);
            const __int128 p = static_cast<__int128>(a) * b;
            EXPECT_EQ(ctx.lo, static_cast<uint64_t>(p)) << a << " * " << b;
            EXPECT_EQ(ctx.hi, static_cast<uint64_t>(static_cast<unsigned __int128>(p) >> 64)) << a << " * " << b;
            ctx.dmultu(static_cast<uint64_t>(a), static_cast<uint64_t>(b));
            const unsigned __int128 u = static_cast<unsigned __int128>(static_cast<uint64_t>(a)) * static_cast<uint64_t>(b);
            EXPECT_EQ(ctx.lo, static_cast<uint64_t>(u));
            EXPECT_EQ(ctx.hi, static_cast<uint64_t>(u >> 64));
        }
    }
}

struct CvtCase {
    double value;
    uint32_t mode;  // FCR31 bits 0-1
    int64_t expected;
};

TEST(CpuContextConvert, RoundsByFcr31Mode) {
    const CvtCase cases[] = {
        {2.5, 0, 2},    {3.5, 0, 4},   {-2.5, 0, -2}, {-3.5, 0, -4}, {2.4999, 0, 2}, {-0.5, 0, 0},
        {2.7, 1, 2},    {-2.7, 1, -2}, {2.1, 2, 3},   {-2.9, 2, -2}, {2.9, 3, 2},    {-2.1, 3, -3},
        {7.0, 0, 7},    {7.0, 1, 7},   {7.0, 2, 7},   {7.0, 3, 7},   {0.0, 0, 0},    {-2147483648.0, 1, -2147483648ll},
    };
    for (const auto& c : cases) {
        CpuContext ctx;
        ctx.fcr31 = 0x01000000u | c.mode;  // other bits must not disturb the mode
        EXPECT_EQ(ctx.cvt_w(c.value), static_cast<uint32_t>(static_cast<int32_t>(c.expected)))
            << c.value << " mode " << c.mode;
        EXPECT_EQ(ctx.cvt_l(c.value), static_cast<uint64_t>(c.expected)) << c.value << " mode " << c.mode;
    }
}

TEST(CpuContextConvert, InvalidInputsGiveLargestPositiveInteger) {
    CpuContext ctx;
    const double invalid[] = {std::nan(""), INFINITY, -INFINITY, 2147483648.0, -2147483649.0};
    for (double v : invalid) EXPECT_EQ(ctx.cvt_w(v), 0x7FFFFFFFu) << v;
    EXPECT_EQ(ctx.cvt_l(9.3e18), 0x7FFFFFFFFFFFFFFFull);
    EXPECT_EQ(ctx.cvt_l(std::nan("")), 0x7FFFFFFFFFFFFFFFull);
    EXPECT_EQ(ctx.cvt_l(4294967296.0), 4294967296ull);  // fits in L though not in W
}

TEST(CpuContextCompare, SixteenPredicatesOverOrderedAndUnordered) {
    // Expected result for (less, equal, greater, unordered) per predicate, from the VR4300 manual's
    // table: F UN EQ UEQ OLT ULT OLE ULE, then the signalling twins SF NGLE SEQ NGL LT NGE LE NGT.
    const char* kTruth[8] = {"0000", "0001", "0100", "0101", "1000", "1001", "1100", "1101"};
    const double nan = std::nan("");
    const struct { double a, b; int column; } operands[] = {
        {1.0, 2.0, 0}, {-3.0, -3.0, 1}, {0.0, -0.0, 1}, {5.0, 4.0, 2}, {nan, 1.0, 3}, {1.0, nan, 3}, {nan, nan, 3},
    };
    for (uint32_t cond = 0; cond < 16; ++cond) {
        for (const auto& o : operands) {
            CpuContext ctx;
            ctx.cp1_cond = true;
            ctx.fcr31 = 0x00800003u;
            ctx.eval_fpu_cond(o.a, o.b, cond);
            const bool expected = kTruth[cond & 7][o.column] == '1';
            EXPECT_EQ(ctx.cp1_cond, expected) << "cond " << cond << " a " << o.a << " b " << o.b;
            EXPECT_EQ((ctx.fcr31 >> 23) & 1u, expected ? 1u : 0u);
            EXPECT_EQ(ctx.fcr31 & 3u, 3u);
        }
    }
}

TEST(ByteSwap, ProvidedWhereTheCompilerLacksIt) {
    EXPECT_EQ(_byteswap_ulong(0x11223344u), 0x44332211u);
    EXPECT_EQ(_byteswap_uint64(0x0102030405060708ull), 0x0807060504030201ull);
}

}  // namespace
