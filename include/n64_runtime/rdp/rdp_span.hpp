#pragma once
// The fast form of the 1- and 2-cycle pipeline. A primitive's pixels queue up, from whatever
// scanline, into groups of eight that go through the pipeline together on vectors of eight
// 16-bit lanes (rdp_simd.hpp). The modes are decoded once per primitive into a SpanPlan: the
// combiner's inputs as indices into one table of lanes with the constant ones filled in, the
// texture tiles' wrap and fetch decided, the blender's cycles folded where their factors make
// them a plain choice.
//
// It computes exactly what the per-pixel pipeline (Core::shade_pixel) computes, which stays the
// reference and draws everything this one leaves out: combiner noise and noise dither (alpha
// dither by noise too), the chroma key, LOD, the texture filter's convert stage, YUV texels and
// mid-texel filtering, 4- and 8-bit colour images, a first cycle that reads COMBINED (the previous
// pixel's), and primitives whose colour or Z bytes could run off RDRAM, off the image's rows, or
// into each other. The primitives it takes have no
// two pixels sharing a byte, which is what lets their pixels be drawn in groups.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "n64_runtime/rdp/rdp_pixel.hpp"
#include "n64_runtime/rdp/rdp_simd.hpp"
#include "n64_runtime/rdp/rdp_state.hpp"
#include "n64_runtime/rdp/rdp_tmem.hpp"

namespace n64_rt::rdp {

inline constexpr int kLanes = 8;

struct alignas(16) L16 {
    int16_t v[kLanes];
};
struct alignas(16) L32 {
    int32_t v[kLanes];
};
// Four channels, r g b a.
struct Quad {
    L16 c[4];
};

// kSampleX by sample, for the four subscanlines at once.
inline constexpr uint8_t kNoDither[4] = {};
alignas(16) inline constexpr int32_t kSampleOffsets[2][4] = {{kSampleX[0][0], kSampleX[1][0], kSampleX[2][0], kSampleX[3][0]},
                                                             {kSampleX[0][1], kSampleX[1][1], kSampleX[2][1], kSampleX[3][1]}};
inline constexpr std::array<uint8_t, 256> kReverseBits = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i)
        for (unsigned b = 0; b < 8; ++b)
            if (i & (1u << b)) t[i] = static_cast<uint8_t>(t[i] | (0x80u >> b));
    return t;
}();

namespace span_detail {

using simd::V;
inline V ld(const L16& l) { return simd::load(l.v); }
inline void st(L16& l, V v) { simd::store(l.v, v); }
inline V lo32(const L32& l) { return simd::load(l.v); }
inline V hi32(const L32& l) { return simd::load(l.v + 4); }
inline V k16(int v) { return simd::set16(v); }

// The 9-bit reading of the combiner's values, and its final clamp (rdp_state.hpp).
inline V ext9(V v) { return simd::sub16(simd::bit_and(simd::add16(v, k16(0x80)), k16(0x1FF)), k16(0x80)); }
inline V clamp9(V v) { return simd::min16(simd::max16(ext9(v), simd::zero()), k16(255)); }

// The signed top halves of eight 32-bit values, as 16-bit lanes.
inline V top_halves(const L32& l) { return simd::pack32(simd::sar32<16>(lo32(l)), simd::sar32<16>(hi32(l))); }

// Big-endian halfwords from host-order ones.
inline V from_be16(V x) {
    if constexpr (std::endian::native == std::endian::little) return simd::bit_or(simd::shl16<8>(x), simd::shr16<8>(x));
    return x;
}

// TMEM halfwords (at even addresses) and bytes at eight lanes' addresses, already inside TMEM.
inline V tmem16(const uint8_t* m, V addr) {
    alignas(16) uint16_t a[kLanes];
    simd::store(a, addr);
    return from_be16(simd::gather16(m, a));
}
inline V tmem8(const uint8_t* m, V addr) {
    alignas(16) uint16_t a[kLanes];
    simd::store(a, addr);
    return simd::gather8(m, a);
}

// z_decompress on four 32-bit lanes of stored 14-bit depths: a base of 2^18 - 2^(18 - e) and
// the mantissa shifted left by 6 - e (none from e = 6 on).
inline V z_decompress4(V z14) {
    using namespace simd;
    const V e = shr32<11>(z14), six = set32(6);
    const V shift = and_not(gt32(e, six), sub32(six, e));
    const V base = sub32(set32(0x40000), pow2_32(sub32(set32(18), e)));
    return add32(base, mul32_small(bit_and(z14, set32(0x7FF)), pow2_32(shift)));
}

// z_compress on four 32-bit lanes of 18-bit depths: the exponent counts the thresholds the depth
// reaches (its leading ones, at most 7); the mantissa is the 11 bits after them, the depth's bits
// from 6 - e up (from 0 for e of 6 and 7), taken as the depth shifted left by e (at most 6).
inline V z_compress4(V z) {
    using namespace simd;
    static constexpr int32_t kStep[7] = {0x20000, 0x30000, 0x38000, 0x3C000, 0x3E000, 0x3F000, 0x3F800};
    V e = zero();
    for (int32_t t : kStep) e = sub32(e, gt32(z, set32(t - 1)));
    const V six = set32(6);
    const V up = select(gt32(e, six), six, e);
    const V mant = bit_and(sar32<6>(mul32_small(z, pow2_32(up))), set32(0x7FF));
    return bit_or(shl32<11>(e), mant);
}

}  // namespace span_detail

// ---- texture sampling

// One axis of a tile (tile_axis with its settings decided).
struct AxisPlan {
    uint32_t shr = 0, shl = 0;  // the shift: right by shr, or left by shl
    int32_t lo8 = 0, max_rel = 0, max_rel_less_one = 0, edge = 0;
    bool clamping = false;
    int32_t mirror_bit = 0, keep = 0x3FF;
};

inline AxisPlan make_axis_plan(uint32_t shift, uint32_t lo, uint32_t hi, bool clamp, bool mirror, uint32_t mask) {
    AxisPlan p;
    if (shift < 11) p.shr = shift;
    else p.shl = 16 - shift;
    p.lo8 = static_cast<int32_t>(lo << 3);
    mask = std::min<uint32_t>(mask, 10);
    p.clamping = clamp || mask == 0;
    p.max_rel = (static_cast<int32_t>(hi) - static_cast<int32_t>(lo)) * 8;
    p.max_rel_less_one = std::max(p.max_rel - 32, -32768);
    p.edge = p.max_rel >> 5;
    p.mirror_bit = (mirror && mask) ? 1 << mask : 0;
    p.keep = mask ? (1 << mask) - 1 : 0x3FF;
    return p;
}

