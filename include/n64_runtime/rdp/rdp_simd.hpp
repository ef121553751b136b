/*
 * Wraps one 128-bit register in a value type V and offers free functions on it, written once over
 * intrinsics and once over scalar loops, with the preprocessor choosing one set. V does not record
 * its lane width: the digits in a function's name decide how the bits are read, so one value can
 * pass between 16-bit and 32-bit steps. Comparisons yield lanes of all ones or all zeros, which
 * the bitwise functions and select turn into branch-free choices and lane_bits turns into an
 * ordinary integer. The helpers after the #endif are built on either set. A change to one set
 * needs the same lane results from the other, within the ranges stated.
 */
#pragma once
// Vectors for the span pipeline: eight 16-bit lanes, or four 32-bit ones, in one register. SSE2
// (the x86-64 baseline) where the compiler targets it, else plain loops computing the same; a
// build defining KORVIX_RDP_PORTABLE takes the loops on any host (the tests build it so).
// Only what the span pipeline needs, named after what it computes.
#include <cstdint>
#include <cstring>

#if (defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)) && !defined(KORVIX_RDP_PORTABLE)
#include <emmintrin.h>
#define KORVIX_RDP_SSE2 1
#endif

namespace n64_rt::rdp::simd {

#ifdef KORVIX_RDP_SSE2
inline constexpr bool kHaveSse2 = true;

struct V {
    __m128i x;
};

// The portable load accepts any address, so a misaligned pointer would show only in an SSE2 build.
// Buffers passed here and to store need alignas(16).
inline V load(const void* p) { return {_mm_load_si128(static_cast<const __m128i*>(p))}; }  // 16-byte aligned
inline V loadu(const void* p) { return {_mm_loadu_si128(static_cast<const __m128i*>(p))}; }
inline void store(void* p, V v) { _mm_store_si128(static_cast<__m128i*>(p), v.x); }
inline V set16(int v) { return {_mm_set1_epi16(static_cast<int16_t>(v))}; }
inline V set32(int32_t v) { return {_mm_set1_epi32(v)}; }
inline V zero() { return {_mm_setzero_si128()}; }

inline V add16(V a, V b) { return {_mm_add_epi16(a.x, b.x)}; }
inline V sub16(V a, V b) { return {_mm_sub_epi16(a.x, b.x)}; }
// 10 - (-32768) stays at 32767 here, where sub16 wraps to -32758. axis_lanes needs the true sign
// and order of the difference to decide its clamping.
inline V subs16(V a, V b) { return {_mm_subs_epi16(a.x, b.x)}; }  // saturating
inline V mullo16(V a, V b) { return {_mm_mullo_epi16(a.x, b.x)}; }
// The signed upper half of the product whose lower half mullo16 gives. combine_lanes joins the
// two: 300 * 250 = 0x124F8 has hi 1 and lo 0x24F8, so bits 8 up are 0x124, and bit 7 rounds that
// to 293.
inline V mulhi16(V a, V b) { return {_mm_mulhi_epi16(a.x, b.x)}; }
inline V min16(V a, V b) { return {_mm_min_epi16(a.x, b.x)}; }
inline V max16(V a, V b) { return {_mm_max_epi16(a.x, b.x)}; }
inline V eq16(V a, V b) { return {_mm_cmpeq_epi16(a.x, b.x)}; }
inline V gt16(V a, V b) { return {_mm_cmpgt_epi16(a.x, b.x)}; }
inline V lt16(V a, V b) { return {_mm_cmplt_epi16(a.x, b.x)}; }
template <int N>
inline V shl16(V a) {
    return {_mm_slli_epi16(a.x, N)};
}
// Zeros enter from the top, whatever the sign: 0xFFE0 shifted by 5 gives 0x07FF, where sar16 gives
// -1. Use it for raw bit fields, and sar16 for signed values.
template <int N>
inline V shr16(V a) {
    return {_mm_srli_epi16(a.x, N)};
}
template <int N>
inline V sar16(V a) {
    return {_mm_srai_epi16(a.x, N)};
}

inline V add32(V a, V b) { return {_mm_add_epi32(a.x, b.x)}; }
inline V sub32(V a, V b) { return {_mm_sub_epi32(a.x, b.x)}; }
inline V gt32(V a, V b) { return {_mm_cmpgt_epi32(a.x, b.x)}; }
inline V eq32(V a, V b) { return {_mm_cmpeq_epi32(a.x, b.x)}; }
template <int N>
inline V shl32(V a) {
    return {_mm_slli_epi32(a.x, N)};
}
template <int N>
inline V sar32(V a) {
    return {_mm_srai_epi32(a.x, N)};
}
template <int N>
inline V shr32(V a) {
    return {_mm_srli_epi32(a.x, N)};
}
// A run-time count, the same for all four lanes. Counts above 31 give zero here and copies of the
// sign bit in sar32; the portable forms test for them because such a shift is undefined in C++.
inline V shl32(V a, unsigned n) { return {_mm_sll_epi32(a.x, _mm_cvtsi32_si128(static_cast<int>(n)))}; }
inline V sar32(V a, unsigned n) { return {_mm_sra_epi32(a.x, _mm_cvtsi32_si128(static_cast<int>(n)))}; }
// Four 32-bit lanes each of a and b to eight 16-bit ones, saturating.
inline V pack32(V a, V b) { return {_mm_packs_epi32(a.x, b.x)}; }
// 16-bit lanes 0-3 (lo) or 4-7 (hi) of a and b interleaved, a first.
inline V zip_lo16(V a, V b) { return {_mm_unpacklo_epi16(a.x, b.x)}; }
// Zipping a value with zero() widens its lanes unsigned to 32 bits; zipping a mask with itself
// widens the mask, since 0xFFFF beside 0xFFFF is a full 32-bit lane of ones.
inline V zip_hi16(V a, V b) { return {_mm_unpackhi_epi16(a.x, b.x)}; }
inline V zip_lo32(V a, V b) { return {_mm_unpacklo_epi32(a.x, b.x)}; }
inline V zip_hi32(V a, V b) { return {_mm_unpackhi_epi32(a.x, b.x)}; }
inline V zip_lo64(V a, V b) { return {_mm_unpacklo_epi64(a.x, b.x)}; }
inline V zip_hi64(V a, V b) { return {_mm_unpackhi_epi64(a.x, b.x)}; }
// The quotient of non-negative 32-bit lanes below 2^24, truncated, through single floats.
inline V div32(V a, V b) {
    // The conversion truncates, so 7 / 2 gives 3. No lane of b may be zero: blend_lanes puts 1 in
    // place of a zero denominator and then discards that lane's quotient.
    return {_mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(a.x), _mm_cvtepi32_ps(b.x)))};
}
// 2^k in each 32-bit lane (k 0..30), as the exponent of a single float.
inline V pow2_32(V k) {
    // Adding the exponent bias 127 and shifting to bit 23 builds the float 2^k directly: k = 3
    // gives 130 << 23, which is 8.0f, and converts to 8. SSE2 has no shift with a separate count
    // for each lane, hence this route.
    return {_mm_cvttps_epi32(_mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(k.x, _mm_set1_epi32(127)), 23)))};
}
// The product of 32-bit lanes whose products lie below 2^24 (exact in single floats).
inline V mul32_small(V a, V b) {
    // z_compress4 comes close to the limit: 0x3FFFF * 64 = 16777152, just under 2^24 = 16777216.
    return {_mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(a.x), _mm_cvtepi32_ps(b.x)))};
}

