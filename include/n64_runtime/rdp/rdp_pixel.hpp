#pragma once
// The per-pixel units of the RDP pipeline, each as the hardware computes it in integers: the
// texture coordinate unit (shift, tile offset, clamp, mirror, mask), the texture filter (point,
// three-point "bilinear", YUV convert), the colour combiner, the blender, the Z unit with its
// compressed format, dithering and the colour image's pixel formats with their coverage bits.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "n64_runtime/rdp/rdp_state.hpp"
#include "n64_runtime/rdp/rdp_tmem.hpp"

namespace n64_rt::rdp {

// ---- texture coordinates and filtering

// One axis of a tile coordinate: s10.5 in, integer texels of the 2x2 footprint and the fraction
// out, each texel already clamped, mirrored and masked.
struct Axis {
    uint32_t i0 = 0, i1 = 0;
    int32_t frac = 0;
};

inline Axis tile_axis(int32_t v, uint32_t shift, uint32_t lo, uint32_t hi, bool clamp, bool mirror, uint32_t mask) {
    // Shifts 1..10 divide, 11..15 multiply (by 2^(16 - shift)).
    if (shift < 11) {
        v >>= shift;
    } else {
        v = static_cast<int32_t>(static_cast<uint32_t>(v) << (16 - shift));
    }
    v = sign_extend(static_cast<uint32_t>(v) & 0xFFFF, 16);
    int32_t rel = v - static_cast<int32_t>(lo << 3);
    mask = std::min<uint32_t>(mask, 10);
    const bool clamping = clamp || mask == 0;
    const int32_t max_rel = (static_cast<int32_t>(hi) - static_cast<int32_t>(lo)) << 3;
    Axis a;
    int32_t i;
    int32_t i1;
    if (clamping && rel < 0) {
        i = i1 = 0;
        a.frac = 0;
    } else if (clamping && rel >= max_rel) {
        i = i1 = max_rel >> 5;
        a.frac = 0;
    } else {
        i = rel >> 5;
        i1 = i + 1;
        a.frac = rel & 31;
        if (clamping && (i1 << 5) > max_rel) i1 = i;
    }
    const uint32_t mirror_bit = (mirror && mask) ? 1u << mask : 0;
    const uint32_t keep = mask ? (1u << mask) - 1 : 0x3FF;
    const auto wrap = [&](int32_t x) {
        const auto u = static_cast<uint32_t>(x);
        return ((u & mirror_bit) ? ~u : u) & keep;
    };
    a.i0 = wrap(i);
    a.i1 = wrap(i1);
    return a;
}

// The filter over one texel decoder, inlined into it: one texel, or the three-point filter the
// hardware calls bilinear (the triangle of the 2x2 footprint the sample falls in), or with
// mid_texel a plain average where the sample sits in the footprint's centre.
template <TexelFetch Fetch>
Color filter_texels(const Tmem& tmem, const Tile& tile, const Axis& as, const Axis& at, TexelContext ctx, bool bilinear,
                    bool mid_texel) {
    if (!bilinear) return Fetch(tmem, tile, as.i0, at.i0, ctx);
    const Color t00 = Fetch(tmem, tile, as.i0, at.i0, ctx);
    const Color t10 = Fetch(tmem, tile, as.i1, at.i0, ctx);
    const Color t01 = Fetch(tmem, tile, as.i0, at.i1, ctx);
    const Color t11 = Fetch(tmem, tile, as.i1, at.i1, ctx);
    const int32_t fs = as.frac, ft = at.frac;
    if (mid_texel && fs == 16 && ft == 16) {
        return Color{(t00.r + t10.r + t01.r + t11.r + 2) >> 2, (t00.g + t10.g + t01.g + t11.g + 2) >> 2,
                     (t00.b + t10.b + t01.b + t11.b + 2) >> 2, (t00.a + t10.a + t01.a + t11.a + 2) >> 2};
    }
    const auto tri = [](int32_t base, int32_t ds, int32_t dt, int32_t fa, int32_t fb) {
        return base + ((fa * ds + fb * dt + 0x10) >> 5);
    };
    if (fs + ft < 32) {
        return Color{tri(t00.r, t10.r - t00.r, t01.r - t00.r, fs, ft), tri(t00.g, t10.g - t00.g, t01.g - t00.g, fs, ft),
                     tri(t00.b, t10.b - t00.b, t01.b - t00.b, fs, ft), tri(t00.a, t10.a - t00.a, t01.a - t00.a, fs, ft)};
    }
    const int32_t is = 32 - fs, it = 32 - ft;
    return Color{tri(t11.r, t01.r - t11.r, t10.r - t11.r, is, it), tri(t11.g, t01.g - t11.g, t10.g - t11.g, is, it),
                 tri(t11.b, t01.b - t11.b, t10.b - t11.b, is, it), tri(t11.a, t01.a - t11.a, t10.a - t11.a, is, it)};
}

using TexelFilter = Color (*)(const Tmem&, const Tile&, const Axis&, const Axis&, TexelContext, bool, bool);

// The filter for each entry of kTexelFetch, by format and size.
template <size_t... I>
constexpr std::array<TexelFilter, 32> make_filters(std::index_sequence<I...>) {
    return {&filter_texels<kTexelFetch[I / 4][I % 4]>...};
}
inline constexpr std::array<TexelFilter, 32> kTexelFilter = make_filters(std::make_index_sequence<32>{});

// The colour of a tile at (s, t), both s10.5. Without `filter` (bi_lerp off: the filter converts
// instead) the first texel of the footprint.
inline Color sample_tile(const Tmem& tmem, const OtherModes& m, const Tile& tile, int32_t s, int32_t t,
                         bool filter = true) {
    const Axis as = tile_axis(s, tile.shift_s, tile.sl, tile.sh, tile.clamp_s, tile.mirror_s, tile.mask_s);
    const Axis at = tile_axis(t, tile.shift_t, tile.tl, tile.th, tile.clamp_t, tile.mirror_t, tile.mask_t);
    const TexelFilter f = kTexelFilter[(static_cast<unsigned>(tile.format) & 7) * 4 + (static_cast<unsigned>(tile.size) & 3)];
    return f(tmem, tile, as, at, TexelContext{m.tlut, m.tlut_ia}, m.bilinear && filter, m.mid_texel);
}

// The texture filter's convert stage (r = U, g = V, b = Y; U and V signed): the first half of the
// YUV to RGB conversion with K0..K3, which hold their factors times 128 (the constants libultra
// gives for the standard conversion: 175 for 1.371 and so on); the combiner finishes it with K4
// and K5.
inline Color yuv_convert(const Color& c, const int32_t k[6]) {
    const int32_t u = sign_extend(static_cast<uint32_t>(c.r) & 0x1FF, 9);
    const int32_t v = sign_extend(static_cast<uint32_t>(c.g) & 0x1FF, 9);
    const int32_t y = c.b;
    return Color{y + ((k[0] * v + 0x40) >> 7), y + ((k[1] * u + k[2] * v + 0x40) >> 7), y + ((k[3] * u + 0x40) >> 7),
                 c.a};
}

// s / w and t / w for perspective correction: s and t s10.5, w unsigned 0.16 of the range; the
// result saturates where the hardware's divider does.
inline void perspective_divide(int32_t s, int32_t t, int32_t w, int32_t& out_s, int32_t& out_t) {
    if (w <= 0) {
        out_s = s >= 0 ? 0x7FFF : -0x8000;
        out_t = t >= 0 ? 0x7FFF : -0x8000;
        return;
    }
    const auto div = [w](int32_t v) {
        const int64_t q = (static_cast<int64_t>(v) << 15) / w;
        return static_cast<int32_t>(std::clamp<int64_t>(q, -0x10000, 0xFFFF));
    };
    out_s = div(s);
    out_t = div(t);
}

// ---- the colour combiner

// A, B and D read their 9 bits as ext9 does, C as a plain 9-bit signed number. The sources are
// kept as ext9 reads them (CombinerInputs), so only C needs converting here.
inline int32_t combine_channel(int32_t a, int32_t b, int32_t c, int32_t d) {
    const int32_t sum = (a - b) * sign_extend(static_cast<uint32_t>(c) & 0x1FF, 9) + (d << 8) + 0x80;
    return (sum >> 8) & 0x1FF;
}

inline Color ext9(const Color& c) { return Color{ext9(c.r), ext9(c.g), ext9(c.b), ext9(c.a)}; }

// The sources a cycle reads, indexed by Src, each channel as ext9 reads it (ext9(v) == v). The
// caller fills the per-pixel ones.
struct CombinerInputs {
    Color src[kSrcCount];
};

// One cycle: (A - B) * C + D per channel; the 9-bit result, to be read with ext9 (as the next
// cycle's COMBINED) or clamp9 (as the pipeline's output).
inline Color combine_cycle(const CombineCycle& cc, const CombinerInputs& in) {
    const Color &a = in.src[cc.rgb_a], &b = in.src[cc.rgb_b], &c = in.src[cc.rgb_c], &d = in.src[cc.rgb_d];
    return Color{combine_channel(a.r, b.r, c.r, d.r), combine_channel(a.g, b.g, c.g, d.g),
                 combine_channel(a.b, b.b, c.b, d.b),
                 combine_channel(in.src[cc.alpha_a].a, in.src[cc.alpha_b].a, in.src[cc.alpha_c].a, in.src[cc.alpha_d].a)};
}

// ---- coverage

// Sample offsets (eighth pixels) of the two samples on each subscanline.
inline constexpr int32_t kSampleX[4][2] = {{0, 4}, {2, 6}, {0, 4}, {2, 6}};

// Samples set in a pixel's coverage mask.
inline constexpr std::array<uint8_t, 256> kBitCount = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>((i & 1) + t[i >> 1]);
    return t;
}();

