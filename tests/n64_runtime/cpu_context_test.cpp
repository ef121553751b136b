// CpuContext arithmetic helpers against host arithmetic (GCC's 128-bit integers, IEEE compares,
// the host FPU's own exception flags).
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>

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

// The host FPU's exception flags for `op`, as FCR31 cause bits.
template <typename Op>
uint32_t host_cause(Op op) {
    std::feclearexcept(FE_ALL_EXCEPT);
    op();
    const int raised = std::fetestexcept(FE_ALL_EXCEPT);
    return ((raised & FE_INEXACT) ? n64_rt::kFpuInexact : 0) | ((raised & FE_UNDERFLOW) ? n64_rt::kFpuUnderflow : 0) |
           ((raised & FE_OVERFLOW) ? n64_rt::kFpuOverflow : 0) | ((raised & FE_DIVBYZERO) ? n64_rt::kFpuDivideByZero : 0) |
           ((raised & FE_INVALID) ? n64_rt::kFpuInvalid : 0);
}

// Operands that reach every outcome: small integers and halves (exact results), powers of two at
// the edges of the range, random bits, zeros and infinities. No NaN: the host's NaNs signal the
// other way round (they are the table's below).
template <typename F>
F edge_operand(std::mt19937_64& rng) {
    using Bits = std::conditional_t<sizeof(F) == 4, uint32_t, uint64_t>;
    const F sign = rng() % 2 ? F(-1) : F(1);
    switch (rng() % 8) {
    case 0: return sign * static_cast<F>(rng() % 64) / F(2);
    case 1: return sign * std::ldexp(F(1) + static_cast<F>(rng() % 8) / 8, std::numeric_limits<F>::max_exponent - 1 - static_cast<int>(rng() % 3));
    case 2: return sign * std::ldexp(F(1) + static_cast<F>(rng() % 8) / 8, std::numeric_limits<F>::min_exponent - static_cast<int>(rng() % 4));
    case 3: return rng() % 2 ? sign * F(0) : sign * std::numeric_limits<F>::infinity();
    case 4: return sign * std::ldexp(F(1), static_cast<int>(rng() % 40) - 20);
    default: {
        F v;
        do v = std::bit_cast<F>(static_cast<Bits>(rng())); while (std::isnan(v));
        return v;
    }
    }
}

// The exact outcome of each operation (the fpu:: functions) against the host's flags, and what
// the context's operations report: the same, except the inexact of an ordinary rounded result
// (one that neither overflowed nor underflowed), which they leave out.
template <typename F>
void expect_host_causes(std::mt19937_64& rng) {
    for (int i = 0; i < 40000; ++i) {
        volatile F a = edge_operand<F>(rng), b = rng() % 4 ? edge_operand<F>(rng) : a, r = 0;
        const F x = a, y = b;
        CpuContext ctx;
        const auto check = [&](const char* what, auto exact, auto ours, auto host, bool rounding_tracked = false) {
            uint32_t expected = host_cause(host);
            // The root of a negative number is invalid, though MinGW's library computes it without
            // raising the host's flag.
            if (std::string_view(what) == "sqrt" && x < 0) expected = n64_rt::kFpuInvalid;
            const auto trace = [&] {
                return testing::Message() << what << " " << std::hexfloat << a << " " << b
                                          << (sizeof(F) == 4 ? " (single)" : " (double)");
            };
            EXPECT_EQ(exact(), expected) << trace();
            ctx.fcr31 = 0;
            ours();
            const bool ordinary = !rounding_tracked && (expected & (n64_rt::kFpuOverflow | n64_rt::kFpuUnderflow)) == 0;
            EXPECT_EQ(ctx.fcr31 & n64_rt::kFcr31CauseMask, ordinary ? expected & ~n64_rt::kFpuInexact : expected) << trace();
        };
        using namespace n64_rt::fpu;
        check("add", [&] { return add_cause(x, y, x + y); }, [&] { ctx.fpu_add(x, y); }, [&] { r = a + b; });
        check("sub", [&] { return add_cause(x, -y, x - y); }, [&] { ctx.fpu_sub(x, y); }, [&] { r = a - b; });
        check("mul", [&] { return mul_cause(x, y, x * y); }, [&] { ctx.fpu_mul(x, y); }, [&] { r = a * b; });
        check("div", [&] { return div_cause(x, y, x / y); }, [&] { ctx.fpu_div(x, y); }, [&] { r = a / b; });
        check("sqrt", [&] { return sqrt_cause(x, std::sqrt(x)); }, [&] { ctx.fpu_sqrt(x); }, [&] { r = std::sqrt(static_cast<F>(a)); });
        if constexpr (sizeof(F) == 8) {
            volatile float s = 0;
            CpuContext exact_ctx;
            check("cvt.s.d", [&] { exact_ctx.fpu_cvt_s(x); return exact_ctx.fcr31 & n64_rt::kFcr31CauseMask; },
                  [&] { ctx.fpu_cvt_s(x); }, [&] { s = static_cast<float>(a); }, true);
        }
    }
}

