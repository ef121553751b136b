/*
 * Runs one vector instruction on all eight lanes at once, with the function code and element form
 * fixed as template arguments. The kVectorOps row for the code picks the family in execute; its
 * handler loads the operands, applies the element selection, computes and writes the results back
 * to VectorState. State passes between instructions through the accumulator, the compare and carry
 * flags and the divide registers. Flag lanes must hold 0xFFFF or 0, because the handlers use them
 * directly as bit masks. Two byte-order helpers move whole registers to and from big-endian
 * memory.
 */
#pragma once
// The vector unit on the host's SIMD: SSE2, the x86-64 baseline, eight 16-bit lanes to a
// register as on the RSP. Each operation is instantiated per function and element form, so the
// element selection is a fixed shuffle. The rarely used operations (VMULQ, VMACQ, VRNDP/N, VSAR,
// the reserved codes) run their portable form. Where the host has no
// SSE2 (or another compiler target), kHaveSimd is false and everything runs the portable form.
// The tests run both and check them against each other.
#include <cstdint>
#include <cstring>

#include "n64_runtime/rsp/rsp_state.hpp"
#include "n64_runtime/rsp/rsp_vector_ops.hpp"

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
// MSVC does not define __SSE2__ for x64, so its architecture macros are tested as well; the code
// below checks only this one name.
#define KORVIX_RSP_SSE2 1
#endif

namespace n64_rt::rsp {

#ifdef KORVIX_RSP_SSE2
inline constexpr bool kHaveSimd = true;
#else
inline constexpr bool kHaveSimd = false;
#endif

namespace simd {

#ifdef KORVIX_RSP_SSE2

using V = __m128i;

// An aligned load: the lane array must sit on a 16-byte boundary or the access can fault. The same
// holds for st.
inline V ld(const Lanes& l) { return _mm_load_si128(reinterpret_cast<const __m128i*>(l.e)); }
inline void st(Lanes& l, V v) { _mm_store_si128(reinterpret_cast<__m128i*>(l.e), v); }
inline V zero() { return _mm_setzero_si128(); }
inline V ones() { return _mm_set1_epi16(-1); }
// Works bit by bit, so each mask lane must be all ones or all zeros; a mask of 1 would mix the two
// inputs.
inline V blend(V mask, V a, V b) { return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b)); }
inline V bswap16(V v) { return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)); }
// 1 in each lane where a + b (= sum) carried out of 16 bits.
inline V carry_bit(V a, V b, V sum) {
    // The top bit carries out when both inputs have it, or when one has it and the sum lost it.
    // For 0xFFFF + 1 = 0 the second term has its top bit set, giving 1.
    return _mm_srli_epi16(_mm_or_si128(_mm_and_si128(a, b), _mm_andnot_si128(sum, _mm_or_si128(a, b))), 15);
}
inline V lt_unsigned(V a, V b) {
    const V bias = _mm_set1_epi16(-32768);
    return _mm_cmplt_epi16(_mm_xor_si128(a, bias), _mm_xor_si128(b, bias));
}

// Has to give the same lanes as row E of kElementLane; E must be 0 to 15.
template <unsigned E>
inline V select(V v) {
    if constexpr (E < 2) {
        return v;
    } else if constexpr (E == 2) {
        return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
    } else if constexpr (E == 3) {
        return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
    } else if constexpr (E < 8) {
        constexpr int k = E - 4;
        // Each half repeats its own lane k: E = 6 gives k = 2, so lanes 2 and 6.
        return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(k, k, k, k)), _MM_SHUFFLE(k, k, k, k));
    } else if constexpr (E < 12) {
        constexpr int k = E - 8;
        // The first shuffle fills the low half with lane k, the second copies its lowest 32 bits
        // everywhere. E = 9 broadcasts lane 1.
        return _mm_shuffle_epi32(_mm_shufflelo_epi16(v, _MM_SHUFFLE(k, k, k, k)), 0x00);
    } else {
        constexpr int k = E - 12;
        // Lanes 4-7 are reached through the high half, so the top 32 bits are copied: E = 13 gives
        // k = 1, which is lane 5.
        return _mm_shuffle_epi32(_mm_shufflehi_epi16(v, _MM_SHUFFLE(k, k, k, k)), 0xFF);
    }
}