// tile_axis over eight lanes of s10.5 coordinates: the footprint's two texels and the fraction.
inline void axis_lanes(const AxisPlan& p, const L32& in, span_detail::V& i0, span_detail::V& i1, span_detail::V& frac) {
    using namespace simd;
    using span_detail::k16;
    V lo = span_detail::lo32(in), hi = span_detail::hi32(in);
    if (p.shl) {
        lo = shl32(lo, p.shl);
        hi = shl32(hi, p.shl);
    } else if (p.shr) {
        lo = sar32(lo, p.shr);
        hi = sar32(hi, p.shr);
    }
    // The low 16 bits, signed.
    const V x = pack32(sar32<16>(shl32<16>(lo)), sar32<16>(shl32<16>(hi)));
    const V lo8 = k16(p.lo8);
    // rel's low 16 bits give the texel's low bits and the fraction; where it clamps, its sign and
    // order against max_rel decide, which the saturating difference keeps.
    const V rel = sub16(x, lo8);
    V a = sar16<5>(rel), b = add16(a, k16(1)), f = bit_and(rel, k16(31));
    if (p.clamping) {
        const V rs = subs16(x, lo8);
        b = select(gt16(bit_and(rs, k16(~31)), k16(p.max_rel_less_one)), a, b);
        const V lt = lt16(rs, zero()), ge = bit_not(gt16(k16(p.max_rel), rs));
        const V edge = k16(p.edge);
        a = and_not(lt, select(ge, edge, a));
        b = and_not(lt, select(ge, edge, b));
        f = and_not(bit_or(lt, ge), f);
    }
    if (p.mirror_bit) {
        const V mb = k16(p.mirror_bit);
        a = bit_xor(a, eq16(bit_and(a, mb), mb));
        b = bit_xor(b, eq16(bit_and(b, mb), mb));
    }
    i0 = bit_and(a, k16(p.keep));
    i1 = bit_and(b, k16(p.keep));
    frac = f;
}

// How a tile's texels come out of TMEM (a nibble or a byte, either through the TLUT, a 16-bit
// texel, or a 32-bit texel's two halves) and how they widen to four channels.
enum class TexelGather : uint8_t { Nibble, NibbleTlut, Byte, ByteTlut, Half, Split32 };
enum class TexelDecode : uint8_t { Rgba16, Ia16, I8, Ia8, I4, Ia4, Ci4, Rgba32 };

struct TilePlan;
// A tile sampled at eight lanes' (s, t), s10.5 each.
using SampleLanes = void (*)(const Tmem&, const TilePlan&, const L32& s, const L32& t, Quad& out);

struct TilePlan {
    AxisPlan s, t;
    int32_t row0 = 0, line8 = 0, mask = kTmemSize - 1, palette = 0;
    SampleLanes sample = nullptr;
};

// The texels at eight lanes' (s, t), widened to four channels as rdp_tmem.hpp's decoders do.
template <TexelGather G, TexelDecode D>
inline void fetch_texels(const uint8_t* m, const TilePlan& p, span_detail::V s, span_detail::V t, Quad& q) {
    using namespace simd;
    using span_detail::k16;
    using span_detail::st;
    // The byte address of (s_byte, t): rows of `line` words from the tile's, odd rows' halves swapped.
    const auto address = [&](V s_byte) {
        V a = add16(add16(k16(p.row0), mullo16(t, k16(p.line8))), s_byte);
        a = bit_xor(a, shl16<2>(bit_and(t, k16(1))));
        return bit_and(a, k16(p.mask));
    };
    const auto entries = [&](V index) { return span_detail::tmem16(m, add16(shl16<3>(bit_and(index, k16(0xFF))), k16(0x800))); };
    V raw, hi;
    if constexpr (G == TexelGather::Nibble || G == TexelGather::NibbleTlut) {
        const V byte = span_detail::tmem8(m, address(shr16<1>(s)));
        const V odd = eq16(bit_and(s, k16(1)), k16(1));
        raw = select(odd, bit_and(byte, k16(15)), shr16<4>(byte));
        if constexpr (G == TexelGather::NibbleTlut) raw = entries(bit_or(raw, k16(p.palette << 4)));
    } else if constexpr (G == TexelGather::Byte || G == TexelGather::ByteTlut) {
        raw = span_detail::tmem8(m, address(s));
        if constexpr (G == TexelGather::ByteTlut) raw = entries(raw);
    } else if constexpr (G == TexelGather::Half) {
        raw = span_detail::tmem16(m, bit_and(address(shl16<1>(s)), k16(kTmemSize - 2)));
    } else {
        const V a = bit_and(address(shl16<1>(s)), k16(kTmemSize - 2));
        raw = span_detail::tmem16(m, a);
        hi = span_detail::tmem16(m, bit_or(a, k16(0x800)));
    }
    const auto x5 = [](V v) { return bit_or(shl16<3>(v), shr16<2>(v)); };
    const auto bit0_to_255 = [](V v) { return bit_and(sar16<15>(shl16<15>(v)), k16(255)); };
    if constexpr (D == TexelDecode::Rgba16) {
        st(q.c[0], x5(shr16<11>(raw)));
        st(q.c[1], x5(bit_and(shr16<6>(raw), k16(31))));
        st(q.c[2], x5(bit_and(shr16<1>(raw), k16(31))));
        st(q.c[3], bit0_to_255(raw));
    } else if constexpr (D == TexelDecode::Ia16) {
        const V i = shr16<8>(raw);
        st(q.c[0], i), st(q.c[1], i), st(q.c[2], i);
        st(q.c[3], bit_and(raw, k16(0xFF)));
    } else if constexpr (D == TexelDecode::I8 || D == TexelDecode::I4 || D == TexelDecode::Ci4) {
        V i = raw;
        if constexpr (D == TexelDecode::I4) i = mullo16(raw, k16(0x11));
        if constexpr (D == TexelDecode::Ci4) i = bit_or(raw, k16(p.palette << 4));
        st(q.c[0], i), st(q.c[1], i), st(q.c[2], i), st(q.c[3], i);
    } else if constexpr (D == TexelDecode::Ia8) {
        const V i = mullo16(shr16<4>(raw), k16(0x11));
        st(q.c[0], i), st(q.c[1], i), st(q.c[2], i);
        st(q.c[3], mullo16(bit_and(raw, k16(15)), k16(0x11)));
    } else if constexpr (D == TexelDecode::Ia4) {
        const V i3 = shr16<1>(raw);
        const V i = bit_or(bit_or(shl16<5>(i3), shl16<2>(i3)), shr16<1>(i3));
        st(q.c[0], i), st(q.c[1], i), st(q.c[2], i);
        st(q.c[3], bit0_to_255(raw));
    } else {
        st(q.c[0], shr16<8>(raw));
        st(q.c[1], bit_and(raw, k16(0xFF)));
        st(q.c[2], shr16<8>(hi));
        st(q.c[3], bit_and(hi, k16(0xFF)));
    }
}

