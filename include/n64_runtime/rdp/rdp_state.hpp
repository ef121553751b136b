#pragma once
// The RDP's programmable state as its Set commands leave it: other modes, the combiner's two
// cycles, the eight tile descriptors, the images and the constant colours. Plain records decoded
// from command words; the pipeline reads them.
#include <array>
#include <cstdint>

namespace n64_rt::rdp {

enum class CycleType : uint8_t { One = 0, Two = 1, Copy = 2, Fill = 3 };
enum class ZMode : uint8_t { Opaque = 0, Interpenetrating = 1, Transparent = 2, Decal = 3 };
enum class CvgDest : uint8_t { Clamp = 0, Wrap = 1, Zap = 2, Save = 3 };
// Texture and image formats and texel sizes, as the command fields number them.
enum class Format : uint8_t { Rgba = 0, Yuv = 1, Ci = 2, Ia = 3, I = 4 };
enum class Size : uint8_t { Bits4 = 0, Bits8 = 1, Bits16 = 2, Bits32 = 3 };

struct Color {
    int32_t r = 0, g = 0, b = 0, a = 0;
};

inline Color color_from_rgba32(uint32_t v) {
    return Color{static_cast<int32_t>(v >> 24), static_cast<int32_t>((v >> 16) & 0xFF),
                 static_cast<int32_t>((v >> 8) & 0xFF), static_cast<int32_t>(v & 0xFF)};
}

// Field extraction from a 64-bit command word.
constexpr uint32_t bits(uint64_t w, unsigned lo, unsigned count) {
    return static_cast<uint32_t>((w >> lo) & ((uint64_t{1} << count) - 1));
}
constexpr int32_t sign_extend(uint32_t v, unsigned width) {
    const uint32_t m = 1u << (width - 1);
    return static_cast<int32_t>((v ^ m) - m);
}

// The rasterizer's accumulators wrap as 32-bit registers do.
constexpr int32_t wrap_add(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
constexpr int32_t wrap_sub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
constexpr int32_t wrap_mul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }

// The combiner and blender carry 9-bit values whose range runs from -128 to 383: 0x180..0x1FF
// are the negative ones. Inputs and a cycle's result are read this way; the pipeline's final
// colour clamps the same 9 bits to 0..255.
constexpr int32_t ext9(int32_t v) { return ((v + 0x80) & 0x1FF) - 0x80; }
constexpr int32_t clamp9(int32_t v) {
    const int32_t x = ext9(v);
    return x < 0 ? 0 : x > 255 ? 255 : x;
}
static_assert(ext9(0x17F) == 0x17F && ext9(0x180) == -128 && ext9(0x1FF) == -1 && ext9(0x200) == 0);
static_assert(clamp9(0x100) == 255 && clamp9(0x17F) == 255 && clamp9(0x180) == 0 && clamp9(0xFF) == 255);

struct OtherModes {
    bool atomic_prim = false;
    CycleType cycle = CycleType::One;
    bool persp = false, detail = false, sharpen = false, tex_lod = false;
    bool tlut = false, tlut_ia = false, bilinear = false, mid_texel = false;
    bool bi_lerp0 = false, bi_lerp1 = false, convert_one = false, key = false;
    uint8_t rgb_dither = 0, alpha_dither = 0;
    // Blender inputs by cycle: P and M (pixel, memory, blend, fog), A (pixel alpha, fog alpha,
    // shade alpha, zero) and B (1 - A, memory alpha, one, zero).
    uint8_t blend_p[2] = {}, blend_a[2] = {}, blend_m[2] = {}, blend_b[2] = {};
    bool force_blend = false, alpha_cvg_select = false, cvg_times_alpha = false;
    ZMode z_mode = ZMode::Opaque;
    CvgDest cvg_dest = CvgDest::Clamp;
    bool color_on_cvg = false, image_read = false, z_update = false, z_compare = false;
    bool antialias = false, z_source_prim = false, dither_alpha = false, alpha_compare = false;
};

inline OtherModes decode_other_modes(uint64_t w) {
    OtherModes m;
    m.atomic_prim = bits(w, 55, 1);
    m.cycle = static_cast<CycleType>(bits(w, 52, 2));
    m.persp = bits(w, 51, 1);
    m.detail = bits(w, 50, 1);
    m.sharpen = bits(w, 49, 1);
    m.tex_lod = bits(w, 48, 1);
    m.tlut = bits(w, 47, 1);
    m.tlut_ia = bits(w, 46, 1);
    m.bilinear = bits(w, 45, 1);
    m.mid_texel = bits(w, 44, 1);
    m.bi_lerp0 = bits(w, 43, 1);
    m.bi_lerp1 = bits(w, 42, 1);
    m.convert_one = bits(w, 41, 1);
    m.key = bits(w, 40, 1);
    m.rgb_dither = static_cast<uint8_t>(bits(w, 38, 2));
    m.alpha_dither = static_cast<uint8_t>(bits(w, 36, 2));
    for (unsigned c = 0; c < 2; ++c) {
        m.blend_p[c] = static_cast<uint8_t>(bits(w, 30 - 2 * c, 2));
        m.blend_a[c] = static_cast<uint8_t>(bits(w, 26 - 2 * c, 2));
        m.blend_m[c] = static_cast<uint8_t>(bits(w, 22 - 2 * c, 2));
        m.blend_b[c] = static_cast<uint8_t>(bits(w, 18 - 2 * c, 2));
    }
    m.force_blend = bits(w, 14, 1);
    m.alpha_cvg_select = bits(w, 13, 1);
    m.cvg_times_alpha = bits(w, 12, 1);
    m.z_mode = static_cast<ZMode>(bits(w, 10, 2));
    m.cvg_dest = static_cast<CvgDest>(bits(w, 8, 2));
    m.color_on_cvg = bits(w, 7, 1);
    m.image_read = bits(w, 6, 1);
    m.z_update = bits(w, 5, 1);
    m.z_compare = bits(w, 4, 1);
    m.antialias = bits(w, 3, 1);
    m.z_source_prim = bits(w, 2, 1);
    m.dither_alpha = bits(w, 1, 1);
    m.alpha_compare = bits(w, 0, 1);
    return m;
}

// The combiner's inputs as one list of sources; each selector field maps to one of them through
// the tables below. RGB selectors read a source's r, g, b; alpha selectors its a.
enum Src : uint8_t {
    kCombined, kTexel0, kTexel1, kPrim, kShade, kEnv, kOne, kNoise, kKeyCenter, kKeyScale,
    kCombinedAlpha, kTexel0Alpha, kTexel1Alpha, kPrimAlpha, kShadeAlpha, kEnvAlpha, kLodFrac,
    kPrimLodFrac, kConvertK4, kConvertK5, kZero, kSrcCount
};

inline constexpr std::array<Src, 16> kRgbA = {kCombined, kTexel0, kTexel1, kPrim, kShade, kEnv, kOne, kNoise,
                                              kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero};
inline constexpr std::array<Src, 16> kRgbB = {kCombined, kTexel0, kTexel1, kPrim, kShade, kEnv, kKeyCenter,
                                              kConvertK4, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero};
inline constexpr std::array<Src, 32> kRgbC = {
    kCombined, kTexel0, kTexel1, kPrim, kShade, kEnv, kKeyScale, kCombinedAlpha, kTexel0Alpha, kTexel1Alpha,
    kPrimAlpha, kShadeAlpha, kEnvAlpha, kLodFrac, kPrimLodFrac, kConvertK5, kZero, kZero, kZero, kZero, kZero,
    kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero};
inline constexpr std::array<Src, 8> kRgbD = {kCombined, kTexel0, kTexel1, kPrim, kShade, kEnv, kOne, kZero};
inline constexpr std::array<Src, 8> kAlphaAbd = {kCombined, kTexel0, kTexel1, kPrim, kShade, kEnv, kOne, kZero};
inline constexpr std::array<Src, 8> kAlphaC = {kLodFrac, kTexel0, kTexel1, kPrim, kShade, kEnv, kPrimLodFrac, kZero};

struct CombineCycle {
    Src rgb_a = kZero, rgb_b = kZero, rgb_c = kZero, rgb_d = kZero;
    Src alpha_a = kZero, alpha_b = kZero, alpha_c = kZero, alpha_d = kZero;
};

struct Combine {
    CombineCycle cycle[2];
    bool uses(Src s) const {
        for (const CombineCycle& c : cycle)
            if (c.rgb_a == s || c.rgb_b == s || c.rgb_c == s || c.rgb_d == s || c.alpha_a == s ||
                c.alpha_b == s || c.alpha_c == s || c.alpha_d == s)
                return true;
        return false;
    }
};

inline Combine decode_combine(uint64_t w) {
    Combine c;
    c.cycle[0].rgb_a = kRgbA[bits(w, 52, 4)];
    c.cycle[0].rgb_c = kRgbC[bits(w, 47, 5)];
    c.cycle[0].alpha_a = kAlphaAbd[bits(w, 44, 3)];
    c.cycle[0].alpha_c = kAlphaC[bits(w, 41, 3)];
    c.cycle[1].rgb_a = kRgbA[bits(w, 37, 4)];
    c.cycle[1].rgb_c = kRgbC[bits(w, 32, 5)];
    c.cycle[0].rgb_b = kRgbB[bits(w, 28, 4)];
    c.cycle[1].rgb_b = kRgbB[bits(w, 24, 4)];
    c.cycle[1].alpha_a = kAlphaAbd[bits(w, 21, 3)];
    c.cycle[1].alpha_c = kAlphaC[bits(w, 18, 3)];
    c.cycle[0].rgb_d = kRgbD[bits(w, 15, 3)];
    c.cycle[0].alpha_b = kAlphaAbd[bits(w, 12, 3)];
    c.cycle[0].alpha_d = kAlphaAbd[bits(w, 9, 3)];
    c.cycle[1].rgb_d = kRgbD[bits(w, 6, 3)];
    c.cycle[1].alpha_b = kAlphaAbd[bits(w, 3, 3)];
    c.cycle[1].alpha_d = kAlphaAbd[bits(w, 0, 3)];
    return c;
}

struct Tile {
    Format format = Format::Rgba;
    Size size = Size::Bits4;
    uint32_t line = 0;  // 64-bit words per row
    uint32_t tmem = 0;  // 64-bit word address
    uint32_t palette = 0;
    bool clamp_t = false, mirror_t = false, clamp_s = false, mirror_s = false;
    uint32_t mask_t = 0, shift_t = 0, mask_s = 0, shift_s = 0;
    uint32_t sl = 0, tl = 0, sh = 0, th = 0;  // 10.2
};

inline void decode_set_tile(uint64_t w, Tile& t) {
    t.format = static_cast<Format>(bits(w, 53, 3));
    t.size = static_cast<Size>(bits(w, 51, 2));
    t.line = bits(w, 41, 9);
    t.tmem = bits(w, 32, 9);
    t.palette = bits(w, 20, 4);
    t.clamp_t = bits(w, 19, 1);
    t.mirror_t = bits(w, 18, 1);
    t.mask_t = bits(w, 14, 4);
    t.shift_t = bits(w, 10, 4);
    t.clamp_s = bits(w, 9, 1);
    t.mirror_s = bits(w, 8, 1);
    t.mask_s = bits(w, 4, 4);
    t.shift_s = bits(w, 0, 4);
}

struct Image {
    Format format = Format::Rgba;
    Size size = Size::Bits4;
    uint32_t width = 1;    // pixels (the command holds width - 1)
    uint32_t address = 0;  // RDRAM byte address
};

inline Image decode_image(uint64_t w) {
    Image img;
    img.format = static_cast<Format>(bits(w, 53, 3));
    img.size = static_cast<Size>(bits(w, 51, 2));
    img.width = bits(w, 32, 10) + 1;
    img.address = bits(w, 0, 26);
    return img;
}

struct Scissor {
    uint32_t xh = 0, yh = 0, xl = 0, yl = 0;  // 10.2
    bool field = false, odd = false;
};

struct State {
    OtherModes modes;
    Combine combine;
    std::array<Tile, 8> tiles;
    Image texture_image, color_image;
    uint32_t z_image = 0;
    Scissor scissor;
    uint32_t fill_color = 0;
    Color fog, blend, prim, env;
    uint32_t prim_min_level = 0, prim_lod_frac = 0;
    uint32_t prim_z = 0, prim_dz = 0;
    // Chroma key: width (4.8), centre and scale per channel.
    uint32_t key_width[3] = {}, key_center[3] = {}, key_scale[3] = {};
    int32_t convert[6] = {};  // K0..K5, 9-bit signed
};

}  // namespace n64_rt::rdp