// Signed 16-bit lanes widened to 32 bits, low and high four.
inline V widen_lo(V v) { return _mm_unpacklo_epi16(v, _mm_srai_epi16(v, 15)); }
inline V widen_hi(V v) { return _mm_unpackhi_epi16(v, _mm_srai_epi16(v, 15)); }

template <Clamp C>
inline V read_out(V hi, V md, V lo) {
    if constexpr (C == Clamp::SignedMid) {
        // Interleaving md below hi rebuilds bits 47-16 as 32-bit integers, and the saturating pack
        // does the signed clamp.
        return _mm_packs_epi32(_mm_unpacklo_epi16(md, hi), _mm_unpackhi_epi16(md, hi));
    } else if constexpr (C == Clamp::UnsignedMid) {
        const V r = _mm_packs_epi32(_mm_unpacklo_epi16(md, hi), _mm_unpackhi_epi16(md, hi));
        // The pack stops at 0x7FFF, so lanes above that are found separately: hi positive, or hi
        // zero with bit 15 of md set. A middle value of 0x8000 thus reads as 0xFFFF, while
        // negative lanes are masked to 0.
        const V over = _mm_or_si128(_mm_cmpgt_epi16(hi, zero()),
                                    _mm_and_si128(_mm_cmpeq_epi16(hi, zero()), _mm_srai_epi16(md, 15)));
        return _mm_or_si128(_mm_andnot_si128(_mm_srai_epi16(r, 15), r), over);
    } else {
        // The value fits in 16 signed bits exactly when hi is the sign extension of md. Otherwise
        // the sign of hi picks 0 or 0xFFFF.
        const V fits = _mm_cmpeq_epi16(hi, _mm_srai_epi16(md, 15));
        const V saturated = _mm_xor_si128(_mm_srai_epi16(hi, 15), ones());
        return blend(fits, lo, saturated);
    }
}

template <unsigned F, unsigned E>
inline void multiply(VectorState& u, const VectorArgs& a) {
    constexpr MultiplyForm m = kVectorOps[F].mul;
    const V s = ld(u.v[a.vs]), t = select<E>(ld(u.v[a.vt]));
    // The low half of a product is the same for signed and unsigned operands; only the high half
    // depends on the form.
    const V plo = _mm_mullo_epi16(s, t);
    V phi;
    if constexpr (m.s == Operand::Signed && m.t == Operand::Signed) {
        phi = _mm_mulhi_epi16(s, t);
    } else if constexpr (m.s == Operand::Unsigned && m.t == Operand::Unsigned) {
        phi = _mm_mulhi_epu16(s, t);
    } else if constexpr (m.s == Operand::Signed) {
        // There is no mixed-sign high multiply. Read as unsigned, a negative s is 65536 too large,
        // which adds t to the high half, so t is taken off again. With s = 0xFFFF (-1) and t = 2
        // the high half is 1 - 2 = 0xFFFF, and with the low half 0xFFFE that is -2.
        phi = _mm_sub_epi16(_mm_mulhi_epu16(s, t), _mm_and_si128(t, _mm_srai_epi16(s, 15)));
    } else {
        phi = _mm_sub_epi16(_mm_mulhi_epu16(s, t), _mm_and_si128(s, _mm_srai_epi16(t, 15)));
    }
    constexpr bool unsigned_product = m.s == Operand::Unsigned && m.t == Operand::Unsigned;
    const V psign = unsigned_product ? zero() : _mm_srai_epi16(phi, 15);
    V p0, p1, p2;  // the product placed in the 48 accumulator bits: low, mid, high words
    if constexpr (m.shift == ProductShift::None) {
        p0 = plo, p1 = phi, p2 = psign;
    } else if constexpr (m.shift == ProductShift::Double) {
        p0 = _mm_slli_epi16(plo, 1);
        p1 = _mm_or_si128(_mm_slli_epi16(phi, 1), _mm_srli_epi16(plo, 15));
        // The sign is taken before doubling. -32768 * -32768 doubles to 0x80000000, which must
        // stay positive in 48 bits, so p2 is 0 there and not 0xFFFF.
        p2 = psign;
    } else if constexpr (m.shift == ProductShift::Up16) {
        p0 = zero(), p1 = plo, p2 = phi;
    } else {
        // The zero upper words are right only for an unsigned product; the table uses Down16 with
        // two unsigned operands only.
        p0 = phi, p1 = zero(), p2 = zero();
    }
    if constexpr (m.round) {
        // Adding 0x8000 flips bit 15 and carries exactly when it was set. The carry goes on into
        // p2 only if p1 wrapped to 0: 0xFFFF:0xFFFF:0x8000 becomes 0:0:0.
        const V c0 = _mm_srli_epi16(p0, 15);
        p0 = _mm_xor_si128(p0, _mm_set1_epi16(-32768));
        p1 = _mm_add_epi16(p1, c0);
        p2 = _mm_add_epi16(p2, _mm_and_si128(_mm_cmpeq_epi16(p1, zero()), c0));
    }
    V hi, md, lo;
    if constexpr (m.accumulate) {
        const V alo = ld(u.acc_lo), amd = ld(u.acc_md), ahi = ld(u.acc_hi);
        lo = _mm_add_epi16(alo, p0);
        // A 48-bit addition in three words, with the carries passed upward by hand; a carry out of
        // hi is dropped, so the accumulator wraps.
        const V c0 = carry_bit(alo, p0, lo);
        const V m1 = _mm_add_epi16(amd, p1);
        const V c1 = carry_bit(amd, p1, m1);
        md = _mm_add_epi16(m1, c0);
        const V c1b = _mm_and_si128(_mm_cmpeq_epi16(md, zero()), c0);
        // c1 and c1b are never both 1: if amd + p1 carried, m1 is at most 0xFFFE and adding c0
        // cannot wrap it.
        hi = _mm_add_epi16(_mm_add_epi16(ahi, p2), _mm_add_epi16(c1, c1b));
    } else {
        lo = p0, md = p1, hi = p2;
    }
    st(u.acc_lo, lo);
    st(u.acc_md, md);
    st(u.acc_hi, hi);
    // The register is written last, from operands already loaded, so vd may be the same register
    // as vs or vt.
    st(u.v[a.vd], read_out<m.clamp>(hi, md, lo));
}