// One tile sampled at eight lanes' (s, t): the first texel of the footprint, or the three-point
// filter over the triangle of the footprint the sample falls in (the corner it shares with no
// other, weighted towards the two beside it).
template <TexelGather G, TexelDecode D, bool Bilinear>
void sample_lanes(const Tmem& tmem, const TilePlan& p, const L32& s, const L32& t, Quad& out) {
    using namespace simd;
    using span_detail::k16;
    const uint8_t* m = tmem.bytes.data();
    V s0, s1, fs, t0, t1, ft;
    axis_lanes(p.s, s, s0, s1, fs);
    axis_lanes(p.t, t, t0, t1, ft);
    if constexpr (!Bilinear) {
        fetch_texels<G, D>(m, p, s0, t0, out);
    } else {
        const V upper = gt16(add16(fs, ft), k16(31));
        const V ws = select(upper, sub16(k16(32), ft), fs), wt = select(upper, sub16(k16(32), fs), ft);
        Quad base, across, down;
        fetch_texels<G, D>(m, p, select(upper, s1, s0), select(upper, t1, t0), base);
        fetch_texels<G, D>(m, p, s1, t0, across);
        fetch_texels<G, D>(m, p, s0, t1, down);
        for (int c = 0; c < 4; ++c) {
            const V b = span_detail::ld(base.c[c]);
            const V d1 = sub16(span_detail::ld(across.c[c]), b), d2 = sub16(span_detail::ld(down.c[c]), b);
            const V sum = add16(add16(mullo16(ws, d1), mullo16(wt, d2)), k16(0x10));
            span_detail::st(out.c[c], add16(b, sar16<5>(sum)));
        }
    }
}

template <TexelGather G, TexelDecode D>
constexpr SampleLanes sampler(bool bilinear) {
    return bilinear ? &sample_lanes<G, D, true> : &sample_lanes<G, D, false>;
}

// The plan for a tile as kTexelFetch reads it; false for YUV texels (left to the per-pixel path).
inline bool make_tile_plan(const Tile& tile, bool tlut, bool tlut_ia, bool bilinear, TilePlan& p) {
    using G = TexelGather;
    using D = TexelDecode;
    p.s = make_axis_plan(tile.shift_s, tile.sl, tile.sh, tile.clamp_s, tile.mirror_s, tile.mask_s);
    p.t = make_axis_plan(tile.shift_t, tile.tl, tile.th, tile.clamp_t, tile.mirror_t, tile.mask_t);
    p.row0 = static_cast<int32_t>(tile.tmem * 8);
    p.line8 = static_cast<int32_t>(tile.line * 8);
    p.mask = tlut ? 0x7FF : kTmemSize - 1;
    p.palette = static_cast<int32_t>(tile.palette);
    const unsigned f = static_cast<unsigned>(tile.format) & 7;
    const bool ia = f == static_cast<unsigned>(Format::Ia);
    const bool ci = f == static_cast<unsigned>(Format::Yuv) || f == static_cast<unsigned>(Format::Ci);
    switch (tile.size) {
    case Size::Bits4:
        if (tlut) p.sample = tlut_ia ? sampler<G::NibbleTlut, D::Ia16>(bilinear) : sampler<G::NibbleTlut, D::Rgba16>(bilinear);
        else if (ia) p.sample = sampler<G::Nibble, D::Ia4>(bilinear);
        else if (ci) p.sample = sampler<G::Nibble, D::Ci4>(bilinear);
        else p.sample = sampler<G::Nibble, D::I4>(bilinear);
        return true;
    case Size::Bits8:
        if (tlut) p.sample = tlut_ia ? sampler<G::ByteTlut, D::Ia16>(bilinear) : sampler<G::ByteTlut, D::Rgba16>(bilinear);
        else p.sample = ia ? sampler<G::Byte, D::Ia8>(bilinear) : sampler<G::Byte, D::I8>(bilinear);
        return true;
    case Size::Bits16:
        if (f == static_cast<unsigned>(Format::Yuv)) return false;
        p.sample = (f == static_cast<unsigned>(Format::Rgba) || f == static_cast<unsigned>(Format::Ci))
                       ? sampler<G::Half, D::Rgba16>(bilinear)
                       : sampler<G::Half, D::Ia16>(bilinear);
        return true;
    case Size::Bits32:
        p.mask = 0x7FF;
        p.sample = sampler<G::Split32, D::Rgba32>(bilinear);
        return true;
    }
    return false;
}

// ---- the plan

// The combiner's inputs as slots of four channels in one table; an operand is slot * 4 + channel.
enum Slot : uint8_t {
    kSlotTex0, kSlotTex1, kSlotShade, kSlotComb0, kSlotZero, kSlotOne, kSlotPrim, kSlotEnv, kSlotKeyCenter,
    kSlotKeyScale, kSlotK4, kSlotK5, kSlotPrimLod, kSlotCount
};

struct BlendPlan {
    // What the cycle computes: its equation, or exactly its P or M input.
    enum Kind : uint8_t { General, TakeP, TakeM } kind = General;
    uint8_t p = 0, a = 0, m = 0, b = 0;
    bool divide = false;
};

struct SpanPlan {
    bool two = false;
    bool shade = false, persp = false;
    bool sample[2] = {};  // tex0 and tex1 are sampled
    bool bilinear = false;
    TilePlan tile[2];
    uint16_t op[2][4][4] = {};  // [cycle][channel][A, B, C, D]
    bool antialias = false, cvg_times_alpha = false, alpha_cvg_select = false;
    bool alpha_compare = false;
    int32_t alpha_threshold = 0;
    bool need_memory = false, image_read = false;
    bool z_compare = false, z_update = false, z_prim = false;
    ZMode z_mode = ZMode::Opaque;
    uint32_t z = 0, dz = 0, dz4 = 0;
    BlendPlan blend[2];
    bool force_blend = false, plain_alpha = false, blend_passes = false;
    uint8_t last_p = 0;
    CvgDest cvg_dest = CvgDest::Clamp;
    bool color_on_cvg = false;
    bool c32 = false;
    const uint8_t* dither = nullptr;  // the matrix, or none
    const uint8_t* alpha_dither = nullptr;
    Quad blend_color, fog;
    int32_t fog_alpha = 0;
    uint32_t color_address = 0, color_width = 0, z_address = 0;
};