// The low 32 bits of the products of 32-bit lanes.
inline V mul32(V a, V b) {
    // This multiply reads only lanes 0 and 2 and gives 64-bit products, so lanes 1 and 3 are
    // shifted down for a second one. The low halves are then put back in lane order. Unsigned
    // products serve signed lanes too, as the low 32 bits are the same: -1 * 3 ends in 0xFFFFFFFD,
    // which is -3.
    const __m128i even = _mm_mul_epu32(a.x, b.x);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a.x, 32), _mm_srli_epi64(b.x, 32));
    return {_mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)), _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)))};
}
// 32-bit lanes swapped in pairs (1 0 3 2), and the halves swapped (2 3 0 1); lane 0's value.
inline V swap_pairs32(V a) { return {_mm_shuffle_epi32(a.x, _MM_SHUFFLE(2, 3, 0, 1))}; }
// _MM_SHUFFLE names the source of lane 3 first and of lane 0 last, the reverse of the lane order
// written above.
inline V swap_halves(V a) { return {_mm_shuffle_epi32(a.x, _MM_SHUFFLE(1, 0, 3, 2))}; }
inline int32_t lane0_32(V a) { return _mm_cvtsi128_si32(a.x); }

inline V bit_and(V a, V b) { return {_mm_and_si128(a.x, b.x)}; }
inline V bit_or(V a, V b) { return {_mm_or_si128(a.x, b.x)}; }
inline V bit_xor(V a, V b) { return {_mm_xor_si128(a.x, b.x)}; }
inline V and_not(V a, V b) { return {_mm_andnot_si128(a.x, b.x)}; }  // ~a & b
// The choice is made bit by bit, so it suits either lane width, but a mask lane that is only
// partly set would mix bits of a and b.
inline V select(V mask, V a, V b) { return bit_or(bit_and(mask, a), and_not(mask, b)); }