template <unsigned F, unsigned E>
inline void add(VectorState& u, const VectorArgs& a) {
    constexpr auto kind = static_cast<AddKind>(kVectorOps[F].kind);
    const V s = ld(u.v[a.vs]), t = select<E>(ld(u.v[a.vt]));
    if constexpr (kind == AddKind::Add || kind == AddKind::Sub) {
        // Three operands: widened to 32 bits so that the clamp sees the exact sum.
        const V c = _mm_srli_epi16(ld(u.vco_carry), 15);
        V lo, hi, wrapped;
        if constexpr (kind == AddKind::Add) {
            // Chained 16-bit saturating adds would clamp too early: -32768 - 1 + 1 would end at
            // -32767 instead of -32768.
            lo = _mm_add_epi32(_mm_add_epi32(widen_lo(s), widen_lo(t)), _mm_unpacklo_epi16(c, zero()));
            hi = _mm_add_epi32(_mm_add_epi32(widen_hi(s), widen_hi(t)), _mm_unpackhi_epi16(c, zero()));
            wrapped = _mm_add_epi16(_mm_add_epi16(s, t), c);
        } else {
            lo = _mm_sub_epi32(_mm_sub_epi32(widen_lo(s), widen_lo(t)), _mm_unpacklo_epi16(c, zero()));
            hi = _mm_sub_epi32(_mm_sub_epi32(widen_hi(s), widen_hi(t)), _mm_unpackhi_epi16(c, zero()));
            wrapped = _mm_sub_epi16(_mm_sub_epi16(s, t), c);
        }
        // The accumulator keeps the wrapped sum while vd gets the clamped one: 0x7FFF + 1 leaves
        // 0x8000 in acc_lo and 0x7FFF in vd.
        st(u.acc_lo, wrapped);
        st(u.v[a.vd], _mm_packs_epi32(lo, hi));
        st(u.vco_carry, zero());
        st(u.vco_ne, zero());
    } else if constexpr (kind == AddKind::Abs) {
        const V neg = _mm_cmplt_epi16(s, zero());
        const V pos = _mm_cmpgt_epi16(s, zero());
        const V negated = _mm_sub_epi16(zero(), t);
        // Lanes where s is 0 match neither mask and become 0. Negating -32768 wraps to 0x8000
        // here, while the saturating subtraction below gives vd 0x7FFF.
        st(u.acc_lo, _mm_or_si128(_mm_and_si128(neg, negated), _mm_and_si128(pos, t)));
        st(u.v[a.vd], _mm_or_si128(_mm_and_si128(neg, _mm_subs_epi16(zero(), t)), _mm_and_si128(pos, t)));
    } else if constexpr (kind == AddKind::AddCarry) {
        const V sum = _mm_add_epi16(s, t);
        // Subtracting the carry bit from 0 turns 1 into the mask 0xFFFF.
        st(u.vco_carry, _mm_sub_epi16(zero(), carry_bit(s, t, sum)));
        st(u.vco_ne, zero());
        st(u.acc_lo, sum);
        st(u.v[a.vd], sum);
    } else {
        const V diff = _mm_sub_epi16(s, t);
        // The borrow is an unsigned comparison of the original operands, since the wrapped
        // difference no longer shows it.
        st(u.vco_carry, lt_unsigned(s, t));
        st(u.vco_ne, _mm_xor_si128(_mm_cmpeq_epi16(s, t), ones()));
        st(u.acc_lo, diff);
        st(u.v[a.vd], diff);
    }
}