// ---- dithering

// 4x4 matrices by (y & 3, x & 3): the magic square and the Bayer order.
inline constexpr uint8_t kMagicSquare[16] = {0, 6, 1, 7, 4, 2, 5, 3, 3, 5, 2, 4, 7, 1, 6, 0};
inline constexpr uint8_t kBayer[16] = {0, 4, 1, 5, 4, 0, 5, 1, 3, 7, 2, 6, 7, 3, 6, 2};

// A channel about to lose its low three bits rounds up when they exceed the dither value.
inline int32_t dither_channel(int32_t c, int32_t dither) {
    if ((c & 7) > dither) c = c >= 0xF8 ? 0xFF : (c & 0xF8) + 8;
    return c;
}

// The alpha dither's matrices by (alpha select, RGB select): its pattern is the RGB dither's
// matrix, the inverted pattern that matrix's complement (7 - d). The documentation names no
// pattern under RGB noise or no RGB dither: without RGB dither it is Bayer's (as cen64 draws it),
// under RGB noise the magic square's (unchecked). Noise (select 2) is drawn per pixel; select 3
// adds nothing.
inline constexpr auto kInverted = [](const uint8_t (&m)[16]) {
    std::array<uint8_t, 16> t{};
    for (unsigned i = 0; i < 16; ++i) t[i] = static_cast<uint8_t>(7 - m[i]);
    return t;
};
inline constexpr std::array<uint8_t, 16> kMagicSquareInverted = kInverted(kMagicSquare);
inline constexpr std::array<uint8_t, 16> kBayerInverted = kInverted(kBayer);
inline const uint8_t* alpha_dither_matrix(uint8_t alpha_sel, uint8_t rgb_sel) {
    const bool bayer = rgb_sel == 1 || rgb_sel == 3;
    if (alpha_sel == 0) return bayer ? kBayer : kMagicSquare;
    if (alpha_sel == 1) return bayer ? kBayerInverted.data() : kMagicSquareInverted.data();
    return nullptr;
}
// The combiner's alpha with the dither value added, as the alpha compare and the blender take it.
constexpr int32_t dither_alpha(int32_t alpha, int32_t dither) { return std::min(alpha + dither, 255); }