// The status of every arithmetic operation, worked out from operands and result, against the IEEE
// flags the host FPU raises for the same operation (round to nearest, as lifted code computes).
TEST(CpuContextFpuStatus, CausesAreTheHostFpusIeeeFlags) {
    std::mt19937_64 rng(0xF0CA5E);
    expect_host_causes<float>(rng);
    expect_host_causes<double>(rng);
    // Integer sources: inexact only.
    for (int i = 0; i < 20000; ++i) {
        volatile int64_t l = static_cast<int64_t>(rng()) >> (rng() % 64);
        volatile int32_t w = static_cast<int32_t>(l);
        volatile float s = 0;
        volatile double d = 0;
        CpuContext ctx;
        ctx.fpu_cvt_s(static_cast<int32_t>(w));
        EXPECT_EQ(ctx.fcr31 & n64_rt::kFcr31CauseMask, host_cause([&] { s = static_cast<float>(w); })) << w;
        ctx.fpu_cvt_s(static_cast<int64_t>(l));
        EXPECT_EQ(ctx.fcr31 & n64_rt::kFcr31CauseMask, host_cause([&] { s = static_cast<float>(l); })) << l;
        ctx.fpu_cvt_d(static_cast<int64_t>(l));
        EXPECT_EQ(ctx.fcr31 & n64_rt::kFcr31CauseMask, host_cause([&] { d = static_cast<double>(l); })) << l;
    }
}