template <unsigned F, unsigned E>
inline void compare(VectorState& u, const VectorArgs& a) {
    constexpr auto kind = static_cast<CompareKind>(kVectorOps[F].kind);
    const V s = ld(u.v[a.vs]), t = select<E>(ld(u.v[a.vt]));
    const V eq = _mm_cmpeq_epi16(s, t), ne = ld(u.vco_ne);
    V c;
    if constexpr (kind == CompareKind::Lt) {
        // Equal lanes are decided by the flags of an earlier VSUBC on the low halves. For
        // 0x00010002 against 0x00010003 the low halves borrow and differ, so the equal high halves
        // still count as less.
        c = _mm_or_si128(_mm_cmplt_epi16(s, t), _mm_and_si128(eq, _mm_and_si128(ld(u.vco_carry), ne)));
    } else if constexpr (kind == CompareKind::Eq) {
        c = _mm_andnot_si128(ne, eq);
    } else if constexpr (kind == CompareKind::Ne) {
        c = _mm_or_si128(_mm_xor_si128(eq, ones()), ne);
    } else {
        c = _mm_or_si128(_mm_cmpgt_epi16(s, t), _mm_andnot_si128(_mm_and_si128(ld(u.vco_carry), ne), eq));
    }
    const V r = blend(c, s, t);
    // The flags are cleared only after c has been computed from them.
    st(u.vcc_lt, c);
    st(u.vcc_clip, zero());
    st(u.vco_carry, zero());
    st(u.vco_ne, zero());
    st(u.acc_lo, r);
    st(u.v[a.vd], r);
}

