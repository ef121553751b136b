#pragma once
// The vector unit's computational operations: one table by opcode (the function field of a COP2
// instruction with bit 25 set), each row naming the operation's family and its form, and the
// portable implementation of every family, which is the reference the SIMD one is checked
// against. The operand vt goes through element selection first; vd, vs and vt are register
// numbers, e the element field.
//
// The accumulator is 48 bits a lane (acc_hi:acc_md:acc_lo). The multiply family is described by
// its form alone: the signedness of each operand, how the 32-bit product is placed in the
// accumulator (doubled, shifted up or down by 16), the rounding constant, whether it adds to the
// accumulator, and how the result is read out of it:
//  - SignedMid: bits 47-16 clamped to a signed 16-bit value;
//  - UnsignedMid: bits 47-16, negative as 0, above 0x7FFF as 0xFFFF;
//  - Low: bits 15-0 when bits 47-16 fit in 16 signed bits, else 0 (negative) or 0xFFFF.
#include <array>
#include <cstdint>

#include "n64_runtime/rsp/rsp_reciprocal.hpp"
#include "n64_runtime/rsp/rsp_state.hpp"

namespace n64_rt::rsp {

enum class VectorFamily : uint8_t {
    Multiply,     // VMULF ... VMADH
    MultiplyQ,    // VMULQ
    AccumulateQ,  // VMACQ
    Round,        // VRNDP, VRNDN
    Add,          // VADD, VSUB, VABS, VADDC, VSUBC
    Compare,      // VLT, VEQ, VNE, VGE
    Clip,         // VCL, VCH, VCR
    Merge,        // VMRG
    Logical,      // VAND ... VNXOR
    Reciprocal,   // VRCP, VRCPL, VRCPH, VRSQ, VRSQL, VRSQH
    Move,         // VMOV
    ReadAccumulator,  // VSAR
    Nop,          // VNOP, VNULL
    Reserved,     // the unassigned function codes
};

enum class Operand : uint8_t { Unsigned, Signed };
enum class ProductShift : uint8_t { None, Double, Up16, Down16 };
enum class Clamp : uint8_t { SignedMid, UnsignedMid, Low };

struct MultiplyForm {
    Operand s = Operand::Signed, t = Operand::Signed;
    ProductShift shift = ProductShift::None;
    bool round = false;       // add 0x8000 (bit 15) to the product
    bool accumulate = false;  // add to the accumulator instead of replacing it
    Clamp clamp = Clamp::SignedMid;
};

enum class AddKind : uint8_t { Add, Sub, Abs, AddCarry, SubCarry };
enum class CompareKind : uint8_t { Lt, Eq, Ne, Ge };
enum class ClipKind : uint8_t { Low, High, Reverse };
enum class LogicKind : uint8_t { And, Nand, Or, Nor, Xor, Nxor };
enum class RecipPart : uint8_t { Single, Low, High };

struct VectorOp {
    const char* name = nullptr;
    VectorFamily family = VectorFamily::Reserved;
    MultiplyForm mul{};
    uint8_t kind = 0;  // the family's AddKind, CompareKind, ClipKind, LogicKind or RecipPart
    bool alt = false;  // VRNDN (against VRNDP); the square-root forms of Reciprocal
};

namespace vop_detail {

constexpr VectorOp mul(const char* n, Operand s, Operand t, ProductShift sh, bool round, bool acc, Clamp c) {
    return {n, VectorFamily::Multiply, {s, t, sh, round, acc, c}, 0, false};
}
constexpr VectorOp op(const char* n, VectorFamily f, uint8_t kind = 0, bool alt = false) {
    return {n, f, {}, kind, alt};
}
template <typename Kind>
constexpr uint8_t k(Kind kind) {
    return static_cast<uint8_t>(kind);
}

constexpr Operand S = Operand::Signed, U = Operand::Unsigned;
constexpr ProductShift kNone = ProductShift::None, kDouble = ProductShift::Double, kUp = ProductShift::Up16,
                       kDown = ProductShift::Down16;
constexpr Clamp kMid = Clamp::SignedMid, kUMid = Clamp::UnsignedMid, kLow = Clamp::Low;

}  // namespace vop_detail

inline constexpr std::array<VectorOp, 64> kVectorOps = [] {
    using namespace vop_detail;
    using F = VectorFamily;
    std::array<VectorOp, 64> t{};
    for (auto& row : t) row = op("vzero", F::Reserved);
    t[0x00] = mul("vmulf", S, S, kDouble, true, false, kMid);
    t[0x01] = mul("vmulu", S, S, kDouble, true, false, kUMid);
    t[0x02] = op("vrndp", F::Round, 0, false);
    t[0x03] = op("vmulq", F::MultiplyQ);
    t[0x04] = mul("vmudl", U, U, kDown, false, false, kLow);
    t[0x05] = mul("vmudm", S, U, kNone, false, false, kMid);
    t[0x06] = mul("vmudn", U, S, kNone, false, false, kLow);
    t[0x07] = mul("vmudh", S, S, kUp, false, false, kMid);
    t[0x08] = mul("vmacf", S, S, kDouble, false, true, kMid);
    t[0x09] = mul("vmacu", S, S, kDouble, false, true, kUMid);
    t[0x0A] = op("vrndn", F::Round, 0, true);
    t[0x0B] = op("vmacq", F::AccumulateQ);
    t[0x0C] = mul("vmadl", U, U, kDown, false, true, kLow);
    t[0x0D] = mul("vmadm", S, U, kNone, false, true, kMid);
    t[0x0E] = mul("vmadn", U, S, kNone, false, true, kLow);
    t[0x0F] = mul("vmadh", S, S, kUp, false, true, kMid);
    t[0x10] = op("vadd", F::Add, k(AddKind::Add));
    t[0x11] = op("vsub", F::Add, k(AddKind::Sub));
    t[0x13] = op("vabs", F::Add, k(AddKind::Abs));
    t[0x14] = op("vaddc", F::Add, k(AddKind::AddCarry));
    t[0x15] = op("vsubc", F::Add, k(AddKind::SubCarry));
    t[0x1D] = op("vsar", F::ReadAccumulator);
    t[0x20] = op("vlt", F::Compare, k(CompareKind::Lt));
    t[0x21] = op("veq", F::Compare, k(CompareKind::Eq));
    t[0x22] = op("vne", F::Compare, k(CompareKind::Ne));
    t[0x23] = op("vge", F::Compare, k(CompareKind::Ge));
    t[0x24] = op("vcl", F::Clip, k(ClipKind::Low));
    t[0x25] = op("vch", F::Clip, k(ClipKind::High));
    t[0x26] = op("vcr", F::Clip, k(ClipKind::Reverse));
    t[0x27] = op("vmrg", F::Merge);
    t[0x28] = op("vand", F::Logical, k(LogicKind::And));
    t[0x29] = op("vnand", F::Logical, k(LogicKind::Nand));
    t[0x2A] = op("vor", F::Logical, k(LogicKind::Or));
    t[0x2B] = op("vnor", F::Logical, k(LogicKind::Nor));
    t[0x2C] = op("vxor", F::Logical, k(LogicKind::Xor));
    t[0x2D] = op("vnxor", F::Logical, k(LogicKind::Nxor));
    t[0x30] = op("vrcp", F::Reciprocal, k(RecipPart::Single), false);
    t[0x31] = op("vrcpl", F::Reciprocal, k(RecipPart::Low), false);
    t[0x32] = op("vrcph", F::Reciprocal, k(RecipPart::High), false);
    t[0x33] = op("vmov", F::Move);
    t[0x34] = op("vrsq", F::Reciprocal, k(RecipPart::Single), true);
    t[0x35] = op("vrsql", F::Reciprocal, k(RecipPart::Low), true);
    t[0x36] = op("vrsqh", F::Reciprocal, k(RecipPart::High), true);
    t[0x37] = op("vnop", F::Nop);
    t[0x3F] = op("vnull", F::Nop);
    return t;
}();

// Element selection: the lane of vt each lane of the operand comes from. e = 0 and 1 take the
// whole vector; 2-3 a quarter pattern (0q, 1q), 4-7 a half (0h-3h), 8-15 broadcast one lane.
inline constexpr uint8_t kElementLane[16][8] = {
    {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 2, 2, 4, 4, 6, 6}, {1, 1, 3, 3, 5, 5, 7, 7},
    {0, 0, 0, 0, 4, 4, 4, 4}, {1, 1, 1, 1, 5, 5, 5, 5}, {2, 2, 2, 2, 6, 6, 6, 6}, {3, 3, 3, 3, 7, 7, 7, 7},
    {0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2}, {3, 3, 3, 3, 3, 3, 3, 3},
    {4, 4, 4, 4, 4, 4, 4, 4}, {5, 5, 5, 5, 5, 5, 5, 5}, {6, 6, 6, 6, 6, 6, 6, 6}, {7, 7, 7, 7, 7, 7, 7, 7},
};

inline Lanes select_elements(const Lanes& v, unsigned e) {
    Lanes out;
    for (unsigned i = 0; i < 8; ++i) out.e[i] = v.e[kElementLane[e & 15][i]];
    return out;
}

// The operands of one computational instruction.
struct VectorArgs {
    uint8_t vd, vs, vt, e;
};

// The portable vector unit: lane by lane, integer arithmetic as the hardware does it.
namespace portable {

inline int64_t acc_get(const VectorState& u, unsigned i) {
    const uint64_t raw = (uint64_t{u.acc_hi.e[i]} << 32) | (uint64_t{u.acc_md.e[i]} << 16) | u.acc_lo.e[i];
    return static_cast<int64_t>(raw << 16) >> 16;
}
inline void acc_set(VectorState& u, unsigned i, int64_t value) {
    const auto raw = static_cast<uint64_t>(value);
    u.acc_hi.e[i] = static_cast<uint16_t>(raw >> 32);
    u.acc_md.e[i] = static_cast<uint16_t>(raw >> 16);
    u.acc_lo.e[i] = static_cast<uint16_t>(raw);
}
inline uint16_t clamp16(int64_t v) {
    return static_cast<uint16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}
inline uint16_t read_out(Clamp clamp, int64_t acc) {
    const int64_t mid = acc >> 16;  // bits 47-16, signed
    switch (clamp) {
    case Clamp::SignedMid: return clamp16(mid);
    case Clamp::UnsignedMid: return mid < 0 ? 0 : mid > 32767 ? 0xFFFF : static_cast<uint16_t>(mid);
    case Clamp::Low: return mid < -32768 ? 0 : mid > 32767 ? 0xFFFF : static_cast<uint16_t>(acc);
    }
    return 0;
}

inline int64_t operand(Operand kind, uint16_t v) {
    return kind == Operand::Signed ? int64_t{static_cast<int16_t>(v)} : int64_t{v};
}

inline void multiply(VectorState& u, const MultiplyForm& m, const VectorArgs& a, const Lanes& t) {
    const Lanes s = u.v[a.vs];
    Lanes d;
    for (unsigned i = 0; i < 8; ++i) {
        int64_t p = operand(m.s, s.e[i]) * operand(m.t, t.e[i]);
        switch (m.shift) {
        case ProductShift::None: break;
        case ProductShift::Double: p *= 2; break;
        case ProductShift::Up16: p *= 65536; break;
        case ProductShift::Down16: p >>= 16; break;
        }
        if (m.round) p += 0x8000;
        const int64_t acc = m.accumulate ? acc_get(u, i) + p : p;
        acc_set(u, i, acc);
        d.e[i] = read_out(m.clamp, acc_get(u, i));
    }
    u.v[a.vd] = d;
}

inline void multiply_q(VectorState& u, const VectorArgs& a, const Lanes& t) {
    const Lanes s = u.v[a.vs];
    Lanes d;
    for (unsigned i = 0; i < 8; ++i) {
        int32_t p = int32_t{static_cast<int16_t>(s.e[i])} * static_cast<int16_t>(t.e[i]);
        if (p < 0) p += 31;  // rounds the later shift toward zero
        acc_set(u, i, int64_t{p} * 65536);
        d.e[i] = static_cast<uint16_t>(clamp16(p >> 1) & ~15u);
    }
    u.v[a.vd] = d;
}

// VMACQ: the accumulator's bits 47-16 moved by 32 toward zero unless bit 5 is set ("oddified"),
// the result that value halved, clamped, its low four bits cleared.
inline void accumulate_q(VectorState& u, const VectorArgs& a) {
    Lanes d;
    for (unsigned i = 0; i < 8; ++i) {
        auto p = static_cast<int32_t>(acc_get(u, i) >> 16);
        if ((p & 0x20) == 0) {
            if (p < 0) p += 0x20;
            else if (p >= 0x20) p -= 0x20;
        }
        acc_set(u, i, int64_t{p} * 65536 + u.acc_lo.e[i]);
        d.e[i] = static_cast<uint16_t>(clamp16(p >> 1) & ~15u);
    }
    u.v[a.vd] = d;
}

// VRNDP/VRNDN: add vt (shifted up by 16 when bit 0 of the vs field is set) to the accumulator of
// the lanes whose accumulator is non-negative (VRNDP) or negative (VRNDN).
inline void round(VectorState& u, bool negative, const VectorArgs& a, const Lanes& t) {
    Lanes d;
    for (unsigned i = 0; i < 8; ++i) {
        int64_t p = static_cast<int16_t>(t.e[i]);
        if (a.vs & 1) p *= 65536;
        int64_t acc = acc_get(u, i);
        if ((acc < 0) == negative) acc += p;
        acc_set(u, i, acc);
        d.e[i] = clamp16(acc_get(u, i) >> 16);
    }
    u.v[a.vd] = d;
}

inline void add(VectorState& u, AddKind kind, const VectorArgs& a, const Lanes& t) {
    const Lanes s = u.v[a.vs];
    Lanes d;
    for (unsigned i = 0; i < 8; ++i) {
        const int32_t si = static_cast<int16_t>(s.e[i]), ti = static_cast<int16_t>(t.e[i]);
        const int32_t carry = u.vco_carry.e[i] ? 1 : 0;
        int32_t r = 0;
        switch (kind) {
        case AddKind::Add: r = si + ti + carry; break;
        case AddKind::Sub: r = si - ti - carry; break;
        case AddKind::Abs: r = si < 0 ? -ti : si == 0 ? 0 : ti; break;
        case AddKind::AddCarry: {
            const uint32_t sum = uint32_t{s.e[i]} + t.e[i];
            u.vco_carry.e[i] = (sum >> 16) ? 0xFFFF : 0;
            u.vco_ne.e[i] = 0;
            u.acc_lo.e[i] = d.e[i] = static_cast<uint16_t>(sum);
            continue;
        }
        case AddKind::SubCarry: {
            const int32_t diff = int32_t{s.e[i]} - int32_t{t.e[i]};
            u.vco_carry.e[i] = diff < 0 ? 0xFFFF : 0;
            u.vco_ne.e[i] = diff != 0 ? 0xFFFF : 0;
            u.acc_lo.e[i] = d.e[i] = static_cast<uint16_t>(diff);
            continue;
        }
        }
        u.acc_lo.e[i] = static_cast<uint16_t>(r);
        d.e[i] = clamp16(r);
    }
    if (kind == AddKind::Add || kind == AddKind::Sub) u.vco_carry = u.vco_ne = Lanes{};
    u.v[a.vd] = d;
}

inline void compare(VectorState& u, CompareKind kind, const VectorArgs& a, const Lanes& t) {
    const Lanes s = u.v[a.vs];
    Lanes d;
    for (unsigned i = 0; i < 8; ++i) {
        const int16_t si = static_cast<int16_t>(s.e[i]), ti = static_cast<int16_t>(t.e[i]);
        const bool eq = si == ti, carry = u.vco_carry.e[i] != 0, ne = u.vco_ne.e[i] != 0;
        bool c = false;
        switch (kind) {
        case CompareKind::Lt: c = si < ti || (eq && carry && ne); break;
        case CompareKind::Eq: c = eq && !ne; break;
        case CompareKind::Ne: c = !eq || ne; break;
        case CompareKind::Ge: c = si > ti || (eq && !(carry && ne)); break;
        }
        u.vcc_lt.e[i] = c ? 0xFFFF : 0;
        u.acc_lo.e[i] = d.e[i] = c ? s.e[i] : t.e[i];
    }
    u.vcc_clip = u.vco_carry = u.vco_ne = Lanes{};
    u.v[a.vd] = d;
}

inline void clip(VectorState& u, ClipKind kind, const VectorArgs& a, const Lanes& t) {
    const Lanes s = u.v[a.vs];
    Lanes d;
    for (unsigned i = 0; i < 8; ++i) {
        const uint16_t su = s.e[i], tu = t.e[i];
        const int32_t si = static_cast<int16_t>(su), ti = static_cast<int16_t>(tu);
        bool lt = u.vcc_lt.e[i] != 0, clip = u.vcc_clip.e[i] != 0;
        uint16_t r = 0;
        switch (kind) {
        case ClipKind::High: {
            const bool sign = (si ^ ti) < 0;
            bool ne = false, vce = false;
            if (sign) {
                const int32_t sum = si + ti;
                clip = ti < 0;
                lt = sum <= 0;
                vce = sum == -1;
                ne = sum != 0 && sum != -1;
                r = lt ? static_cast<uint16_t>(-ti) : su;
            } else {
                const int32_t diff = si - ti;
                lt = ti < 0;
                clip = diff >= 0;
                ne = diff != 0;
                r = clip ? tu : su;
            }
            u.vco_carry.e[i] = sign ? 0xFFFF : 0;
            u.vco_ne.e[i] = ne ? 0xFFFF : 0;
            u.vce.e[i] = vce ? 0xFFFF : 0;
            break;
        }
        case ClipKind::Low: {
            const bool sign = u.vco_carry.e[i] != 0, ne = u.vco_ne.e[i] != 0;
            if (sign) {
                if (!ne) {
                    // The high halves summed to 0 (VCE clear) or -1 (VCE set): the 32-bit sum is
                    // at most 0 when the low halves sum to 0, or (VCE) to at most 0x10000.
                    const uint32_t sum = uint32_t{su} + tu;
                    const bool zero = (sum & 0xFFFF) == 0, carry = sum > 0xFFFF;
                    lt = u.vce.e[i] ? (zero || !carry) : (zero && !carry);
                }
                r = lt ? static_cast<uint16_t>(-ti) : su;
            } else {
                if (!ne) clip = su >= tu;
                r = clip ? tu : su;
            }
            break;
        }
        case ClipKind::Reverse: {
            const bool sign = (si ^ ti) < 0;
            if (sign) {
                clip = ti < 0;
                lt = si + ti + 1 <= 0;
                r = lt ? static_cast<uint16_t>(~tu) : su;
            } else {
                lt = ti < 0;
                clip = si - ti >= 0;
                r = clip ? tu : su;
            }
            break;
        }
        }
        u.vcc_lt.e[i] = lt ? 0xFFFF : 0;
        u.vcc_clip.e[i] = clip ? 0xFFFF : 0;
        u.acc_lo.e[i] = d.e[i] = r;
    }
    if (kind != ClipKind::High) u.vco_carry = u.vco_ne = u.vce = Lanes{};
    u.v[a.vd] = d;
}

inline void merge(VectorState& u, const VectorArgs& a, const Lanes& t) {
    const Lanes s = u.v[a.vs];
    Lanes d;
    for (unsigned i = 0; i < 8; ++i) u.acc_lo.e[i] = d.e[i] = u.vcc_lt.e[i] ? s.e[i] : t.e[i];
    u.vco_carry = u.vco_ne = Lanes{};
    u.v[a.vd] = d;
}

inline void logical(VectorState& u, LogicKind kind, const VectorArgs& a, const Lanes& t) {
    const Lanes s = u.v[a.vs];
    Lanes d;
    for (unsigned i = 0; i < 8; ++i) {
        const uint16_t x = s.e[i], y = t.e[i];
        uint16_t r = 0;
        switch (kind) {
        case LogicKind::And: r = x & y; break;
        case LogicKind::Nand: r = static_cast<uint16_t>(~(x & y)); break;
        case LogicKind::Or: r = x | y; break;
        case LogicKind::Nor: r = static_cast<uint16_t>(~(x | y)); break;
        case LogicKind::Xor: r = x ^ y; break;
        case LogicKind::Nxor: r = static_cast<uint16_t>(~(x ^ y)); break;
        }
        u.acc_lo.e[i] = d.e[i] = r;
    }
    u.v[a.vd] = d;
}

// The single-lane operations write lane vs & 7 ("de") of vd and load the whole selected vt into
// the accumulator's low lanes. The reciprocals take their input from lane e & 7 of vt; VMOV
// takes lane de of the selected vt.
inline void reciprocal_lane(VectorState& u, RecipPart part, bool square_root, unsigned vd, unsigned de, uint16_t in) {
    uint16_t out = 0;
    switch (part) {
    case RecipPart::High:
        u.div_in = in;
        u.div_dp = true;
        out = u.div_out;
        break;
    case RecipPart::Single:
    case RecipPart::Low: {
        const int32_t input = (part == RecipPart::Low && u.div_dp)
                                  ? static_cast<int32_t>((uint32_t{u.div_in} << 16) | in)
                                  : int32_t{static_cast<int16_t>(in)};
        const uint32_t result = rsp_reciprocal(input, square_root);
        u.div_out = static_cast<uint16_t>(result >> 16);
        u.div_dp = false;
        out = static_cast<uint16_t>(result);
        break;
    }
    }
    u.v[vd].e[de] = out;
}

inline void reciprocal(VectorState& u, RecipPart part, bool square_root, const VectorArgs& a, const Lanes& t) {
    const uint16_t in = u.v[a.vt].e[a.e & 7];
    u.acc_lo = t;
    reciprocal_lane(u, part, square_root, a.vd, a.vs & 7, in);
}

inline void move(VectorState& u, const VectorArgs& a, const Lanes& t) {
    const unsigned de = a.vs & 7;
    u.acc_lo = t;
    u.v[a.vd].e[de] = t.e[de];
}

inline void read_accumulator(VectorState& u, const VectorArgs& a) {
    switch (a.e) {
    case 8: u.v[a.vd] = u.acc_hi; break;
    case 9: u.v[a.vd] = u.acc_md; break;
    case 10: u.v[a.vd] = u.acc_lo; break;
    default: u.v[a.vd] = Lanes{}; break;
    }
}

// The unassigned function codes: the sum of the operands to the accumulator's low lanes, vd
// cleared.
inline void reserved(VectorState& u, const VectorArgs& a, const Lanes& t) {
    const Lanes s = u.v[a.vs];
    for (unsigned i = 0; i < 8; ++i) u.acc_lo.e[i] = static_cast<uint16_t>(s.e[i] + t.e[i]);
    u.v[a.vd] = Lanes{};
}

// One computational instruction by its function code.
template <unsigned F>
inline void execute(VectorState& u, const VectorArgs& a) {
    constexpr VectorOp row = kVectorOps[F];
    constexpr VectorFamily family = row.family;
    if constexpr (family == VectorFamily::Nop) {
        return;
    } else if constexpr (family == VectorFamily::AccumulateQ) {
        accumulate_q(u, a);
    } else if constexpr (family == VectorFamily::ReadAccumulator) {
        read_accumulator(u, a);
    } else {
        const Lanes t = select_elements(u.v[a.vt], a.e);
        if constexpr (family == VectorFamily::Multiply) multiply(u, row.mul, a, t);
        else if constexpr (family == VectorFamily::MultiplyQ) multiply_q(u, a, t);
        else if constexpr (family == VectorFamily::Round) round(u, row.alt, a, t);
        else if constexpr (family == VectorFamily::Add) add(u, static_cast<AddKind>(row.kind), a, t);
        else if constexpr (family == VectorFamily::Compare) compare(u, static_cast<CompareKind>(row.kind), a, t);
        else if constexpr (family == VectorFamily::Clip) clip(u, static_cast<ClipKind>(row.kind), a, t);
        else if constexpr (family == VectorFamily::Merge) merge(u, a, t);
        else if constexpr (family == VectorFamily::Logical) logical(u, static_cast<LogicKind>(row.kind), a, t);
        else if constexpr (family == VectorFamily::Reciprocal) reciprocal(u, static_cast<RecipPart>(row.kind), row.alt, a, t);
        else if constexpr (family == VectorFamily::Move) move(u, a, t);
        else reserved(u, a, t);
    }
}

}  // namespace portable

}  // namespace n64_rt::rsp