// Bit i set where 16-bit lane i of a mask (lanes all ones or all zeros) is set.
inline unsigned lane_bits(V mask) {
    // Saturation turns a lane of -1 into a byte of 0xFF, and the zeros packed above leave bits 8
    // to 15 clear. Lanes 0 and 3 set give 0x09.
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(mask.x, _mm_setzero_si128()))) & 0xFF;
}
// Lane i from the host-order halfword at base + offset[i] (gather16), or the byte (gather8).
template <class Offset>
inline V gather16(const uint8_t* base, const Offset (&offset)[8]) {
    // All eight offsets are read, even for lanes the caller later ignores, so each must point at
    // readable bytes. SpanPipeline::flush gives its empty lanes the first pixel's address for this
    // reason. The memcpy allows odd addresses.
    const auto at = [&](int i) {
        uint16_t x;
        std::memcpy(&x, base + offset[i], 2);
        return static_cast<int>(x);
    };
    __m128i v = _mm_cvtsi32_si128(at(0));
    v = _mm_insert_epi16(v, at(1), 1);
    v = _mm_insert_epi16(v, at(2), 2);
    v = _mm_insert_epi16(v, at(3), 3);
    v = _mm_insert_epi16(v, at(4), 4);
    v = _mm_insert_epi16(v, at(5), 5);
    v = _mm_insert_epi16(v, at(6), 6);
    v = _mm_insert_epi16(v, at(7), 7);
    return {v};
}
template <class Offset>
inline V gather8(const uint8_t* base, const Offset (&offset)[8]) {
    __m128i v = _mm_cvtsi32_si128(base[offset[0]]);
    v = _mm_insert_epi16(v, base[offset[1]], 1);
    v = _mm_insert_epi16(v, base[offset[2]], 2);
    v = _mm_insert_epi16(v, base[offset[3]], 3);
    v = _mm_insert_epi16(v, base[offset[4]], 4);
    v = _mm_insert_epi16(v, base[offset[5]], 5);
    v = _mm_insert_epi16(v, base[offset[6]], 6);
    v = _mm_insert_epi16(v, base[offset[7]], 7);
    return {v};
}

