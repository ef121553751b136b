#pragma once
// The VR4300 FPU's status: every arithmetic, conversion and compare operation sets FCR31's Cause
// field to the IEEE exceptions it raised (inexact, underflow, overflow, division by zero,
// invalid) and adds those whose exception is not enabled to the Flags. Results stay the host's
// IEEE arithmetic in round-to-nearest, as generated code has always computed them; the outcome is
// worked out from the operands and the result (no host floating-point state is involved). Lifted
// code and the interpreter both call the operations of FpuOperations, which a context type
// inherits; set_fpu_cause is where every outcome lands.
//
// Not modelled: the inexact of an ordinary rounded sum, product, quotient or root (see
// FpuOperations), the unimplemented-operation exception (E) the VR4300 raises for denormal
// operands and results and for conversions it cannot do in hardware, FCR31's FS bit, and the
// default NaN of an invalid operation (results carry the host's NaN).
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace n64_rt {

// FCR31 fields.
inline constexpr uint32_t kFcr31RoundMask = 0x3;
inline constexpr uint32_t kFcr31Condition = 1u << 23;
// The Cause bits (12-17); the Enables of the first five sit 5 bits lower (7-11), their Flags 10
// bits lower (2-6).
inline constexpr uint32_t kFpuInexact = 1u << 12;
inline constexpr uint32_t kFpuUnderflow = 1u << 13;
inline constexpr uint32_t kFpuOverflow = 1u << 14;
inline constexpr uint32_t kFpuDivideByZero = 1u << 15;
inline constexpr uint32_t kFpuInvalid = 1u << 16;
inline constexpr uint32_t kFpuUnimplemented = 1u << 17;
inline constexpr uint32_t kFcr31CauseMask = 0x3Fu << 12;
inline constexpr uint32_t kFcr31FlagMask = 0x1Fu << 2;

// Rounds `v` to an integer value as FCR31's rounding mode says (0 nearest even, 1 toward zero,
// 2 toward +inf, 3 toward -inf).
inline double round_by_mode(double v, uint32_t mode) {
    switch (mode & kFcr31RoundMask) {
    case 1: return std::trunc(v);
    case 2: return std::ceil(v);
    case 3: return std::floor(v);
    default: {
        // Nearest, ties to even, whatever the host's rounding mode is.
        const double low = std::floor(v);
        const double diff = v - low;
        if (diff > 0.5) return low + 1.0;
        if (diff < 0.5) return low;
        return std::fmod(low, 2.0) == 0.0 ? low : low + 1.0;
    }
    }
}

namespace fpu {

// The FPU keeps MIPS's original NaN encoding: a NaN is signalling when the top bit of its
// fraction is set (the quiet NaN the VR4300 makes is 0x7FBFFFFF).
inline bool is_signalling(float x) { return (std::bit_cast<uint32_t>(x) & 0x7FC00000u) == 0x7FC00000u; }
inline bool is_signalling(double x) {
    return (std::bit_cast<uint64_t>(x) & 0x7FF8000000000000ull) == 0x7FF8000000000000ull;
}

template <typename F>
uint32_t signalling_operands(F a, F b) {
    return is_signalling(a) || is_signalling(b) ? kFpuInvalid : 0;
}

// Inexact, and underflow with it when the rounded result is tiny.
template <typename F>
[[gnu::always_inline]] inline uint32_t rounded(bool inexact, F r) {
    if (!inexact) return 0;
    return std::fabs(r) < std::numeric_limits<F>::min() ? kFpuUnderflow | kFpuInexact : kFpuInexact;
}

// a * b - p for p the rounded product, exactly (Dekker's product with Veltkamp's split); valid
// while nothing in it overflows or underflows.
inline double product_error(double a, double b, double p) {
    constexpr double kSplit = 134217729.0;  // 2^27 + 1
    const double ta = kSplit * a, tb = kSplit * b;
    const double ah = ta - (ta - a), al = a - ah;
    const double bh = tb - (tb - b), bl = b - bh;
    return ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// Whether a * b equals z exactly, for finite operands. Operands of moderate size are used as they
// are; others are first scaled into [0.5, 1), which is exact.
inline bool exact_product(double a, double b, double z) {
    if (a == 0 || b == 0) return z == 0;
    const double aa = std::fabs(a), ab = std::fabs(b);
    if (aa >= 0x1p-400 && aa <= 0x1p400 && ab >= 0x1p-400 && ab <= 0x1p400) {
        const double p = a * b;
        return p == z && product_error(a, b, p) == 0;
    }
    int ea = 0, eb = 0;
    const double ma = std::frexp(a, &ea), mb = std::frexp(b, &eb);
    const double p = ma * mb;
    return std::ldexp(z, -(ea + eb)) == p && product_error(ma, mb, p) == 0;
}

// The outcomes of results that are not finite (NaN operands, infinities, overflow): kept out of
// the code lifted arithmetic inlines.
template <typename F>
[[gnu::noinline, gnu::cold]] uint32_t special_sum_cause(F a, F b, F r) {
    if (std::isnan(a) || std::isnan(b)) return signalling_operands(a, b);
    if (std::isinf(a) || std::isinf(b)) return std::isnan(r) ? kFpuInvalid : 0;  // inf - inf
    return kFpuOverflow | kFpuInexact;
}
template <typename F>
[[gnu::noinline, gnu::cold]] uint32_t special_product_cause(F a, F b, F r) {
    if (std::isnan(a) || std::isnan(b)) return signalling_operands(a, b);
    if (std::isinf(a) || std::isinf(b)) return std::isnan(r) ? kFpuInvalid : 0;  // 0 * inf
    return kFpuOverflow | kFpuInexact;
}
template <typename F>
[[gnu::noinline, gnu::cold]] uint32_t special_quotient_cause(F a, F b) {
    if (std::isnan(a) || std::isnan(b)) return signalling_operands(a, b);
    if (b == 0) return a == 0 ? kFpuInvalid : std::isinf(a) ? 0 : kFpuDivideByZero;
    if (std::isinf(b)) return std::isinf(a) ? kFpuInvalid : 0;  // inf / inf; finite / inf is 0
    if (std::isinf(a)) return 0;
    return kFpuOverflow | kFpuInexact;
}
template <typename F>
[[gnu::noinline, gnu::cold]] uint32_t special_root_cause(F a) {
    if (std::isnan(a)) return is_signalling(a) ? kFpuInvalid : 0;
    return a < 0 ? kFpuInvalid : 0;  // sqrt(-0) is -0, sqrt(+inf) +inf
}

// r = a + b (a - b is a + -b). TwoSum gives the rounding error exactly; a sum never underflows
// (a tiny one is exact).
template <typename F>
[[gnu::always_inline]] inline uint32_t add_cause(F a, F b, F r) {
    if (!std::isfinite(r)) [[unlikely]] return special_sum_cause(a, b, r);
    const F bv = r - a;
    const F error = (a - (r - bv)) + (b - bv);
    return error != 0 ? kFpuInexact : 0;
}

// Single precision: the exact product of two singles fits a double, and so does r * b for a
// quotient r and r * r for a root.
[[gnu::always_inline]] inline uint32_t mul_cause(float a, float b, float r) {
    if (!std::isfinite(r)) [[unlikely]] return special_product_cause(a, b, r);
    return rounded(static_cast<double>(r) != static_cast<double>(a) * b, r);
}
[[gnu::always_inline]] inline uint32_t div_cause(float a, float b, float r) {
    if (!std::isfinite(r) || !std::isfinite(b) || b == 0) [[unlikely]] return special_quotient_cause(a, b);
    return rounded(static_cast<double>(r) * b != a, r);
}
[[gnu::always_inline]] inline uint32_t sqrt_cause(float a, float r) {
    if (!std::isfinite(a) || !(a > 0)) [[unlikely]] return special_root_cause(a);
    return static_cast<double>(r) * r != a ? kFpuInexact : 0;
}

// Double precision needs the exact product: out of line, games compute in single precision.
[[gnu::noinline]] inline uint32_t mul_cause(double a, double b, double r) {
    if (!std::isfinite(r)) return special_product_cause(a, b, r);
    return rounded(!exact_product(a, b, r), r);
}
[[gnu::noinline]] inline uint32_t div_cause(double a, double b, double r) {
    if (!std::isfinite(r) || !std::isfinite(b) || b == 0) return special_quotient_cause(a, b);
    return rounded(!exact_product(r, b, a), r);
}
[[gnu::noinline]] inline uint32_t sqrt_cause(double a, double r) {
    if (!std::isfinite(a) || !(a > 0)) return special_root_cause(a);
    return exact_product(r, r, a) ? 0 : kFpuInexact;
}

// A conversion to an integer format: NaN, infinity and values out of range are invalid and give
// the largest positive integer.
template <typename Int>
Int to_integer(double v, uint32_t mode, uint32_t& cause) {
    constexpr double kLimit = static_cast<double>(uint64_t{1} << std::numeric_limits<Int>::digits);  // 2^31, 2^63
    const double whole = round_by_mode(v, mode);
    if (!(whole >= -kLimit && whole < kLimit)) {
        cause = kFpuInvalid;
        return std::numeric_limits<Int>::max();
    }
    cause = whole != v ? kFpuInexact : 0;
    return static_cast<Int>(whole);
}

}  // namespace fpu

// The FPU operations of a context type (CRTP): it has `uint32_t fcr31`, `bool cp1_cond`,
// `bool fpu_exception(uint32_t cause)`, which is called when an operation raised a cause whose
// exception is enabled (or E): where the VR4300 takes the floating-point exception, true when it
// was taken; and `T kept_destination<T>()`, what the operation then gives instead of its result:
// the destination register's value as it is, so that the write of the result leaves it so.
//
// The arithmetic keeps its ordinary path short: a finite result in the normal range is taken as
// exact. Working out the rounding of every sum and product (fpu::add_cause and the others, exact
// and checked against the host's flags) cost lifted code 7 to 14% of its time on runtime_bench,
// against 1 to 4% for this; so Cause.I and Flags.I come with overflow and underflow, with the
// conversions and with a tiny product or quotient, not with an ordinary rounded result.
template <typename Context>
class FpuOperations {
public:
    // One operation's outcome: Cause becomes `cause`, and each cause whose exception is not
    // enabled is added to the Flags. The one place where an FPU operation's status lands. True:
    // the floating-point exception was taken (the operation's result is not written).
    [[gnu::always_inline]] bool set_fpu_cause(uint32_t cause) {
        uint32_t& fcr31 = self().fcr31;
        const uint32_t enabled = (fcr31 << 5) & (kFcr31CauseMask & ~kFpuUnimplemented);
        fcr31 = (fcr31 & ~kFcr31CauseMask) | cause | (((cause & ~enabled) >> 10) & kFcr31FlagMask);
        if ((cause & (enabled | kFpuUnimplemented)) != 0) [[unlikely]]
            return self().fpu_exception(cause);
        return false;
    }

    template <typename F>
    [[gnu::always_inline]] F fpu_add(F a, F b) {
        const F r = a + b;
        if (std::isfinite(r)) [[likely]] set_fpu_cause(0);
        else if (set_fpu_cause(fpu::special_sum_cause(a, b, r))) return kept<F>();
        return r;
    }
    template <typename F>
    [[gnu::always_inline]] F fpu_sub(F a, F b) {
        const F r = a - b;
        if (std::isfinite(r)) [[likely]] set_fpu_cause(0);
        else if (set_fpu_cause(fpu::special_sum_cause(a, -b, r))) return kept<F>();
        return r;
    }
    // A product or quotient below the normal range may have underflowed: worked out exactly.
    template <typename F>
    [[gnu::always_inline]] F fpu_mul(F a, F b) {
        const F r = a * b;
        if (std::isfinite(r) && std::fabs(r) >= std::numeric_limits<F>::min()) [[likely]] set_fpu_cause(0);
        else if (set_fpu_cause(fpu::mul_cause(a, b, r))) return kept<F>();
        return r;
    }
    template <typename F>
    [[gnu::always_inline]] F fpu_div(F a, F b) {
        const F r = a / b;
        if (std::isfinite(r) && std::fabs(r) >= std::numeric_limits<F>::min()) [[likely]] set_fpu_cause(0);
        else if (set_fpu_cause(fpu::div_cause(a, b, r))) return kept<F>();
        return r;
    }
    template <typename F>
    [[gnu::always_inline]] F fpu_sqrt(F a) {
        const F r = std::sqrt(a);
        if (std::isfinite(r) && r > 0) [[likely]] set_fpu_cause(0);
        else if (set_fpu_cause(fpu::sqrt_cause(a, r))) return kept<F>();
        return r;
    }
    // ABS and NEG are arithmetic on the VR4300: a signalling NaN is an invalid operand.
    template <typename F>
    [[gnu::always_inline]] F fpu_abs(F a) {
        if (set_fpu_cause(fpu::is_signalling(a) ? kFpuInvalid : 0)) return kept<F>();
        return std::fabs(a);
    }
    template <typename F>
    [[gnu::always_inline]] F fpu_neg(F a) {
        if (set_fpu_cause(fpu::is_signalling(a) ? kFpuInvalid : 0)) return kept<F>();
        return -a;
    }

    // CVT.S from double, word and long.
    float fpu_cvt_s(double v) {
        const float r = static_cast<float>(v);
        uint32_t cause = 0;
        if (std::isnan(v)) cause = fpu::is_signalling(v) ? kFpuInvalid : 0;
        else if (std::isinf(r) && !std::isinf(v)) cause = kFpuOverflow | kFpuInexact;
        else cause = fpu::rounded(static_cast<double>(r) != v, r);
        if (set_fpu_cause(cause)) return kept<float>();
        return r;
    }
    float fpu_cvt_s(int32_t v) {
        const float r = static_cast<float>(v);
        if (set_fpu_cause(static_cast<double>(r) != v ? kFpuInexact : 0)) return kept<float>();
        return r;
    }
    float fpu_cvt_s(int64_t v) {
        const float r = static_cast<float>(v);
        if (set_fpu_cause(r >= 0x1p63f || static_cast<int64_t>(r) != v ? kFpuInexact : 0)) return kept<float>();
        return r;
    }
    // CVT.D from single (exact), word (exact) and long.
    double fpu_cvt_d(float v) {
        if (set_fpu_cause(fpu::is_signalling(v) ? kFpuInvalid : 0)) return kept<double>();
        return static_cast<double>(v);
    }
    double fpu_cvt_d(int32_t v) {
        set_fpu_cause(0);
        return static_cast<double>(v);
    }
    double fpu_cvt_d(int64_t v) {
        const double r = static_cast<double>(v);
        if (set_fpu_cause(r >= 0x1p63 || static_cast<int64_t>(r) != v ? kFpuInexact : 0)) return kept<double>();
        return r;
    }

    // ROUND/TRUNC/CEIL/FLOOR (mode 0 to 3) and CVT (FCR31's mode) to word and long.
    uint32_t fpu_to_w(double v, uint32_t mode) {
        uint32_t cause = 0;
        const auto r = static_cast<uint32_t>(fpu::to_integer<int32_t>(v, mode, cause));
        if (set_fpu_cause(cause)) return kept<uint32_t>();
        return r;
    }
    uint64_t fpu_to_l(double v, uint32_t mode) {
        uint32_t cause = 0;
        const auto r = static_cast<uint64_t>(fpu::to_integer<int64_t>(v, mode, cause));
        if (set_fpu_cause(cause)) return kept<uint64_t>();
        return r;
    }
    uint32_t cvt_w(double v) { return fpu_to_w(v, self().fcr31); }
    uint64_t cvt_l(double v) { return fpu_to_l(v, self().fcr31); }

    // C.cond.fmt: bit 0 of `cond` admits unordered, bit 1 equal, bit 2 less; bit 3 makes an
    // unordered compare invalid. A signalling NaN is invalid whatever the predicate. Sets cp1_cond
    // and the condition bit of FCR31.
    template <typename F>
    void eval_fpu_cond(F a, F b, uint32_t cond) {
        const bool unordered = std::isnan(a) || std::isnan(b);
        const bool result = unordered ? (cond & 1u) != 0 : ((cond & 2u) != 0 && a == b) || ((cond & 4u) != 0 && a < b);
        // A compare that takes the exception leaves the condition as it was.
        if (set_fpu_cause((unordered && (cond & 8u) != 0) ? kFpuInvalid : fpu::signalling_operands(a, b))) return;
        Context& ctx = self();
        ctx.cp1_cond = result;
        ctx.fcr31 = result ? (ctx.fcr31 | kFcr31Condition) : (ctx.fcr31 & ~kFcr31Condition);
    }

private:
    Context& self() { return static_cast<Context&>(*this); }
    template <typename T>
    T kept() {
        return self().template kept_destination<T>();
    }
};

}  // namespace n64_rt