// The span pipeline: its plan, the table of combiner inputs, the queue of pixels and the stages.
class SpanPipeline {
public:
    // Decodes the modes for primitives of this kind; false when the per-pixel path must draw them.
    bool plan(const State& st, bool shade, bool texture, bool rectangle, uint32_t tile, bool need_tex1) {
        const OtherModes& m = st.modes;
        SpanPlan& p = plan_;
        p = SpanPlan{};
        if (m.cycle != CycleType::One && m.cycle != CycleType::Two) return false;
        const Image& ci = st.color_image;
        if (ci.size != Size::Bits16 && ci.size != Size::Bits32) return false;
        p.two = m.cycle == CycleType::Two;
        const Combine& cb = st.combine;
        if (cb.uses(kNoise) || m.rgb_dither == 2 || m.alpha_dither == 2 || (m.alpha_compare && m.dither_alpha) || m.key)
            return false;
        const CombineCycle& first = cb.cycle[p.two ? 0 : 1];
        for (Src s : {first.rgb_a, first.rgb_b, first.rgb_c, first.rgb_d, first.alpha_a, first.alpha_b, first.alpha_c,
                      first.alpha_d})
            if (s == kCombined || s == kCombinedAlpha) return false;
        p.shade = shade;
        p.persp = m.persp;
        if (texture) {
            if (m.tex_lod && !rectangle) return false;
            p.sample[0] = true;
            p.sample[1] = need_tex1;
            if (!m.bi_lerp0 || (p.sample[1] && !m.bi_lerp1)) return false;
            p.bilinear = m.bilinear;
            if (p.bilinear && m.mid_texel) return false;
            for (unsigned k = 0; k < 2; ++k)
                if (p.sample[k] && !make_tile_plan(st.tiles[(tile + k) & 7], m.tlut, m.tlut_ia, p.bilinear, p.tile[k]))
                    return false;
        }

        // The combiner's operands; in the second of two cycles TEXEL0 and TEXEL1 swap.
        for (unsigned c = 0; c < 2; ++c) {
            const CombineCycle& cc = cb.cycle[c];
            const bool swap = p.two && c == 1;
            const Src rgb[4] = {cc.rgb_a, cc.rgb_b, cc.rgb_c, cc.rgb_d};
            const Src alpha[4] = {cc.alpha_a, cc.alpha_b, cc.alpha_c, cc.alpha_d};
            for (unsigned k = 0; k < 4; ++k) {
                for (unsigned ch = 0; ch < 3; ++ch) p.op[c][ch][k] = operand(rgb[k], ch, swap);
                p.op[c][3][k] = operand(alpha[k], 3, swap);
            }
        }
        const auto splat = [](int32_t v) { return Color{v, v, v, v}; };
        const auto set = [&](Slot s, const Color& c) { slots_[s] = quad_of(c); };
        set(kSlotTex0, {});
        set(kSlotTex1, {});
        set(kSlotShade, {});
        set(kSlotComb0, {});
        set(kSlotZero, {});
        set(kSlotOne, splat(256));
        set(kSlotPrim, st.prim);
        set(kSlotEnv, st.env);
        set(kSlotKeyCenter, Color{static_cast<int32_t>(st.key_center[0]), static_cast<int32_t>(st.key_center[1]),
                                  static_cast<int32_t>(st.key_center[2]), 0});
        set(kSlotKeyScale, Color{static_cast<int32_t>(st.key_scale[0]), static_cast<int32_t>(st.key_scale[1]),
                                 static_cast<int32_t>(st.key_scale[2]), 0});
        set(kSlotK4, splat(ext9(st.convert[4])));
        set(kSlotK5, splat(ext9(st.convert[5])));
        set(kSlotPrimLod, splat(static_cast<int32_t>(st.prim_lod_frac)));

        p.antialias = m.antialias;
        p.cvg_times_alpha = m.cvg_times_alpha;
        p.alpha_cvg_select = m.alpha_cvg_select;
        p.alpha_compare = m.alpha_compare;
        p.alpha_threshold = st.blend.a;
        p.image_read = m.image_read;
        p.need_memory = m.image_read;
        for (unsigned k = 0; k < (p.two ? 2u : 1u); ++k)
            if (m.blend_p[k] == 1 || m.blend_m[k] == 1) p.need_memory = true;
        p.z_compare = m.z_compare;
        p.z_update = m.z_update;
        p.z_prim = m.z_source_prim;
        p.z_mode = m.z_mode;
        p.force_blend = m.force_blend;
        const unsigned last = p.two ? 1 : 0;
        p.plain_alpha = m.blend_a[last] == 0 && m.blend_b[last] == 0;
        p.last_p = m.blend_p[last];
        for (unsigned c = 0; c < 2; ++c) p.blend[c] = blend_plan(m, c, c == last ? !m.force_blend : false);
        // Both cycles giving their input as it is: the blender passes the pixel.
        const auto passes = [](const BlendPlan& b) {
            return (b.kind == BlendPlan::TakeM && b.m == 0) || (b.kind == BlendPlan::TakeP && b.p == 0);
        };
        p.blend_passes = (!p.two || passes(p.blend[0])) && passes(p.blend[last]) && p.last_p == 0;
        p.cvg_dest = m.cvg_dest;
        p.color_on_cvg = m.color_on_cvg;
        p.c32 = ci.size == Size::Bits32;
        p.dither = (p.c32 || m.rgb_dither == 3) ? nullptr : m.rgb_dither == 0 ? kMagicSquare : kBayer;
        p.alpha_dither = alpha_dither_matrix(m.alpha_dither, m.rgb_dither);
        p.blend_color = quad_of(st.blend);
        p.fog = quad_of(st.fog);
        p.fog_alpha = st.fog.a;
        p.color_address = ci.address;
        p.color_width = ci.width;
        p.z_address = st.z_image;
        return true;
    }

    // The primitive's depth source and delta Z (after plan()).
    void set_prim_z(const State& st, uint32_t pixel_dz) {
        SpanPlan& p = plan_;
        if (p.z_prim) {
            p.z = (st.prim_z & 0x7FFF) << 3;
            p.dz = st.prim_dz;
        } else {
            p.dz = pixel_dz;
        }
        p.dz4 = dz_compress(p.dz);
    }

    struct Target {
        Memory ram;
        uint8_t* hidden;
        uint32_t hidden_size;
        const Tmem* tmem;
    };