// Eight values into the 16-bit lanes (their low 16 bits).
inline V from_lanes(const int32_t (&v)[8]) {
    // _mm_set_epi16 takes the highest lane first, so v[0] comes last to land in lane 0.
    return {_mm_set_epi16(static_cast<int16_t>(v[7]), static_cast<int16_t>(v[6]), static_cast<int16_t>(v[5]),
                          static_cast<int16_t>(v[4]), static_cast<int16_t>(v[3]), static_cast<int16_t>(v[2]),
                          static_cast<int16_t>(v[1]), static_cast<int16_t>(v[0]))};
}

#else
inline constexpr bool kHaveSse2 = false;

// Raw bytes with no lane type. H and W below are the 16-bit and 32-bit views, copied in and out
// with memcpy so that no aliasing rule is broken.
struct V {
    alignas(16) uint8_t b[16];
};

struct H {
    int16_t v[8];
};
struct W {
    int32_t v[4];
};
inline H h(V a) {
    H r;
    std::memcpy(r.v, a.b, 16);
    return r;
}
inline W w(V a) {
    W r;
    std::memcpy(r.v, a.b, 16);
    return r;
}
inline V of(const H& x) {
    V r;
    std::memcpy(r.b, x.v, 16);
    return r;
}
inline V of(const W& x) {
    V r;
    std::memcpy(r.b, x.v, 16);
    return r;
}
// Lanes reach f sign-extended to 32 bits, and the low 16 bits of its result are kept. That gives
// wrapping arithmetic, and makes a comparison's -1 a lane of ones. One-operand functions pass a
// twice and ignore the second value.
template <class F>
inline V map16(V a, V b, F f) {
    const H x = h(a), y = h(b);
    H r;
    for (int i = 0; i < 8; ++i) r.v[i] = static_cast<int16_t>(f(int32_t{x.v[i]}, int32_t{y.v[i]}));
    return of(r);
}
// Here f has no spare bits, so sums, differences and products go through uint32_t: they wrap as
// the register does, where signed overflow would be undefined.
template <class F>
inline V map32(V a, V b, F f) {
    const W x = w(a), y = w(b);
    W r;
    for (int i = 0; i < 4; ++i) r.v[i] = static_cast<int32_t>(f(x.v[i], y.v[i]));
    return of(r);
}
inline int16_t sat16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

inline V load(const void* p) {
    V r;
    std::memcpy(r.b, p, 16);
    return r;
}
inline V loadu(const void* p) { return load(p); }
inline void store(void* p, V v) { std::memcpy(p, v.b, 16); }
inline V set16(int v) {
    H r;
    for (auto& x : r.v) x = static_cast<int16_t>(v);
    return of(r);
}
inline V set32(int32_t v) {
    W r;
    for (auto& x : r.v) x = v;
    return of(r);
}
inline V zero() { return set32(0); }

inline V add16(V a, V b) { return map16(a, b, [](int32_t x, int32_t y) { return x + y; }); }
inline V sub16(V a, V b) { return map16(a, b, [](int32_t x, int32_t y) { return x - y; }); }
inline V subs16(V a, V b) { return map16(a, b, [](int32_t x, int32_t y) { return sat16(x - y); }); }
inline V mullo16(V a, V b) { return map16(a, b, [](int32_t x, int32_t y) { return x * y; }); }
inline V mulhi16(V a, V b) { return map16(a, b, [](int32_t x, int32_t y) { return (x * y) >> 16; }); }
inline V min16(V a, V b) { return map16(a, b, [](int32_t x, int32_t y) { return x < y ? x : y; }); }
inline V max16(V a, V b) { return map16(a, b, [](int32_t x, int32_t y) { return x > y ? x : y; }); }
inline V eq16(V a, V b) { return map16(a, b, [](int32_t x, int32_t y) { return x == y ? -1 : 0; }); }
inline V gt16(V a, V b) { return map16(a, b, [](int32_t x, int32_t y) { return x > y ? -1 : 0; }); }
inline V lt16(V a, V b) { return map16(a, b, [](int32_t x, int32_t y) { return x < y ? -1 : 0; }); }
template <int N>
inline V shl16(V a) {
    return map16(a, a, [](int32_t x, int32_t) { return static_cast<int32_t>(static_cast<uint32_t>(x) << N); });
}
template <int N>
inline V shr16(V a) {
    // The cast drops the sign extension made by map16. Without it 0x8000 >> 15 would give 0xFFFF
    // instead of 1.
    return map16(a, a, [](int32_t x, int32_t) { return static_cast<int32_t>(static_cast<uint16_t>(x) >> N); });
}
template <int N>
inline V sar16(V a) {
    return map16(a, a, [](int32_t x, int32_t) { return x >> N; });
}

