#pragma once
// The fast form of the 1- and 2-cycle pipeline: a scanline's span eight pixels at a time, every
// stage a loop over the eight lanes (plain loops the compiler turns into vector instructions),
// the modes decoded once per primitive into a SpanPlan: the combiner's inputs as indices into one
// table of lanes, constant inputs filled in, the texture tiles' wrap and fetch decided, the
// blender's cycles folded where their factors make them a plain choice.
//
// It computes exactly what the per-pixel pipeline (Core::shade_pixel) computes, which stays the
// reference and the path for everything this one leaves out: combiner noise and noise dither,
// LOD, the texture filter's convert stage, YUV and mid-texel filtering, 4- and 8-bit colour
// images, a first cycle that reads COMBINED (the previous pixel's), and groups of pixels whose
// colour and Z bytes run off RDRAM, off the image's row, or into each other.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "n64_runtime/rdp/rdp_pixel.hpp"
#include "n64_runtime/rdp/rdp_state.hpp"
#include "n64_runtime/rdp/rdp_tmem.hpp"

namespace n64_rt::rdp {

inline constexpr int kLanes = 8;

struct alignas(16) L16 {
    int16_t v[kLanes];
};
struct alignas(32) L32 {
    int32_t v[kLanes];
};
// Four channels, r g b a.
struct Quad {
    L16 c[4];
};

inline L16 splat16(int32_t x) {
    L16 r;
    for (int i = 0; i < kLanes; ++i) r.v[i] = static_cast<int16_t>(x);
    return r;
}

// ---- texture sampling

// One axis of a tile (tile_axis with its settings decided).
struct AxisPlan {
    uint32_t shr = 0, shl = 0;  // the shift: right by shr, or left by shl
    int32_t lo8 = 0, max_rel = 0;
    bool clamping = false;
    uint32_t mirror_bit = 0, keep = 0x3FF;
};

inline AxisPlan make_axis_plan(uint32_t shift, uint32_t lo, uint32_t hi, bool clamp, bool mirror, uint32_t mask) {
    AxisPlan p;
    if (shift < 11) p.shr = shift;
    else p.shl = 16 - shift;
    p.lo8 = static_cast<int32_t>(lo << 3);
    mask = std::min<uint32_t>(mask, 10);
    p.clamping = clamp || mask == 0;
    p.max_rel = (static_cast<int32_t>(hi) - static_cast<int32_t>(lo)) * 8;
    p.mirror_bit = (mirror && mask) ? 1u << mask : 0;
    p.keep = mask ? (1u << mask) - 1 : 0x3FF;
    return p;
}

// tile_axis over eight lanes of s10.5 coordinates.
inline void axis_lanes(const AxisPlan& p, const L32& in, L16& i0, L16& i1, L16& frac) {
    alignas(32) int32_t v[kLanes];
    if (p.shl) {
        for (int i = 0; i < kLanes; ++i) v[i] = static_cast<int32_t>(static_cast<uint32_t>(in.v[i]) << p.shl);
    } else {
        for (int i = 0; i < kLanes; ++i) v[i] = in.v[i] >> p.shr;
    }
    const int32_t edge = p.max_rel >> 5;
    for (int i = 0; i < kLanes; ++i) {
        const int32_t rel = static_cast<int16_t>(v[i]) - p.lo8;
        int32_t a = rel >> 5, b = a + 1, f = rel & 31;
        if (p.clamping) {
            b = b * 32 > p.max_rel ? a : b;
            const bool lt = rel < 0, ge = rel >= p.max_rel;
            a = lt ? 0 : ge ? edge : a;
            b = lt ? 0 : ge ? edge : b;
            f = (lt || ge) ? 0 : f;
        }
        const auto ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
        i0.v[i] = static_cast<int16_t>(((ua & p.mirror_bit) ? ~ua : ua) & p.keep);
        i1.v[i] = static_cast<int16_t>(((ub & p.mirror_bit) ? ~ub : ub) & p.keep);
        frac.v[i] = static_cast<int16_t>(f);
    }
}

// How a tile's texels come out of TMEM (raw: a nibble, a byte, a TLUT entry, a 16-bit texel, or a
// 32-bit texel's two halves) and how they widen to four channels.
enum class TexelGather : uint8_t { Nibble, Byte, Half, Split32 };
enum class TexelDecode : uint8_t { Rgba16, Ia16, I8, Ia8, I4, Ia4, Ci4, Rgba32 };

struct TilePlan {
    AxisPlan s, t;
    uint32_t row0 = 0, line8 = 0, mask = kTmemSize - 1, palette = 0;
    TexelGather gather = TexelGather::Half;
    TexelDecode decode = TexelDecode::Rgba16;
    bool tlut = false;
};

// The plan for a tile as kTexelFetch reads it; false for YUV texels (left to the per-pixel path).
inline bool make_tile_plan(const Tile& tile, bool tlut, bool tlut_ia, TilePlan& p) {
    p.s = make_axis_plan(tile.shift_s, tile.sl, tile.sh, tile.clamp_s, tile.mirror_s, tile.mask_s);
    p.t = make_axis_plan(tile.shift_t, tile.tl, tile.th, tile.clamp_t, tile.mirror_t, tile.mask_t);
    p.row0 = tile.tmem * 8;
    p.line8 = tile.line * 8;
    p.mask = tlut ? 0x7FFu : kTmemSize - 1;
    p.palette = tile.palette;
    p.tlut = tlut;
    const unsigned f = static_cast<unsigned>(tile.format) & 7;
    const TexelDecode entry = tlut_ia ? TexelDecode::Ia16 : TexelDecode::Rgba16;
    switch (tile.size) {
    case Size::Bits4:
        p.gather = TexelGather::Nibble;
        p.decode = tlut ? entry
                   : f == static_cast<unsigned>(Format::Ia) ? TexelDecode::Ia4
                   : (f == static_cast<unsigned>(Format::Yuv) || f == static_cast<unsigned>(Format::Ci)) ? TexelDecode::Ci4
                                                                                                            : TexelDecode::I4;
        return true;
    case Size::Bits8:
        p.gather = TexelGather::Byte;
        p.decode = tlut ? entry : f == static_cast<unsigned>(Format::Ia) ? TexelDecode::Ia8 : TexelDecode::I8;
        return true;
    case Size::Bits16:
        p.gather = TexelGather::Half;
        p.tlut = false;
        if (f == static_cast<unsigned>(Format::Yuv)) return false;
        p.decode = (f == static_cast<unsigned>(Format::Rgba) || f == static_cast<unsigned>(Format::Ci)) ? TexelDecode::Rgba16
                                                                                                      : TexelDecode::Ia16;
        return true;
    case Size::Bits32:
        p.gather = TexelGather::Split32;
        p.tlut = false;
        p.decode = TexelDecode::Rgba32;
        return true;
    }
    return false;
}

// The raw texels at (s, t) of eight lanes; `hi` the blue-alpha halves of 32-bit texels.
inline void gather_texels(const Tmem& tmem, const TilePlan& p, const L16& s, const L16& t, L16& raw, L16& hi) {
    const uint8_t* m = tmem.bytes.data();
    const auto address = [&](uint32_t s_byte, uint32_t tt) { return ((p.row0 + tt * p.line8 + s_byte) ^ ((tt & 1) << 2)); };
    const auto half = [m](uint32_t a) {
        a &= kTmemSize - 2;
        return static_cast<int16_t>((m[a] << 8) | m[a + 1]);
    };
    const auto entry = [&](uint32_t index) { return half(0x800 + (index & 0xFF) * 8); };
    switch (p.gather) {
    case TexelGather::Nibble:
        for (int i = 0; i < kLanes; ++i) {
            const auto ss = static_cast<uint32_t>(s.v[i]), tt = static_cast<uint32_t>(t.v[i]);
            const uint8_t byte = m[address(ss >> 1, tt) & p.mask];
            const uint32_t v = (ss & 1) ? byte & 0xFu : byte >> 4u;
            raw.v[i] = p.tlut ? entry((p.palette << 4) | v) : static_cast<int16_t>(v);
        }
        break;
    case TexelGather::Byte:
        for (int i = 0; i < kLanes; ++i) {
            const uint32_t v = m[address(static_cast<uint32_t>(s.v[i]), static_cast<uint32_t>(t.v[i])) & p.mask];
            raw.v[i] = p.tlut ? entry(v) : static_cast<int16_t>(v);
        }
        break;
    case TexelGather::Half:
        for (int i = 0; i < kLanes; ++i)
            raw.v[i] = half(address(static_cast<uint32_t>(s.v[i]) * 2, static_cast<uint32_t>(t.v[i])) & p.mask);
        break;
    case TexelGather::Split32:
        for (int i = 0; i < kLanes; ++i) {
            const uint32_t a = address(static_cast<uint32_t>(s.v[i]) * 2, static_cast<uint32_t>(t.v[i])) & 0x7FF;
            raw.v[i] = half(a);
            hi.v[i] = half(a | 0x800);
        }
        break;
    }
}

// Raw texels to channels, as the texel decoders of rdp_tmem.hpp widen them.
inline void decode_texels(TexelDecode d, uint32_t palette, const L16& raw, const L16& hi, Quad& q) {
    int16_t *r = q.c[0].v, *g = q.c[1].v, *b = q.c[2].v, *a = q.c[3].v;
    const auto x5 = [](int32_t v) { return static_cast<int16_t>((v << 3) | (v >> 2)); };
    switch (d) {
    case TexelDecode::Rgba16:
        for (int i = 0; i < kLanes; ++i) {
            const int32_t c = static_cast<uint16_t>(raw.v[i]);
            r[i] = x5((c >> 11) & 31);
            g[i] = x5((c >> 6) & 31);
            b[i] = x5((c >> 1) & 31);
            a[i] = static_cast<int16_t>((c & 1) ? 255 : 0);
        }
        break;
    case TexelDecode::Ia16:
        for (int i = 0; i < kLanes; ++i) {
            const int32_t c = static_cast<uint16_t>(raw.v[i]);
            r[i] = g[i] = b[i] = static_cast<int16_t>(c >> 8);
            a[i] = static_cast<int16_t>(c & 0xFF);
        }
        break;
    case TexelDecode::I8:
    case TexelDecode::I4:
    case TexelDecode::Ci4: {
        const int32_t mul = d == TexelDecode::I4 ? 0x11 : 1;
        const int32_t add = d == TexelDecode::Ci4 ? static_cast<int32_t>(palette << 4) : 0;
        for (int i = 0; i < kLanes; ++i) r[i] = g[i] = b[i] = a[i] = static_cast<int16_t>(raw.v[i] * mul + add);
        break;
    }
    case TexelDecode::Ia8:
        for (int i = 0; i < kLanes; ++i) {
            r[i] = g[i] = b[i] = static_cast<int16_t>((raw.v[i] >> 4) * 0x11);
            a[i] = static_cast<int16_t>((raw.v[i] & 0xF) * 0x11);
        }
        break;
    case TexelDecode::Ia4:
        for (int i = 0; i < kLanes; ++i) {
            const int32_t i3 = raw.v[i] >> 1;
            r[i] = g[i] = b[i] = static_cast<int16_t>((i3 << 5) | (i3 << 2) | (i3 >> 1));
            a[i] = static_cast<int16_t>((raw.v[i] & 1) ? 255 : 0);
        }
        break;
    case TexelDecode::Rgba32:
        for (int i = 0; i < kLanes; ++i) {
            const int32_t rg = static_cast<uint16_t>(raw.v[i]), ba = static_cast<uint16_t>(hi.v[i]);
            r[i] = static_cast<int16_t>(rg >> 8);
            g[i] = static_cast<int16_t>(rg & 0xFF);
            b[i] = static_cast<int16_t>(ba >> 8);
            a[i] = static_cast<int16_t>(ba & 0xFF);
        }
        break;
    }
}

// One tile sampled at eight lanes' (s, t): the first texel of the footprint, or the three-point
// filter over the triangle of the footprint the sample falls in (the texel it shares with no
// other corner, weighted towards the two beside it).
inline void sample_lanes(const Tmem& tmem, const TilePlan& p, bool bilinear, const L32& s, const L32& t, Quad& out) {
    L16 s0, s1, fs, t0, t1, ft, raw, hi;
    axis_lanes(p.s, s, s0, s1, fs);
    axis_lanes(p.t, t, t0, t1, ft);
    if (!bilinear) {
        gather_texels(tmem, p, s0, t0, raw, hi);
        decode_texels(p.decode, p.palette, raw, hi, out);
        return;
    }
    L16 sb, tb, ws, wt;
    for (int i = 0; i < kLanes; ++i) {
        const bool upper = fs.v[i] + ft.v[i] >= 32;
        sb.v[i] = upper ? s1.v[i] : s0.v[i];
        tb.v[i] = upper ? t1.v[i] : t0.v[i];
        ws.v[i] = static_cast<int16_t>(upper ? 32 - ft.v[i] : fs.v[i]);
        wt.v[i] = static_cast<int16_t>(upper ? 32 - fs.v[i] : ft.v[i]);
    }
    Quad base, across, down;
    gather_texels(tmem, p, sb, tb, raw, hi);
    decode_texels(p.decode, p.palette, raw, hi, base);
    gather_texels(tmem, p, s1, t0, raw, hi);
    decode_texels(p.decode, p.palette, raw, hi, across);
    gather_texels(tmem, p, s0, t1, raw, hi);
    decode_texels(p.decode, p.palette, raw, hi, down);
    for (int c = 0; c < 4; ++c) {
        const int16_t *b = base.c[c].v, *x = across.c[c].v, *y = down.c[c].v;
        int16_t* o = out.c[c].v;
        for (int i = 0; i < kLanes; ++i)
            o[i] = static_cast<int16_t>(b[i] + ((ws.v[i] * (x[i] - b[i]) + wt.v[i] * (y[i] - b[i]) + 0x10) >> 5));
    }
}

// ---- the plan

// The combiner's inputs as slots of four channels in one table; an operand is slot * 4 + channel.
enum Slot : uint8_t {
    kSlotTex0, kSlotTex1, kSlotShade, kSlotComb0, kSlotZero, kSlotOne, kSlotPrim, kSlotEnv, kSlotKeyCenter,
    kSlotKeyScale, kSlotK4, kSlotK5, kSlotPrimLod, kSlotCount
};

struct BlendPlan {
    // What the cycle computes: its general equation, or exactly its P or M input.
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
    bool force_blend = false, plain_alpha = false;
    uint8_t last_p = 0;
    CvgDest cvg_dest = CvgDest::Clamp;
    bool color_on_cvg = false;
    bool c32 = false;
    uint8_t rgb_dither = 3;
    Color blend_color, fog;
    uint32_t color_address = 0, color_width = 0, z_address = 0;
};

// The span pipeline: its plan, the table of combiner inputs, and the stages of one group.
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
        // Noise, the convert stage, LOD and mid-texel filtering stay with the per-pixel path.
        if (cb.uses(kNoise) || m.rgb_dither == 2 || (m.alpha_compare && m.dither_alpha)) return false;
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
            if ((p.sample[0] && !m.bi_lerp0) || (p.sample[1] && !m.bi_lerp1)) return false;
            p.bilinear = m.bilinear;
            if (p.bilinear && m.mid_texel) return false;
            for (unsigned k = 0; k < 2; ++k)
                if (p.sample[k] && !make_tile_plan(st.tiles[(tile + k) & 7], m.tlut, m.tlut_ia, p.tile[k])) return false;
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
        const auto quad_of = [](const Color& c) {
            Quad q;
            q.c[0] = splat16(c.r), q.c[1] = splat16(c.g), q.c[2] = splat16(c.b), q.c[3] = splat16(c.a);
            return q;
        };
        const auto set = [&](Slot s, const Color& c) { slots_[s] = quad_of(c); };
        const auto splat = [](int32_t v) { return Color{v, v, v, v}; };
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
        p.cvg_dest = m.cvg_dest;
        p.color_on_cvg = m.color_on_cvg;
        p.c32 = ci.size == Size::Bits32;
        p.rgb_dither = m.rgb_dither;
        p.blend_color = st.blend;
        p.fog = st.fog;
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