template <unsigned F, unsigned E>
inline void clip(VectorState& u, const VectorArgs& a) {
    constexpr auto kind = static_cast<ClipKind>(kVectorOps[F].kind);
    const V s = ld(u.v[a.vs]), t = select<E>(ld(u.v[a.vt]));
    V lt, clip, r;
    if constexpr (kind == ClipKind::High) {
        // Operands of different signs never overflow a sum, of the same sign never a difference.
        const V sign = _mm_cmplt_epi16(_mm_xor_si128(s, t), zero());
        const V tneg = _mm_cmplt_epi16(t, zero());
        const V sum = _mm_add_epi16(s, t), diff = _mm_sub_epi16(s, t);
        const V sum_zero = _mm_cmpeq_epi16(sum, zero()), sum_minus1 = _mm_cmpeq_epi16(sum, ones());
        // Zero counts as less here, so a sum of 0 also selects -t. With s = -10 and t = 5 the sum
        // is -5 and the result is the lower bound, -5.
        const V lt_s = _mm_xor_si128(_mm_cmpgt_epi16(sum, zero()), ones());
        const V clip_n = _mm_xor_si128(_mm_cmplt_epi16(diff, zero()), ones());
        lt = blend(sign, lt_s, tneg);
        clip = blend(sign, tneg, clip_n);
        const V ne_s = _mm_xor_si128(_mm_or_si128(sum_zero, sum_minus1), ones());
        const V ne_n = _mm_xor_si128(_mm_cmpeq_epi16(diff, zero()), ones());
        r = blend(sign, blend(lt, _mm_sub_epi16(zero(), t), s), blend(clip, t, s));
        // The three flags written here are the input of a following VCL, which finishes a 32-bit
        // clip on the low halves.
        st(u.vco_carry, sign);
        st(u.vco_ne, blend(sign, ne_s, ne_n));
        st(u.vce, _mm_and_si128(sign, sum_minus1));
    } else if constexpr (kind == ClipKind::Low) {
        const V sign = ld(u.vco_carry), ne = ld(u.vco_ne), vce = ld(u.vce);
        const V sum = _mm_add_epi16(s, t);
        const V carry = _mm_sub_epi16(zero(), carry_bit(s, t, sum));
        const V z = _mm_cmpeq_epi16(sum, zero());
        // With VCE set, 0x8000 + 0x8000 = 0x10000 cancels the high sum of -1, so the total is 0
        // and lt holds. Without VCE the same carry makes the total positive, and only 0 + 0
        // qualifies.
        const V lt_calc = blend(vce, _mm_or_si128(z, _mm_xor_si128(carry, ones())), _mm_andnot_si128(carry, z));
        const V clip_calc = _mm_xor_si128(lt_unsigned(s, t), ones());
        // Lanes with ne set were already decided by the high halves and keep their old flag.
        // Otherwise lt is recomputed only where the signs differed, and clip only where they
        // agreed.
        lt = blend(_mm_andnot_si128(ne, sign), lt_calc, ld(u.vcc_lt));
        clip = blend(_mm_andnot_si128(_mm_or_si128(ne, sign), ones()), clip_calc, ld(u.vcc_clip));
        r = blend(sign, blend(lt, _mm_sub_epi16(zero(), t), s), blend(clip, t, s));
        st(u.vco_carry, zero());
        st(u.vco_ne, zero());
        st(u.vce, zero());
    } else {
        const V sign = _mm_cmplt_epi16(_mm_xor_si128(s, t), zero());
        const V tneg = _mm_cmplt_epi16(t, zero());
        const V sum = _mm_add_epi16(s, t), diff = _mm_sub_epi16(s, t);
        // The test s + t + 1 <= 0 is the same as s + t < 0, and the sum cannot overflow because
        // the signs differ.
        lt = blend(sign, _mm_cmplt_epi16(sum, zero()), tneg);
        clip = blend(sign, tneg, _mm_xor_si128(_mm_cmplt_epi16(diff, zero()), ones()));
        // The lower bound is the one's complement of t, not its negation: s = -10 with t = 5 gives
        // -6.
        r = blend(sign, blend(lt, _mm_xor_si128(t, ones()), s), blend(clip, t, s));
        st(u.vco_carry, zero());
        st(u.vco_ne, zero());
        st(u.vce, zero());
    }
    st(u.vcc_lt, lt);
    st(u.vcc_clip, clip);
    st(u.acc_lo, r);
    st(u.v[a.vd], r);
}

template <unsigned F, unsigned E>
inline void logical(VectorState& u, const VectorArgs& a) {
    constexpr auto kind = static_cast<LogicKind>(kVectorOps[F].kind);
    const V s = ld(u.v[a.vs]), t = select<E>(ld(u.v[a.vt]));
    V r;
    if constexpr (kind == LogicKind::And || kind == LogicKind::Nand) r = _mm_and_si128(s, t);
    else if constexpr (kind == LogicKind::Or || kind == LogicKind::Nor) r = _mm_or_si128(s, t);
    else r = _mm_xor_si128(s, t);
    if constexpr (kind == LogicKind::Nand || kind == LogicKind::Nor || kind == LogicKind::Nxor) r = _mm_xor_si128(r, ones());
    st(u.acc_lo, r);
    st(u.v[a.vd], r);
}