    // Before a primitive's pixels: where they go, and whether every pixel it may draw on rows
    // y0..y1, x up to x_max, lies inside RDRAM on its own row, with the colour and Z bytes
    // apart; then no two of its pixels share a byte and they may be drawn in any grouping.
    // False when the per-pixel path must draw the primitive.
    bool begin(const Target& tg, int32_t y0, int32_t y1, int32_t x_max) {
        const SpanPlan& p = plan_;
        target_ = tg;
        count_ = 0;
        if (y0 > y1) return true;
        if (y0 < 0 || x_max < 0 || static_cast<uint32_t>(x_max) >= p.color_width) return false;
        const uint64_t bpp = p.c32 ? 4 : 2, w = p.color_width;
        const uint64_t first = uint64_t(y0) * w, last = uint64_t(y1) * w + uint64_t(x_max);
        const uint64_t c0 = p.color_address + first * bpp, c1 = p.color_address + (last + 1) * bpp;
        const uint64_t z0 = p.z_address + first * 2, z1 = p.z_address + (last + 1) * 2;
        if (c1 > tg.ram.size) return false;
        if (p.z_compare || p.z_update) {
            if (z1 > tg.ram.size) return false;
            if (c0 < z1 + 2 && z0 < c1 + 2) return false;
        }
        return true;
    }

    // The primitive's attribute steps along x (r g b a s t w z).
    void set_steps(const int32_t* dx) { std::memcpy(dx_.v, dx, sizeof dx_.v); }

    // Queues the pixels of scanline y that its four subscanlines' spans cover: subscanline i from
    // lx to rx (eighth pixels, rx exclusive) where `valid` has bit i. Pixels lo..hi are the
    // candidates, full_lo..full_hi those with all eight samples inside; (start0, start1) hold the
    // attributes at pixel lo. Eight queued pixels make a group, drawn at once.
    void push_span(int32_t y, int32_t lo, int32_t hi, int32_t full_lo, int32_t full_hi, simd::V lx, simd::V rx,
                   simd::V ok, simd::V a0, simd::V a1) {
        using namespace simd;
        // Per sample (lane 2 * subscanline + sample) the pixels it lies in: after first, before last.
        const V r = sub32(rx, set32(1));
        const V off0 = load(kSampleOffsets[0]), off1 = load(kSampleOffsets[1]);
        const auto ranges = [&](V off, V& f, V& t) {
            f = select(ok, sub32(sar32<3>(sub32(add32(lx, set32(7)), off)), set32(1)), set32(32767));
            t = select(ok, add32(sar32<3>(sub32(r, off)), set32(1)), set32(-32768));
        };
        V f0, t0, f1, t1;
        ranges(off0, f0, t0);
        ranges(off1, f1, t1);
        const V vfirst = pack32(zip_lo32(f0, f1), zip_hi32(f0, f1)), vlast = pack32(zip_lo32(t0, t1), zip_hi32(t0, t1));
        const V d0 = load(dx_.v), d1 = load(dx_.v + 4);
        const uint32_t row = static_cast<uint32_t>(y) * plan_.color_width;
        const uint8_t* dither = plan_.dither ? plan_.dither + (static_cast<unsigned>(y) & 3) * 4 : kNoDither;
        const uint8_t* adither =
            plan_.alpha_dither ? plan_.alpha_dither + (static_cast<unsigned>(y) & 3) * 4 : kNoDither;
        const int32_t in_lo = std::max(full_lo, lo), in_hi = std::min(full_hi, hi);
        int n = count_;
        // The left edge (to in_lo), the inside (all samples in), the right edge.
        int32_t x = lo;
        for (const int32_t end = in_lo <= in_hi ? in_lo - 1 : hi; x <= end; ++x) {
            const V vx = set16(x);
            // Lane 2i + j is the mask's bit 7 - (2i + j).
            const unsigned mask = kReverseBits[lane_bits(bit_and(gt16(vx, vfirst), gt16(vlast, vx)))];
            if (mask) n = queue(n, row + static_cast<uint32_t>(x), mask, dither[x & 3], adither[x & 3], a0, a1);
            a0 = add32(a0, d0);
            a1 = add32(a1, d1);
        }
        for (; x <= in_hi; ++x) {
            n = queue(n, row + static_cast<uint32_t>(x), 0xFF, dither[x & 3], adither[x & 3], a0, a1);
            a0 = add32(a0, d0);
            a1 = add32(a1, d1);
        }
        for (; x <= hi; ++x) {
            const V vx = set16(x);
            const unsigned mask = kReverseBits[lane_bits(bit_and(gt16(vx, vfirst), gt16(vlast, vx)))];
            if (mask) n = queue(n, row + static_cast<uint32_t>(x), mask, dither[x & 3], adither[x & 3], a0, a1);
            a0 = add32(a0, d0);
            a1 = add32(a1, d1);
        }
        count_ = n;
    }

    // Queues one pixel as lane n; a full group is drawn. The next lane.
    int queue(int n, uint32_t pix, unsigned mask, uint8_t dither, uint8_t adither, simd::V a0, simd::V a1) {
        simd::store(qrow_[n], a0);
        simd::store(qrow_[n] + 4, a1);
        qmask_.v[n] = static_cast<int16_t>(mask);
        qpix_[n] = pix;
        qdither_.v[n] = dither;
        qadither_.v[n] = adither;
        if (++n < kLanes) return n;
        count_ = n;
        draw_group();
        count_ = 0;
        return 0;
    }

    // Draws the queued pixels.
    void flush() {
        if (count_ == 0) return;
        for (int i = count_; i < kLanes; ++i) {
            qmask_.v[i] = 0;
            qpix_[i] = qpix_[0];
        }
        draw_group();
        count_ = 0;
    }
    // Pixels past the alpha compare since the last call.
    uint64_t take_pixels() {
        const uint64_t n = pixels_;
        pixels_ = 0;
        return n;
    }

private:
    using V = simd::V;

    static Quad quad_of(const Color& c) {
        Quad q;
        span_detail::st(q.c[0], span_detail::k16(c.r));
        span_detail::st(q.c[1], span_detail::k16(c.g));
        span_detail::st(q.c[2], span_detail::k16(c.b));
        span_detail::st(q.c[3], span_detail::k16(c.a));
        return q;
    }

    // The queued rows of attributes, one per pixel, as eight lanes per attribute.
    void transpose_attributes() {
        using namespace simd;
        for (int h = 0; h < kLanes; h += 4) {      // pixels h..h+3
            for (int k = 0; k < 8; k += 4) {       // attributes k..k+3
                const V r0 = load(qrow_[h] + k), r1 = load(qrow_[h + 1] + k), r2 = load(qrow_[h + 2] + k),
                        r3 = load(qrow_[h + 3] + k);
                const V t0 = zip_lo32(r0, r1), t1 = zip_lo32(r2, r3), t2 = zip_hi32(r0, r1), t3 = zip_hi32(r2, r3);
                store(qattr_[k].v + h, zip_lo64(t0, t1));
                store(qattr_[k + 1].v + h, zip_hi64(t0, t1));
                store(qattr_[k + 2].v + h, zip_lo64(t2, t3));
                store(qattr_[k + 3].v + h, zip_hi64(t2, t3));
            }
        }
    }