    // Queues pixel (x, y) with coverage mask `mask` and attributes `attr` (r g b a s t w z);
    // eight make a group, drawn at once.
    void push(int32_t x, int32_t y, uint8_t mask, const int32_t* attr) {
        const int i = count_;
        qx_[i] = x;
        qy_[i] = y;
        qmask_[i] = mask;
        std::memcpy(qattr_[i], attr, sizeof qattr_[i]);
        if (++count_ == kLanes) flush();
    }

    // Draws the queued pixels; returns the number that passed the alpha compare since the last call.
    void flush() {
        if (count_ == 0) return;
        for (int i = count_; i < kLanes; ++i) qmask_[i] = 0;
        draw_group();
        count_ = 0;
    }
    uint64_t take_pixels() {
        const uint64_t n = pixels_;
        pixels_ = 0;
        return n;
    }

private:
    void draw_group() {
        const SpanPlan& p = plan_;
        const Target& tg = target_;
        // Attributes by lane.
        L32 at[8];
        for (unsigned k = 0; k < 8; ++k)
            for (int i = 0; i < kLanes; ++i) at[k].v[i] = qattr_[i][k];

        Quad* slot = slots_;
        if (p.shade) {
            for (unsigned c = 0; c < 4; ++c)
                for (int i = 0; i < kLanes; ++i) slot[kSlotShade].c[c].v[i] = static_cast<int16_t>(clamp9(at[c].v[i] >> 16));
        }
        if (p.sample[0]) {
            L32 s, t;
            if (p.persp) {
                for (int i = 0; i < kLanes; ++i)
                    perspective_divide(at[4].v[i] >> 16, at[5].v[i] >> 16, (at[6].v[i] >> 16) & 0xFFFF, s.v[i], t.v[i]);
            } else {
                for (int i = 0; i < kLanes; ++i) {
                    s.v[i] = at[4].v[i] >> 16;
                    t.v[i] = at[5].v[i] >> 16;
                }
            }
            sample_lanes(*tg.tmem, p.tile[0], p.bilinear, s, t, slot[kSlotTex0]);
            if (p.sample[1]) sample_lanes(*tg.tmem, p.tile[1], p.bilinear, s, t, slot[kSlotTex1]);
        }

        // The combiner: cycle 0 into COMBINED when there are two, then the last cycle.
        L16* lanes = &slot[0].c[0];
        Quad pixel;
        if (p.two) {
            Quad c0;
            combine_lanes(p.op[0], lanes, c0);
            for (unsigned c = 0; c < 4; ++c)
                for (int i = 0; i < kLanes; ++i) slot[kSlotComb0].c[c].v[i] = static_cast<int16_t>(ext9(c0.c[c].v[i]));
        }
        // 1-cycle mode runs the combiner's second cycle.
        combine_lanes(p.op[1], lanes, pixel);
        for (unsigned c = 0; c < 4; ++c)
            for (int i = 0; i < kLanes; ++i) pixel.c[c].v[i] = static_cast<int16_t>(clamp9(pixel.c[c].v[i]));

        // Coverage and alpha.
        L16 cvg, live;
        for (int i = 0; i < kLanes; ++i) {
            cvg.v[i] = kBitCount[qmask_[i]];
            live.v[i] = qmask_[i] && (p.antialias ? cvg.v[i] != 0 : (qmask_[i] & 0x80) != 0);
        }
        int16_t* alpha = pixel.c[3].v;
        if (p.cvg_times_alpha) {
            for (int i = 0; i < kLanes; ++i) {
                const int32_t temp = (alpha[i] * cvg.v[i] + 4) >> 3;
                cvg.v[i] = static_cast<int16_t>(temp >> 5);
                if (p.alpha_cvg_select) alpha[i] = static_cast<int16_t>(temp);
            }
        } else if (p.alpha_cvg_select) {
            for (int i = 0; i < kLanes; ++i) alpha[i] = static_cast<int16_t>(std::min(cvg.v[i] << 5, 255));
        }
        if (p.alpha_compare)
            for (int i = 0; i < kLanes; ++i) live.v[i] = live.v[i] && alpha[i] >= p.alpha_threshold;
        unsigned count = 0;
        for (int i = 0; i < kLanes; ++i) count += live.v[i] ? 1 : 0;
        if (!count) return;
        pixels_ += count;

        // The colour image's pixels.
        uint8_t* const ram = tg.ram.bytes;
        uint32_t caddr[kLanes], zaddr[kLanes];
        for (int i = 0; i < kLanes; ++i) {
            const uint32_t pix = static_cast<uint32_t>(qy_[i]) * p.color_width + static_cast<uint32_t>(qx_[i]);
            caddr[i] = p.color_address + pix * (p.c32 ? 4 : 2);
            zaddr[i] = p.z_address + pix * 2;
        }
        alignas(32) uint32_t old[kLanes] = {};
        uint8_t old_hidden[kLanes] = {};
        for (int i = 0; i < kLanes; ++i) {
            if (!live.v[i]) continue;
            const uint8_t* c = ram + caddr[i];
            if (p.c32) {
                old[i] = (uint32_t{c[0]} << 24) | (uint32_t{c[1]} << 16) | (uint32_t{c[2]} << 8) | c[3];
            } else {
                old[i] = (uint32_t{c[0]} << 8) | c[1];
                old_hidden[i] = tg.hidden[caddr[i] >> 1];
            }
        }
        Quad mem;
        L16 memcvg;
        for (int i = 0; i < kLanes; ++i) {
            const uint32_t v = old[i];
            uint32_t c3;
            if (p.c32) {
                mem.c[0].v[i] = static_cast<int16_t>(v >> 24);
                mem.c[1].v[i] = static_cast<int16_t>((v >> 16) & 0xFF);
                mem.c[2].v[i] = static_cast<int16_t>((v >> 8) & 0xFF);
                mem.c[3].v[i] = static_cast<int16_t>(v & 0xE0);
                c3 = (v >> 5) & 7;
            } else {
                mem.c[0].v[i] = static_cast<int16_t>((v >> 8) & 0xF8);
                mem.c[1].v[i] = static_cast<int16_t>((v >> 3) & 0xF8);
                mem.c[2].v[i] = static_cast<int16_t>((v << 2) & 0xF8);
                c3 = ((v & 1u) << 2) | old_hidden[i];
                mem.c[3].v[i] = static_cast<int16_t>(c3 << 5);
            }
            memcvg.v[i] = static_cast<int16_t>(p.image_read ? c3 : 0);
            if (!p.image_read) mem.c[3].v[i] = 0;
            if (!p.need_memory) mem.c[0].v[i] = mem.c[1].v[i] = mem.c[2].v[i] = mem.c[3].v[i] = 0;
        }
        L16 sum, overflow;
        for (int i = 0; i < kLanes; ++i) {
            sum.v[i] = static_cast<int16_t>(cvg.v[i] + (p.image_read ? memcvg.v[i] + 1 : 0));
            overflow.v[i] = sum.v[i] > 8;
        }

        // Depth.
        alignas(32) uint32_t z[kLanes];
        if (p.z_compare || p.z_update) {
            for (int i = 0; i < kLanes; ++i)
                z[i] = p.z_prim ? p.z : static_cast<uint32_t>(std::clamp(at[7].v[i] >> 13, 0, 0x3FFFF));
        }
        if (p.z_compare) {
            for (int i = 0; i < kLanes; ++i) {
                if (!live.v[i]) continue;
                const uint32_t stored = (uint32_t{ram[zaddr[i]]} << 8) | ram[zaddr[i] + 1];
                const uint32_t old_z = z_decompress(stored >> 2);
                const uint32_t old_dz4 = ((stored & 3u) << 2) | tg.hidden[zaddr[i] >> 1];
                if (!z_compare(p.z_mode, z[i], p.dz, old_z, old_dz4, overflow.v[i] != 0).pass) live.v[i] = 0;
            }
        }

        // The blender.
        Quad first = pixel;
        if (p.two) blend_lanes(p.blend[0], pixel, mem, alpha, first);
        Quad out;
        blend_last(p, first, pixel, mem, overflow, out);

        // The coverage left and the pixels written.
        L16 newcvg;
        for (int i = 0; i < kLanes; ++i) {
            const int32_t cv = cvg.v[i], s = sum.v[i];
            int32_t r = 0;
            switch (p.cvg_dest) {
            case CvgDest::Clamp: r = overflow.v[i] ? cv - 1 : s - 1; break;
            case CvgDest::Wrap: r = (s - 1) & 7; break;
            case CvgDest::Zap: r = 7; break;
            case CvgDest::Save: r = memcvg.v[i]; break;
            }
            newcvg.v[i] = static_cast<int16_t>(r);
        }
        const uint8_t* dither = p.rgb_dither == 0 ? kMagicSquare : p.rgb_dither == 1 ? kBayer : nullptr;
        for (int i = 0; i < kLanes; ++i) {
            if (!live.v[i]) continue;
            const auto nc = static_cast<uint32_t>(newcvg.v[i]);
            const bool write = !(p.color_on_cvg && !overflow.v[i]);
            uint8_t* c = ram + caddr[i];
            if (p.c32) {
                const uint32_t v = write ? (static_cast<uint32_t>(out.c[0].v[i]) << 24) |
                                               (static_cast<uint32_t>(out.c[1].v[i]) << 16) |
                                               (static_cast<uint32_t>(out.c[2].v[i]) << 8) | (nc << 5)
                                         : (old[i] & ~0xFFu) | (nc << 5);
                c[0] = static_cast<uint8_t>(v >> 24);
                c[1] = static_cast<uint8_t>(v >> 16);
                c[2] = static_cast<uint8_t>(v >> 8);
                c[3] = static_cast<uint8_t>(v);
            } else {
                int32_t r = out.c[0].v[i], g = out.c[1].v[i], b = out.c[2].v[i];
                if (dither) {
                    const int32_t d = dither[(static_cast<unsigned>(qy_[i]) & 3) * 4 + (static_cast<unsigned>(qx_[i]) & 3)];
                    r = dither_channel(r, d);
                    g = dither_channel(g, d);
                    b = dither_channel(b, d);
                }
                const uint32_t v = write ? static_cast<uint32_t>(((r >> 3) << 11) | ((g >> 3) << 6) | ((b >> 3) << 1)) |
                                               ((nc >> 2) & 1)
                                         : (old[i] & ~1u) | ((nc >> 2) & 1);
                c[0] = static_cast<uint8_t>(v >> 8);
                c[1] = static_cast<uint8_t>(v);
                tg.hidden[caddr[i] >> 1] = static_cast<uint8_t>(nc & 3);
            }
        }
        if (p.z_update) {
            const uint32_t low = p.dz4 >> 2;
            const auto hid = static_cast<uint8_t>(p.dz4 & 3);
            for (int i = 0; i < kLanes; ++i) {
                if (!live.v[i]) continue;
                const uint32_t v = (z_compress(z[i]) << 2) | low;
                ram[zaddr[i]] = static_cast<uint8_t>(v >> 8);
                ram[zaddr[i] + 1] = static_cast<uint8_t>(v);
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

    // combine_cycle over eight lanes: (A - B) * C + D per channel, the 9-bit result.
    static void combine_lanes(const uint16_t (&op)[4][4], const L16* lanes, Quad& out) {
        for (unsigned c = 0; c < 4; ++c) {
            const int16_t *a = lanes[op[c][0]].v, *b = lanes[op[c][1]].v, *cc = lanes[op[c][2]].v, *d = lanes[op[c][3]].v;
            int16_t* o = out.c[c].v;
            for (int i = 0; i < kLanes; ++i) {
                // C as a 9-bit signed number; the sum's low 8 bits round.
                const int32_t k = static_cast<int16_t>(static_cast<uint16_t>(cc[i]) << 7) >> 7;
                const int32_t prod = (a[i] - b[i]) * k;
                o[i] = static_cast<int16_t>((((prod + 0x80) >> 8) + d[i]) & 0x1FF);
            }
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

    const Quad& blend_source(uint8_t sel, const Quad& in, const Quad& mem, Quad& scratch) const {
        switch (sel) {
        case 0: return in;
        case 1: return mem;
        case 2: scratch = constant(plan_.blend_color); return scratch;
        default: scratch = constant(plan_.fog); return scratch;
        }
    }
    static Quad constant(const Color& c) {
        Quad q;
        q.c[0] = splat16(c.r), q.c[1] = splat16(c.g), q.c[2] = splat16(c.b), q.c[3] = splat16(c.a);
        return q;
    }

    // blend_cycle over eight lanes (alpha: the input's).
    void blend_lanes(const BlendPlan& bp, const Quad& in, const Quad& mem, const int16_t* pixel_alpha, Quad& out) const {
        Quad sp, sm;
        const Quad& P = blend_source(bp.p, in, mem, sp);
        const Quad& M = blend_source(bp.m, in, mem, sm);
        out.c[3] = in.c[3];
        if (bp.kind == BlendPlan::TakeM || bp.kind == BlendPlan::TakeP) {
            const Quad& src = bp.kind == BlendPlan::TakeM ? M : P;
            for (unsigned c = 0; c < 3; ++c) out.c[c] = src.c[c];
            return;
        }
        L16 fa, fb;
        for (int i = 0; i < kLanes; ++i) {
            int32_t a8 = 0;
            switch (bp.a) {
            case 0: a8 = pixel_alpha[i]; break;
            case 1: a8 = plan_.fog.a; break;
            case 2: a8 = slots_[kSlotShade].c[3].v[i]; break;
            default: a8 = 0; break;
            }
            const int32_t a = (a8 >> 3) & 31;
            int32_t b = 0;
            switch (bp.b) {
            case 0: b = (~a8 >> 3) & 31; break;
            case 1: b = (mem.c[3].v[i] >> 3) & 31; break;
            case 2: b = 31; break;
            default: b = 0; break;
            }
            fa.v[i] = static_cast<int16_t>(a);
            fb.v[i] = static_cast<int16_t>(b);
        }
        for (unsigned c = 0; c < 3; ++c) {
            const int16_t *pc = P.c[c].v, *mc = M.c[c].v;
            int16_t* o = out.c[c].v;
            if (bp.divide) {
                // The quotient of numbers below 2^14 by 1..62: a float division is exact here.
                for (int i = 0; i < kLanes; ++i) {
                    const int32_t den = fa.v[i] + fb.v[i];
                    const int32_t num = pc[i] * fa.v[i] + mc[i] * fb.v[i];
                    const auto q = static_cast<int32_t>(static_cast<float>(num) / static_cast<float>(den ? den : 1));
                    o[i] = static_cast<int16_t>(den ? std::min(q, 255) : pc[i]);
                }
            } else {
                for (int i = 0; i < kLanes; ++i)
                    o[i] = static_cast<int16_t>(std::min((pc[i] * fa.v[i] + mc[i] * (fb.v[i] + 1)) >> 5, 255));
            }
        }
    }

    // The last cycle: blended where the coverage lets it (always when forced) unless the pixel is
    // opaque under the plain alpha blend; else its P input as it is.
    void blend_last(const SpanPlan& p, const Quad& first, const Quad& pixel, const Quad& mem, const L16& overflow,
                    Quad& out) const {
        const BlendPlan& bp = p.blend[p.two ? 1 : 0];
        Quad blended;
        blend_lanes(bp, first, mem, pixel.c[3].v, blended);
        Quad scratch;
        const Quad& keep = blend_source(p.last_p, first, mem, scratch);
        for (unsigned c = 0; c < 3; ++c) {
            for (int i = 0; i < kLanes; ++i) {
                const bool blend = (p.force_blend || !overflow.v[i]) && !(p.plain_alpha && pixel.c[3].v[i] >= 0xFF);
                out.c[c].v[i] = blend ? blended.c[c].v[i] : keep.c[c].v[i];
            }
        }
    }

    SpanPlan plan_;
    Quad slots_[kSlotCount] = {};
    Target target_{};
    int count_ = 0;
    int32_t qx_[kLanes] = {}, qy_[kLanes] = {};
    uint8_t qmask_[kLanes] = {};
    int32_t qattr_[kLanes][8] = {};
    uint64_t pixels_ = 0;
};

}  // namespace n64_rt::rdp