inline V add32(V a, V b) {
    return map32(a, b, [](int32_t x, int32_t y) { return static_cast<uint32_t>(x) + static_cast<uint32_t>(y); });
}
inline V sub32(V a, V b) {
    return map32(a, b, [](int32_t x, int32_t y) { return static_cast<uint32_t>(x) - static_cast<uint32_t>(y); });
}
inline V gt32(V a, V b) { return map32(a, b, [](int32_t x, int32_t y) { return x > y ? -1 : 0; }); }
inline V eq32(V a, V b) { return map32(a, b, [](int32_t x, int32_t y) { return x == y ? -1 : 0; }); }
inline V shl32(V a, unsigned n) {
    return map32(a, a, [n](int32_t x, int32_t) { return n > 31 ? 0u : static_cast<uint32_t>(x) << n; });
}
inline V sar32(V a, unsigned n) {
    return map32(a, a, [n](int32_t x, int32_t) { return x >> (n > 31 ? 31 : n); });
}
template <int N>
inline V shl32(V a) {
    return shl32(a, N);
}
template <int N>
inline V sar32(V a) {
    return sar32(a, N);
}
template <int N>
inline V shr32(V a) {
    return map32(a, a, [](int32_t x, int32_t) { return static_cast<int32_t>(static_cast<uint32_t>(x) >> N); });
}
// Values are clamped, not cut: 65535 becomes 32767. Callers wanting the low 16 bits first
// sign-extend them with shl32<16> and sar32<16>, so that 0xFFFF arrives as -1 and passes
// unchanged.
inline V pack32(V a, V b) {
    const W x = w(a), y = w(b);
    H r;
    for (int i = 0; i < 4; ++i) {
        r.v[i] = sat16(x.v[i]);
        r.v[i + 4] = sat16(y.v[i]);
    }
    return of(r);
}
inline V zip_lo16(V a, V b) {
    const H x = h(a), y = h(b);
    H r;
    for (int i = 0; i < 4; ++i) r.v[2 * i] = x.v[i], r.v[2 * i + 1] = y.v[i];
    return of(r);
}
inline V zip_hi16(V a, V b) {
    const H x = h(a), y = h(b);
    H r;
    for (int i = 0; i < 4; ++i) r.v[2 * i] = x.v[i + 4], r.v[2 * i + 1] = y.v[i + 4];
    return of(r);
}
inline V zip_lo32(V a, V b) {
    const W x = w(a), y = w(b);
    return of(W{{x.v[0], y.v[0], x.v[1], y.v[1]}});
}
inline V zip_hi32(V a, V b) {
    const W x = w(a), y = w(b);
    return of(W{{x.v[2], y.v[2], x.v[3], y.v[3]}});
}
// With zip_lo32 and zip_hi32 this makes a 4x4 transpose: zipping rows 0 and 1, then rows 2 and 3,
// by 32 bits and joining the low halves puts element 0 of all four rows in one vector.
inline V zip_lo64(V a, V b) {
    const W x = w(a), y = w(b);
    return of(W{{x.v[0], x.v[1], y.v[0], y.v[1]}});
}
inline V zip_hi64(V a, V b) {
    const W x = w(a), y = w(b);
    return of(W{{x.v[2], x.v[3], y.v[2], y.v[3]}});
}
inline V div32(V a, V b) {
    return map32(a, b, [](int32_t x, int32_t y) { return static_cast<int32_t>(static_cast<float>(x) / static_cast<float>(y)); });
}
// The mask on the count keeps the shift defined for any lane value.
inline V pow2_32(V k) {
    return map32(k, k, [](int32_t x, int32_t) { return static_cast<int32_t>(1u << (x & 31)); });
}
// Exact integers here, but rounded floats in the SSE2 form, so the two agree only while the
// products keep to the stated limit.
inline V mul32_small(V a, V b) { return map32(a, b, [](int32_t x, int32_t y) { return x * y; }); }