    void draw_group() {
        using namespace simd;
        using span_detail::k16;
        using span_detail::ld;
        using span_detail::st;
        const SpanPlan& p = plan_;
        const Target& tg = target_;
        Quad* slot = slots_;
        transpose_attributes();

        if (p.shade)
            for (unsigned c = 0; c < 4; ++c) st(slot[kSlotShade].c[c], span_detail::clamp9(span_detail::top_halves(qattr_[c])));
        if (p.sample[0]) {
            L32 s, t;
            if (p.persp) {
                for (int i = 0; i < kLanes; ++i)
                    perspective_divide(qattr_[4].v[i] >> 16, qattr_[5].v[i] >> 16, (qattr_[6].v[i] >> 16) & 0xFFFF, s.v[i],
                                       t.v[i]);
            } else {
                for (int h = 0; h < kLanes; h += 4) {
                    store(s.v + h, sar32<16>(load(qattr_[4].v + h)));
                    store(t.v + h, sar32<16>(load(qattr_[5].v + h)));
                }
            }
            p.tile[0].sample(*tg.tmem, p.tile[0], s, t, slot[kSlotTex0]);
            if (p.sample[1]) p.tile[1].sample(*tg.tmem, p.tile[1], s, t, slot[kSlotTex1]);
        }

        // The combiner: cycle 0 into COMBINED when there are two; then cycle 1, which 1-cycle
        // mode runs alone.
        const L16* lanes = &slot[0].c[0];
        Quad pixel;
        if (p.two) {
            Quad c0;
            combine_lanes(p.op[0], lanes, c0);
            for (unsigned c = 0; c < 4; ++c) st(slot[kSlotComb0].c[c], span_detail::ext9(ld(c0.c[c])));
        }
        combine_lanes(p.op[1], lanes, pixel);
        for (unsigned c = 0; c < 4; ++c) st(pixel.c[c], span_detail::clamp9(ld(pixel.c[c])));

        // Coverage and alpha: without antialiasing a pixel is drawn where its first sample is in.
        const V mask = ld(qmask_);
        // The samples set in each mask.
        V cvg = sub16(mask, bit_and(shr16<1>(mask), k16(0x55)));
        cvg = add16(bit_and(cvg, k16(0x33)), bit_and(shr16<2>(cvg), k16(0x33)));
        cvg = bit_and(add16(cvg, shr16<4>(cvg)), k16(0x0F));
        V live = p.antialias ? bit_not(eq16(cvg, zero())) : bit_not(eq16(bit_and(mask, k16(0x80)), zero()));
        V alpha = ld(pixel.c[3]);
        if (p.alpha_dither) alpha = min16(add16(alpha, ld(qadither_)), k16(255));
        if (p.cvg_times_alpha) {
            const V temp = sar16<3>(add16(mullo16(alpha, cvg), k16(4)));
            cvg = sar16<5>(temp);
            if (p.alpha_cvg_select) alpha = temp;
        } else if (p.alpha_cvg_select) {
            alpha = min16(shl16<5>(cvg), k16(255));
        }
        st(pixel.c[3], alpha);
        if (p.alpha_compare) live = and_not(lt16(alpha, k16(p.alpha_threshold)), live);
        unsigned bits = lane_bits(live);
        if (!bits) return;
        pixels_ += kBitCount[bits];

        // The colour image's pixels, where the blender or the coverage reads them.
        uint8_t* const ram = tg.ram.bytes;
        alignas(16) uint32_t caddr[kLanes];
        for (int h = 0; h < kLanes; h += 4) {
            const V pix = load(qpix_ + h);
            store(caddr + h, add32(set32(static_cast<int32_t>(p.color_address)), p.c32 ? shl32<2>(pix) : shl32<1>(pix)));
        }
        Quad mem;
        L16 memcvg = {}, old16 = {};
        alignas(16) uint32_t old32[kLanes] = {};
        const bool read_old = p.need_memory || p.color_on_cvg;
        if (read_old) {
            if (p.c32) {
                for (int i = 0; i < kLanes; ++i) {
                    const uint8_t* c = ram + caddr[i];
                    const uint32_t v = (uint32_t{c[0]} << 24) | (uint32_t{c[1]} << 16) | (uint32_t{c[2]} << 8) | c[3];
                    old32[i] = v;
                    mem.c[0].v[i] = static_cast<int16_t>(v >> 24);
                    mem.c[1].v[i] = static_cast<int16_t>((v >> 16) & 0xFF);
                    mem.c[2].v[i] = static_cast<int16_t>((v >> 8) & 0xFF);
                    mem.c[3].v[i] = static_cast<int16_t>(v & 0xE0);
                    memcvg.v[i] = static_cast<int16_t>((v >> 5) & 7);
                }
            } else {
                int32_t v[kLanes], hid[kLanes];
                for (int i = 0; i < kLanes; ++i) {
                    const uint8_t* c = ram + caddr[i];
                    v[i] = (c[0] << 8) | c[1];
                    hid[i] = tg.hidden[caddr[i] >> 1];
                }
                const V o = from_lanes(v);
                st(old16, o);
                st(mem.c[0], bit_and(shr16<8>(o), k16(0xF8)));
                st(mem.c[1], bit_and(shr16<3>(o), k16(0xF8)));
                st(mem.c[2], bit_and(shl16<2>(o), k16(0xF8)));
                const V c3 = bit_or(shl16<2>(bit_and(o, k16(1))), from_lanes(hid));
                st(memcvg, c3);
                st(mem.c[3], shl16<5>(c3));
            }
            if (!p.image_read) {
                st(memcvg, zero());
                st(mem.c[3], zero());
            }
            if (!p.need_memory)
                for (auto& c : mem.c) st(c, zero());
        } else {
            for (auto& c : mem.c) st(c, zero());
        }
        // Coverage counts: the pixel's samples plus the image's, which count as none without image reads.
        const V sum = p.image_read ? add16(cvg, add16(ld(memcvg), k16(1))) : cvg;
        const V overflow = gt16(sum, k16(8));

        // Depth.
        alignas(16) int32_t z[kLanes];
        alignas(16) uint32_t zaddr[kLanes];
        if (p.z_compare || p.z_update) {
            for (int h = 0; h < kLanes; h += 4)
                store(zaddr + h, add32(set32(static_cast<int32_t>(p.z_address)), shl32<1>(load(qpix_ + h))));
            if (p.z_prim) {
                for (auto& v : z) v = static_cast<int32_t>(p.z);
            } else {
                for (int h = 0; h < kLanes; h += 4) {
                    V v = sar32<13>(load(qattr_[7].v + h));
                    v = and_not(gt32(zero(), v), v);
                    const V top = set32(0x3FFFF);
                    v = select(gt32(v, top), top, v);
                    store(z + h, v);
                }
            }
        }
        if (p.z_compare) {
            // The stored depths and deltas, then z_compare on vectors.
            alignas(16) uint32_t zhid[kLanes];
            for (int h = 0; h < kLanes; h += 4) store(zhid + h, shr32<1>(load(zaddr + h)));
            const V stored = span_detail::from_be16(gather16(ram, zaddr)), z14 = shr16<2>(stored);
            const V dz4 = bit_or(shl16<2>(bit_and(stored, k16(3))), gather8(tg.hidden, zhid));
            const V dz = set32(static_cast<int32_t>(p.dz)), max_depth = set32(0x3FFFF);
            V pass[2];
            for (int h = 0; h < 2; ++h) {
                const auto wide = [h](V v) { return h ? zip_hi16(v, zero()) : zip_lo16(v, zero()); };
                const V oz = span_detail::z_decompress4(wide(z14));
                const V dm = pow2_32(wide(dz4));
                const V zz = load(z + 4 * h);
                const V dzmax = select(gt32(dm, dz), dm, dz);
                const V max_z = eq32(oz, max_depth);
                const V infront = gt32(oz, zz);
                const V farther = bit_not(gt32(oz, add32(zz, dzmax)));
                const V nearer = bit_not(gt32(zz, add32(oz, dzmax)));
                const V ov = h ? zip_hi16(overflow, overflow) : zip_lo16(overflow, overflow);
                switch (p.z_mode) {
                case ZMode::Opaque:
                case ZMode::Interpenetrating: pass[h] = bit_or(max_z, select(ov, infront, nearer)); break;
                case ZMode::Transparent: pass[h] = bit_or(max_z, infront); break;
                case ZMode::Decal: pass[h] = and_not(max_z, bit_and(farther, nearer)); break;
                }
            }
            bits &= lane_bits(pack32(pass[0], pass[1]));
            if (!bits) return;
        }

        // The blender.
        V out[3];
        if (p.blend_passes) {
            for (unsigned c = 0; c < 3; ++c) out[c] = ld(pixel.c[c]);
        } else {
            Quad first = pixel;
            if (p.two) blend_lanes(p.blend[0], pixel, mem, alpha, first);
            Quad blended;
            blend_lanes(p.blend[p.two ? 1 : 0], first, mem, alpha, blended);
            // Blended where the coverage lets it (always when forced), unless the pixel is opaque
            // under the plain alpha blend; else the P input as it is.
            V blend = p.force_blend ? all_ones() : bit_not(overflow);
            if (p.plain_alpha) blend = and_not(gt16(alpha, k16(254)), blend);
            const Quad& keep = blend_source(p.last_p, first, mem);
            for (unsigned c = 0; c < 3; ++c) out[c] = select(blend, ld(blended.c[c]), ld(keep.c[c]));
        }

        // The coverage left.
        const V cvg_dec = sub16(cvg, k16(1)), sum_dec = sub16(sum, k16(1));
        V newcvg;
        switch (p.cvg_dest) {
        case CvgDest::Clamp: newcvg = select(overflow, cvg_dec, sum_dec); break;
        case CvgDest::Wrap: newcvg = bit_and(sum_dec, k16(7)); break;
        case CvgDest::Zap: newcvg = k16(7); break;
        case CvgDest::Save: newcvg = ld(memcvg); break;
        }

        // The pixels written.
        if (p.c32) {
            alignas(16) int16_t r[kLanes], g[kLanes], b[kLanes], nc[kLanes];
            store(r, out[0]), store(g, out[1]), store(b, out[2]), store(nc, newcvg);
            const unsigned write = p.color_on_cvg ? lane_bits(overflow) : 0xFF;
            for (unsigned m = bits; m; m &= m - 1) {
                const int i = std::countr_zero(m);
                const uint32_t cv = static_cast<uint32_t>(nc[i]) << 5;
                const uint32_t v = ((write >> i) & 1) ? (static_cast<uint32_t>(r[i]) << 24) |
                                                            (static_cast<uint32_t>(g[i]) << 16) |
                                                            (static_cast<uint32_t>(b[i]) << 8) | cv
                                                      : (old32[i] & ~0xFFu) | cv;
                uint8_t* c = ram + caddr[i];
                c[0] = static_cast<uint8_t>(v >> 24);
                c[1] = static_cast<uint8_t>(v >> 16);
                c[2] = static_cast<uint8_t>(v >> 8);
                c[3] = static_cast<uint8_t>(v);
            }
        } else {
            if (p.dither) {
                const V d = ld(qdither_);
                for (auto& c : out) {
                    const V up = min16(add16(bit_and(c, k16(0xF8)), k16(8)), k16(255));
                    c = select(gt16(bit_and(c, k16(7)), d), up, c);
                }
            }
            const V cvg_bit = bit_and(shr16<2>(newcvg), k16(1));
            V color = bit_or(bit_or(shl16<11>(shr16<3>(out[0])), shl16<6>(shr16<3>(out[1]))),
                             bit_or(shl16<1>(shr16<3>(out[2])), cvg_bit));
            if (p.color_on_cvg) color = select(overflow, color, bit_or(and_not(k16(1), ld(old16)), cvg_bit));
            alignas(16) uint16_t v[kLanes], hid[kLanes];
            if constexpr (std::endian::native == std::endian::little) store(v, bit_or(shl16<8>(color), shr16<8>(color)));
            else store(v, color);
            store(hid, bit_and(newcvg, k16(3)));
            for (unsigned m = bits; m; m &= m - 1) {
                const int i = std::countr_zero(m);
                std::memcpy(ram + caddr[i], v + i, 2);
                tg.hidden[caddr[i] >> 1] = static_cast<uint8_t>(hid[i]);
            }
        }
        if (p.z_update) {
            V word[2];
            for (int h = 0; h < 2; ++h) {
                const V v = bit_or(shl32<2>(span_detail::z_compress4(load(z + 4 * h))), set32(static_cast<int32_t>(p.dz4 >> 2)));
                word[h] = sar32<16>(shl32<16>(v));
            }
            const V w = pack32(word[0], word[1]);
            alignas(16) uint16_t v[kLanes];
            if constexpr (std::endian::native == std::endian::little) store(v, bit_or(shl16<8>(w), shr16<8>(w)));
            else store(v, w);
            const auto hid = static_cast<uint8_t>(p.dz4 & 3);
            for (unsigned m = bits; m; m &= m - 1) {
                const int i = std::countr_zero(m);
                std::memcpy(ram + zaddr[i], v + i, 2);
                tg.hidden[zaddr[i] >> 1] = hid;
            }
        }
    }