// The chroma key's alpha: for each channel, the key width (4.8, 1.0 = 256) less the distance of
// the combiner's result ((colour - centre) * scale as a key combiner computes it) from 0, clamped
// to 0..255; the smallest of the three. A width above 1.0 never keys its channel out entirely.
inline int32_t key_alpha(const Color& combined, const State& st) {
    const int32_t c[3] = {combined.r, combined.g, combined.b};
    int32_t a = 255;
    for (unsigned i = 0; i < 3; ++i) {
        const int32_t d = std::abs(ext9(c[i]));
        a = std::min(a, std::clamp(static_cast<int32_t>(st.key_width[i]) - d, 0, 255));
    }
    return a;
}

// ---- Z

// The 18-bit depth as the Z buffer keeps it: a 3-bit exponent counting the leading ones of the
// top bits and an 11-bit mantissa.
struct ZFormat {
    uint32_t shift;
    uint32_t base;
};
inline constexpr ZFormat kZFormat[8] = {{6, 0x00000}, {5, 0x20000}, {4, 0x30000}, {3, 0x38000},
                                        {2, 0x3C000}, {1, 0x3E000}, {0, 0x3F000}, {0, 0x3F800}};

inline uint32_t z_compress(uint32_t z) {
    z &= 0x3FFFF;
    // The exponent counts the leading ones of the 18 bits, at most 7.
    const uint32_t ones = static_cast<uint32_t>(std::countl_one(static_cast<uint32_t>(z << 14)));
    const uint32_t e = std::min(ones, 7u);
    return (e << 11) | (((z - kZFormat[e].base) >> kZFormat[e].shift) & 0x7FF);
}
inline uint32_t z_decompress(uint32_t z14) {
    const uint32_t e = (z14 >> 11) & 7;
    return kZFormat[e].base + ((z14 & 0x7FF) << kZFormat[e].shift);
}
// Delta Z as the buffer keeps it: the position of its highest bit (0..15).
inline uint32_t dz_compress(uint32_t dz) {
    dz &= 0xFFFF;
    return dz ? static_cast<uint32_t>(std::bit_width(dz)) - 1 : 0;
}