inline V mul32(V a, V b) {
    return map32(a, b, [](int32_t x, int32_t y) { return static_cast<uint32_t>(x) * static_cast<uint32_t>(y); });
}
inline V swap_pairs32(V a) {
    const W x = w(a);
    return of(W{{x.v[1], x.v[0], x.v[3], x.v[2]}});
}
inline V swap_halves(V a) {
    const W x = w(a);
    return of(W{{x.v[2], x.v[3], x.v[0], x.v[1]}});
}
inline int32_t lane0_32(V a) { return w(a).v[0]; }

// Working in 16-bit lanes is no restriction, since bitwise results do not depend on lane width.
inline V bit_and(V a, V b) { return map16(a, b, [](int32_t x, int32_t y) { return x & y; }); }
inline V bit_or(V a, V b) { return map16(a, b, [](int32_t x, int32_t y) { return x | y; }); }
inline V bit_xor(V a, V b) { return map16(a, b, [](int32_t x, int32_t y) { return x ^ y; }); }
inline V and_not(V a, V b) { return map16(a, b, [](int32_t x, int32_t y) { return ~x & y; }); }
inline V select(V mask, V a, V b) { return bit_or(bit_and(mask, a), and_not(mask, b)); }
// Any non-zero lane counts here, while the SSE2 form looks at the sign of the packed byte: a lane
// of 1 would set a bit here and none there. Pass full masks only.
inline unsigned lane_bits(V mask) {
    const H x = h(mask);
    unsigned r = 0;
    // Not `(x.v[i] ? 1u : 0u) << i`: GCC 12 with -fsanitize=shift,bounds reads the index
    // uninitialised in that form (the sanitized build then drew other pixels than the plain one).
    for (int i = 0; i < 8; ++i)
        if (x.v[i]) r |= 1u << i;
    return r;
}
inline V from_lanes(const int32_t (&v)[8]) {
    H r;
    for (int i = 0; i < 8; ++i) r.v[i] = static_cast<int16_t>(v[i]);
    return of(r);
}
template <class Offset>
inline V gather16(const uint8_t* base, const Offset (&offset)[8]) {
    H r;
    for (int i = 0; i < 8; ++i) std::memcpy(&r.v[i], base + offset[i], 2);
    return of(r);
}
template <class Offset>
inline V gather8(const uint8_t* base, const Offset (&offset)[8]) {
    H r;
    for (int i = 0; i < 8; ++i) r.v[i] = base[offset[i]];
    return of(r);
}
#endif

inline V all_ones() { return set16(-1); }
inline V bit_not(V a) { return bit_xor(a, all_ones()); }
// SSE2 has no signed 32-bit minimum or maximum, so both are a comparison and a select.
inline V min32(V a, V b) { return select(gt32(a, b), b, a); }
inline V max32(V a, V b) { return select(gt32(a, b), a, b); }
// The least and the greatest of four 32-bit lanes.
inline int32_t min_of4(V a) {
    // Two folds leave the result in lane 0: 7 3 9 5 against 9 5 7 3 gives 7 3 7 3, and against its
    // swapped pairs 3 7 3 7 gives 3 in every lane.
    a = min32(a, swap_halves(a));
    return lane0_32(min32(a, swap_pairs32(a)));
}
inline int32_t max_of4(V a) {
    a = max32(a, swap_halves(a));
    return lane0_32(max32(a, swap_pairs32(a)));
}

}  // namespace n64_rt::rdp::simd