    static uint16_t operand(Src s, unsigned ch, bool swap) {
        const auto at = [](Slot slot, unsigned c) { return static_cast<uint16_t>(slot * 4 + c); };
        const Slot t0 = swap ? kSlotTex1 : kSlotTex0, t1 = swap ? kSlotTex0 : kSlotTex1;
        switch (s) {
        case kCombined: return at(kSlotComb0, ch);
        case kTexel0: return at(t0, ch);
        case kTexel1: return at(t1, ch);
        case kPrim: return at(kSlotPrim, ch);
        case kShade: return at(kSlotShade, ch);
        case kEnv: return at(kSlotEnv, ch);
        case kOne: return at(kSlotOne, ch);
        case kKeyCenter: return at(kSlotKeyCenter, ch);
        case kKeyScale: return at(kSlotKeyScale, ch);
        case kCombinedAlpha: return at(kSlotComb0, 3);
        case kTexel0Alpha: return at(t0, 3);
        case kTexel1Alpha: return at(t1, 3);
        case kPrimAlpha: return at(kSlotPrim, 3);
        case kShadeAlpha: return at(kSlotShade, 3);
        case kEnvAlpha: return at(kSlotEnv, 3);
        case kPrimLodFrac: return at(kSlotPrimLod, ch);
        case kConvertK4: return at(kSlotK4, ch);
        case kConvertK5: return at(kSlotK5, ch);
        case kLodFrac:  // no LOD on this path: the fraction is zero
        case kNoise:
        case kZero:
        case kSrcCount: break;
        }
        return at(kSlotZero, ch);
    }