// A pixel's delta Z as the Z unit takes it: the power of two above its highest bit.
inline uint32_t normalize_dz(uint32_t dz) {
    if (dz == 0) return 1;
    if (dz & 0xC000) return 0x8000;
    uint32_t p = 1;
    while (p <= dz) p <<= 1;
    return p;
}

struct ZTest {
    bool pass = true;
    bool coplanar = false;  // within the precision of the stored depth (for interpenetration and decals)
};

// The depth test of one pixel: `z` 18 bits, `dz` 16 bits, the stored depth and its delta.
inline ZTest z_compare(ZMode mode, uint32_t z, uint32_t dz, uint32_t old_z, uint32_t old_dz4, bool overflow) {
    const uint32_t dzmem = 1u << old_dz4;
    const uint32_t dznew = dz;
    const uint32_t dzmax = std::max(dzmem, dznew);
    const bool max_z = old_z == 0x3FFFF;
    const bool infront = z < old_z;
    const bool farther = z + dzmax >= old_z;  // behind, or within the precision
    const bool nearer = z <= old_z + dzmax;   // in front, or within the precision
    ZTest r;
    r.coplanar = farther && nearer;
    switch (mode) {
    case ZMode::Opaque:
    case ZMode::Interpenetrating: r.pass = max_z || (overflow ? infront : nearer); break;
    case ZMode::Transparent: r.pass = max_z || infront; break;
    case ZMode::Decal: r.pass = !max_z && farther && nearer; break;
    }
    return r;
}

// ---- the blender

struct BlendInputs {
    Color pixel;      // the combiner's output (alpha: after the coverage selection)
    Color memory;     // the colour image's pixel (alpha: its coverage times 32)
    int32_t shade_alpha = 0;
};

// One blender cycle with 5-bit factors: P * A + M * (B + 1), over 32, when the blend is forced;
// otherwise (P * A + M * B) / (A + B), the hardware's normalisation (as cen64 computes it for
// edges under antialiasing). Channels saturate at 255.
inline Color blend_cycle(const OtherModes& m, const State& st, unsigned cycle, const Color& p_in, const BlendInputs& in,
                         bool divide) {
    const auto pick = [&](uint8_t sel) -> const Color& {
        switch (sel) {
        case 0: return p_in;
        case 1: return in.memory;
        case 2: return st.blend;
        default: return st.fog;
        }
    };
    const Color& p = pick(m.blend_p[cycle]);
    const Color& mem = pick(m.blend_m[cycle]);
    int32_t a8 = 0;
    switch (m.blend_a[cycle]) {
    case 0: a8 = in.pixel.a; break;
    case 1: a8 = st.fog.a; break;
    case 2: a8 = in.shade_alpha; break;
    default: a8 = 0; break;
    }
    const int32_t a = (a8 >> 3) & 31;
    int32_t b = 0;
    switch (m.blend_b[cycle]) {
    case 0: b = (~a8 >> 3) & 31; break;
    case 1: b = (in.memory.a >> 3) & 31; break;
    case 2: b = 31; break;
    default: b = 0; break;
    }
    const auto ch = [&](int32_t pc, int32_t mc) {
        if (divide) return a + b ? std::min((pc * a + mc * b) / (a + b), 255) : pc;
        return std::min((pc * a + mc * (b + 1)) >> 5, 255);
    };
    return Color{ch(p.r, mem.r), ch(p.g, mem.g), ch(p.b, mem.b), p_in.a};
}

}  // namespace n64_rt::rdp