// What the host cannot say: MIPS's NaN encoding (a set top fraction bit signals), the compare
// predicates that signal, conversions to integers, and how Cause, Flags and Enables meet. Worked out
// from the VR4300's definitions.
TEST(CpuContextFpuStatus, NansComparesConversionsAndFlags) {
    using namespace n64_rt;
    const float qnan = std::bit_cast<float>(0x7FBFFFFFu), snan = std::bit_cast<float>(0x7FC00000u);
    const double dqnan = std::bit_cast<double>(0x7FF7FFFFFFFFFFFFull), dsnan = std::bit_cast<double>(0x7FF8000000000000ull);
    struct Case {
        const char* what;
        uint32_t fcr31_before;
        void (*op)(CpuContext&);
        uint32_t fcr31_after;
    };
    static float sq, ss;
    static double dq, ds;
    sq = qnan, ss = snan, dq = dqnan, ds = dsnan;
    constexpr uint32_t V = kFpuInvalid, Z = kFpuDivideByZero, I = kFpuInexact, U = kFpuUnderflow;
    const Case cases[] = {
        {"c.eq.s quiet NaN", 0, [](CpuContext& c) { c.eval_fpu_cond(sq, 1.0f, 2); }, 0},
        {"c.ueq.s quiet NaN", 0, [](CpuContext& c) { c.eval_fpu_cond(sq, 1.0f, 3); }, kFcr31Condition},
        {"c.seq.s quiet NaN signals", 0, [](CpuContext& c) { c.eval_fpu_cond(sq, 1.0f, 10); }, V | V >> 10},
        {"c.lt.d quiet NaN signals", 0, [](CpuContext& c) { c.eval_fpu_cond(1.0, dq, 12); }, V | V >> 10},
        {"c.eq.s signalling NaN", 0, [](CpuContext& c) { c.eval_fpu_cond(1.0f, ss, 2); }, V | V >> 10},
        {"c.eq.d signalling NaN", 0, [](CpuContext& c) { c.eval_fpu_cond(ds, 1.0, 2); }, V | V >> 10},
        {"c.lt.s ordered", 0, [](CpuContext& c) { c.eval_fpu_cond(1.0f, 2.0f, 12); }, kFcr31Condition},
        {"add.s quiet NaN", 0, [](CpuContext& c) { c.fpu_add(sq, 1.0f); }, 0},
        {"add.s signalling NaN", 0, [](CpuContext& c) { c.fpu_add(1.0f, ss); }, V | V >> 10},
        {"mul.d signalling NaN", 0, [](CpuContext& c) { c.fpu_mul(ds, 2.0); }, V | V >> 10},
        {"sqrt.s quiet NaN", 0, [](CpuContext& c) { c.fpu_sqrt(sq); }, 0},
        {"abs.s signalling NaN", 0, [](CpuContext& c) { c.fpu_abs(ss); }, V | V >> 10},
        {"neg.d quiet NaN", 0, [](CpuContext& c) { c.fpu_neg(dq); }, 0},
        {"cvt.d.s signalling NaN", 0, [](CpuContext& c) { c.fpu_cvt_d(ss); }, V | V >> 10},
        {"cvt.s.d quiet NaN", 0, [](CpuContext& c) { c.fpu_cvt_s(dq); }, 0},
        {"div.s 1 / 0", 0, [](CpuContext& c) { c.fpu_div(1.0f, 0.0f); }, Z | Z >> 10},
        {"div.s 0 / 0", 0, [](CpuContext& c) { c.fpu_div(0.0f, 0.0f); }, V | V >> 10},
        {"sqrt.d -1", 0, [](CpuContext& c) { c.fpu_sqrt(-1.0); }, V | V >> 10},
        // The cause is the last operation's, the flags keep what came before.
        {"add.s exact after a division by zero", 0,
         [](CpuContext& c) { c.fpu_div(1.0f, 0.0f), c.fpu_add(1.0f, 1.0f); }, Z >> 10},
        // An enabled exception leaves its flag alone (the exception is taken instead), others still flag.
        {"div.s 1 / 0, Z enabled", Z >> 5, [](CpuContext& c) { c.fpu_div(1.0f, 0.0f); }, Z >> 5 | Z},
        {"div.s 1 / 0, V enabled", V >> 5, [](CpuContext& c) { c.fpu_div(1.0f, 0.0f); }, V >> 5 | Z | Z >> 10},
        // An ordinary rounded result is taken as exact (see vr4300_fpu.hpp); a tiny one is not.
        {"div.s 1 / 3", 0, [](CpuContext& c) { c.fpu_div(1.0f, 3.0f); }, 0},
        {"mul.s tiny", 0, [](CpuContext& c) { c.fpu_mul(1e-30f, 1e-20f); }, U | I | (U | I) >> 10},
        {"cvt.s.d 0.1", 0, [](CpuContext& c) { c.fpu_cvt_s(0.1); }, I | I >> 10},
        // The rounding mode and the condition bit stay.
        {"mul.s exact", 3 | kFcr31Condition, [](CpuContext& c) { c.fpu_mul(1.5f, 2.0f); }, 3 | kFcr31Condition},
    };
    for (const Case& c : cases) {
        CpuContext ctx;
        ctx.fcr31 = c.fcr31_before;
        c.op(ctx);
        EXPECT_EQ(ctx.fcr31, c.fcr31_after) << c.what;
    }

    struct Conversion {
        double value;
        uint32_t mode;
        uint32_t word;
        uint32_t cause;
    };
    const Conversion conversions[] = {
        {1.5, 1, 1, I},          {2.5, 0, 2, I},          {-2.5, 2, 0xFFFFFFFEu, I}, {-2.5, 3, 0xFFFFFFFDu, I},
        {7.0, 0, 7, 0},          {3e9, 1, 0x7FFFFFFF, V}, {-2147483649.0, 1, 0x7FFFFFFF, V},
        {-2147483648.0, 1, 0x80000000u, 0},              {INFINITY, 0, 0x7FFFFFFF, V}, {dqnan, 1, 0x7FFFFFFF, V},
    };
    for (const Conversion& c : conversions) {
        CpuContext ctx;
        EXPECT_EQ(ctx.fpu_to_w(c.value, c.mode), c.word) << c.value << " mode " << c.mode;
        EXPECT_EQ(ctx.fcr31 & kFcr31CauseMask, c.cause) << c.value << " mode " << c.mode;
    }
    CpuContext ctx;
    EXPECT_EQ(ctx.fpu_to_l(0x1p63, 1), 0x7FFFFFFFFFFFFFFFull);
    EXPECT_EQ(ctx.fcr31 & kFcr31CauseMask, V);
    EXPECT_EQ(ctx.fpu_to_l(-0x1p63, 1), 0x8000000000000000ull);
    EXPECT_EQ(ctx.fcr31 & kFcr31CauseMask, 0u);
}

TEST(ByteSwap, ProvidedWhereTheCompilerLacksIt) {
    EXPECT_EQ(_byteswap_ulong(0x11223344u), 0x44332211u);
    EXPECT_EQ(_byteswap_uint64(0x0102030405060708ull), 0x0807060504030201ull);
}

}  // namespace