    // combine_cycle over eight lanes: (A - B) * C + D per channel, the 9-bit result. The product
    // (up to 19 bits) is taken in halves: its bits 8..23, plus bit 7 for the rounding.
    static void combine_lanes(const uint16_t (&op)[4][4], const L16* lanes, Quad& out) {
        using namespace simd;
        using span_detail::k16;
        using span_detail::ld;
        for (unsigned c = 0; c < 4; ++c) {
            const V x = sub16(ld(lanes[op[c][0]]), ld(lanes[op[c][1]]));
            const V k = sar16<7>(shl16<7>(ld(lanes[op[c][2]])));
            const V lo = mullo16(x, k), hi = mulhi16(x, k);
            const V mid = bit_or(shr16<8>(lo), shl16<8>(hi));
            const V round = shr16<15>(shl16<8>(lo));
            span_detail::st(out.c[c], bit_and(add16(add16(mid, round), ld(lanes[op[c][3]])), k16(0x1FF)));
        }
    }

    static BlendPlan blend_plan(const OtherModes& m, unsigned c, bool divide) {
        BlendPlan b;
        b.p = m.blend_p[c];
        b.a = m.blend_a[c];
        b.m = m.blend_m[c];
        b.b = m.blend_b[c];
        b.divide = divide;
        // A zero A factor: B one (or 1 - A, which is then one) gives M exactly; B zero under the
        // division gives P.
        if (b.a == 3) {
            if (b.b == 0 || b.b == 2) b.kind = BlendPlan::TakeM;
            else if (b.b == 3 && divide) b.kind = BlendPlan::TakeP;
        }
        return b;
    }

    const Quad& blend_source(uint8_t sel, const Quad& in, const Quad& mem) const {
        switch (sel) {
        case 0: return in;
        case 1: return mem;
        case 2: return plan_.blend_color;
        default: return plan_.fog;
        }
    }

    // blend_cycle over eight lanes (the output's alpha: the input's).
    void blend_lanes(const BlendPlan& bp, const Quad& in, const Quad& mem, V pixel_alpha, Quad& out) const {
        using namespace simd;
        using span_detail::k16;
        using span_detail::ld;
        using span_detail::st;
        const Quad& P = blend_source(bp.p, in, mem);
        const Quad& M = blend_source(bp.m, in, mem);
        out.c[3] = in.c[3];
        if (bp.kind != BlendPlan::General) {
            const Quad& src = bp.kind == BlendPlan::TakeM ? M : P;
            for (unsigned c = 0; c < 3; ++c) out.c[c] = src.c[c];
            return;
        }
        V a8;
        switch (bp.a) {
        case 0: a8 = pixel_alpha; break;
        case 1: a8 = k16(plan_.fog_alpha); break;
        case 2: a8 = ld(slots_[kSlotShade].c[3]); break;
        default: a8 = zero(); break;
        }
        const V a = bit_and(sar16<3>(a8), k16(31));
        V b;
        switch (bp.b) {
        case 0: b = bit_and(sar16<3>(bit_not(a8)), k16(31)); break;
        case 1: b = bit_and(sar16<3>(ld(mem.c[3])), k16(31)); break;
        case 2: b = k16(31); break;
        default: b = zero(); break;
        }
        if (bp.divide) {
            // (P * A + M * B) / (A + B): numbers below 2^14 by 1..62, exact in single floats.
            const V den = add16(a, b);
            const V none = eq16(den, zero());
            const V den1 = select(none, k16(1), den);
            for (unsigned c = 0; c < 3; ++c) {
                const V pc = ld(P.c[c]);
                const V num = add16(mullo16(pc, a), mullo16(ld(M.c[c]), b));
                const V q = pack32(div32(zip_lo16(num, zero()), zip_lo16(den1, zero())),
                                   div32(zip_hi16(num, zero()), zip_hi16(den1, zero())));
                st(out.c[c], select(none, pc, min16(q, k16(255))));
            }
        } else {
            const V b1 = add16(b, k16(1));
            for (unsigned c = 0; c < 3; ++c) {
                const V sum = add16(mullo16(ld(P.c[c]), a), mullo16(ld(M.c[c]), b1));
                st(out.c[c], min16(sar16<5>(sum), k16(255)));
            }
        }
    }

    SpanPlan plan_;
    Quad slots_[kSlotCount] = {};
    Target target_{};
    int count_ = 0;
    L32 dx_ = {};
    alignas(16) int32_t qrow_[kLanes][8] = {};
    L32 qattr_[8] = {};
    L16 qmask_ = {}, qdither_ = {}, qadither_ = {};
    alignas(16) uint32_t qpix_[kLanes] = {};
    uint64_t pixels_ = 0;
};

}  // namespace n64_rt::rdp