template <unsigned F, unsigned E>
inline void merge(VectorState& u, const VectorArgs& a) {
    const V s = ld(u.v[a.vs]), t = select<E>(ld(u.v[a.vt]));
    // Reads the lt flags left by a compare or clip and leaves them in place, so several merges can
    // share one comparison.
    const V r = blend(ld(u.vcc_lt), s, t);
    st(u.vco_carry, zero());
    st(u.vco_ne, zero());
    st(u.acc_lo, r);
    st(u.v[a.vd], r);
}

// The families with a SIMD form; the others run their portable one (with the element form at run
// time: one handler for all sixteen).
template <unsigned F>
inline constexpr bool kSimdForm = [] {
    // Must agree with the branches of execute below: a family listed here needs its own handler
    // there.
    switch (kVectorOps[F].family) {
    case VectorFamily::Multiply:
    case VectorFamily::Add:
    case VectorFamily::Compare:
    case VectorFamily::Clip:
    case VectorFamily::Logical:
    case VectorFamily::Merge:
    case VectorFamily::Reciprocal:
    case VectorFamily::Move: return true;
    default: return false;
    }
}();

// The single-lane operations: the selection into the accumulator's low lanes as a shuffle.
template <unsigned F, unsigned E>
inline void single_lane(VectorState& u, const VectorArgs& a) {
    constexpr VectorOp row = kVectorOps[F];
    const unsigned de = a.vs & 7;
    // The input comes from the unselected vt, so only the low three bits of E matter, as in the
    // portable form.
    const uint16_t in = u.v[a.vt].e[E & 7];
    st(u.acc_lo, select<E>(ld(u.v[a.vt])));
    if constexpr (row.family == VectorFamily::Move) {
        // Takes the lane from the selected copy, so it is correct even when vd and vt are the same
        // register. With vs = 3 and E = 9, lane 3 of vd receives lane 1 of vt.
        u.v[a.vd].e[de] = u.acc_lo.e[de];
    } else {
        portable::reciprocal_lane(u, static_cast<RecipPart>(row.kind), row.alt, a.vd, de, in);
    }
}

// The caller must pass E equal to a.e: the SIMD handlers use E, while the portable fallback reads
// a.e, which for VSAR chooses the accumulator word.
template <unsigned F, unsigned E>
inline void execute(VectorState& u, const VectorArgs& a) {
    constexpr VectorFamily family = kVectorOps[F].family;
    if constexpr (family == VectorFamily::Multiply) multiply<F, E>(u, a);
    else if constexpr (family == VectorFamily::Add) add<F, E>(u, a);
    else if constexpr (family == VectorFamily::Compare) compare<F, E>(u, a);
    else if constexpr (family == VectorFamily::Clip) clip<F, E>(u, a);
    else if constexpr (family == VectorFamily::Logical) logical<F, E>(u, a);
    else if constexpr (family == VectorFamily::Merge) merge<F, E>(u, a);
    else if constexpr (family == VectorFamily::Reciprocal || family == VectorFamily::Move) single_lane<F, E>(u, a);
    else portable::execute<F>(u, a);
}

inline void load_quad(Lanes& v, const uint8_t* p) {
    // Memory holds each lane high byte first, so the bytes 0x12 0x34 load as 0x3412 and are
    // swapped to 0x1234. p needs no alignment but must have 16 readable bytes.
    st(v, bswap16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}
inline void store_quad(const Lanes& v, uint8_t* p) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), bswap16(ld(v)));
}

#else

template <unsigned F>
inline constexpr bool kSimdForm = false;

// E has no effect here; the portable code selects the elements from a.e at run time.
template <unsigned F, unsigned E>
inline void execute(VectorState& u, const VectorArgs& a) {
    portable::execute<F>(u, a);
}
inline void load_quad(Lanes& v, const uint8_t* p) {
    // Builds each lane from its bytes by value, so the result does not depend on the host's byte
    // order.
    for (unsigned i = 0; i < 8; ++i) v.e[i] = static_cast<uint16_t>((p[2 * i] << 8) | p[2 * i + 1]);
}
inline void store_quad(const Lanes& v, uint8_t* p) {
    for (unsigned i = 0; i < 8; ++i) {
        p[2 * i] = static_cast<uint8_t>(v.e[i] >> 8);
        p[2 * i + 1] = static_cast<uint8_t>(v.e[i]);
    }
}

#endif

}  // namespace simd

}  // namespace n64_rt::rsp
