/*
 * Packs RDP commands into 64-bit words for tests to execute and compare. List appends words in
 * call order. Triangle holds fixed-point coefficients and writes itself to a List through append,
 * while setup_triangle derives those coefficients from three vertices. The modes and cc constants,
 * with the combine functions, produce the bit patterns that other_modes and combine take, so state
 * commands go into the List ahead of the primitives that should use them.
 */
#pragma once
// Command words for tests and benchmarks, field by field as the command formats lay them out.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace rdp_test {

// Bits of v above count are dropped silently, so a negative number cast to uint32_t keeps its low
// two's complement bits: -32 in 16 bits becomes 0xFFE0. count must stay below 64, or the shift is
// undefined.
inline uint64_t field(uint64_t v, unsigned lo, unsigned count) { return (v & ((uint64_t{1} << count) - 1)) << lo; }
inline uint64_t op(uint32_t id) { return uint64_t{id} << 56; }

// Each method returns the list itself, so calls chain, and the order of the calls is the order of
// the words.
struct List {
    std::vector<uint64_t> words;
    List& add(uint64_t w) {
        words.push_back(w);
        return *this;
    }
    // Coordinates in 10.2 unless noted.
    List& color_image(uint32_t format, uint32_t size, uint32_t width, uint32_t address) {
        // The width is stored less one: 32 goes in as 31, and 0 would wrap to 0x3FF, the same as
        // 1024.
        return add(op(0x3F) | field(format, 53, 3) | field(size, 51, 2) | field(width - 1, 32, 10) | field(address, 0, 26));
    }
    List& z_image(uint32_t address) { return add(op(0x3E) | field(address, 0, 26)); }
    List& texture_image(uint32_t format, uint32_t size, uint32_t width, uint32_t address) {
        return add(op(0x3D) | field(format, 53, 3) | field(size, 51, 2) | field(width - 1, 32, 10) | field(address, 0, 26));
    }
    List& scissor(uint32_t xh, uint32_t yh, uint32_t xl, uint32_t yl, bool field_mode = false, bool odd = false) {
        // Here the xh, yh corner takes the high fields. fill_rect and tex_rect put xl, yl there
        // instead, although their arguments also start with xh, yh.
        return add(op(0x2D) | field(xh, 44, 12) | field(yh, 32, 12) | field(field_mode, 25, 1) | field(odd, 24, 1) |
                   field(xl, 12, 12) | field(yl, 0, 12));
    }
    // The mask protects the command id in the top byte from stray high bits.
    List& other_modes(uint64_t bits) { return add(op(0x2F) | (bits & 0x00FFFFFFFFFFFFFFull)); }
    List& combine(uint64_t bits) { return add(op(0x3C) | (bits & 0x00FFFFFFFFFFFFFFull)); }
    List& fill_color(uint32_t c) { return add(op(0x37) | c); }
    List& prim_color(uint32_t c, uint32_t min_level = 0, uint32_t lod_frac = 0) {
        return add(op(0x3A) | field(min_level, 40, 5) | field(lod_frac, 32, 8) | c);
    }
    List& env_color(uint32_t c) { return add(op(0x3B) | c); }
    List& blend_color(uint32_t c) { return add(op(0x39) | c); }
    // Chroma key per channel: width (4.8), centre, scale.
    List& key_r(uint32_t width, uint32_t center, uint32_t scale) {
        return add(op(0x2B) | field(width, 16, 12) | field(center, 8, 8) | field(scale, 0, 8));
    }
    List& key_gb(uint32_t width_g, uint32_t width_b, uint32_t center_g, uint32_t scale_g, uint32_t center_b,
                 uint32_t scale_b) {
        return add(op(0x2A) | field(width_g, 44, 12) | field(width_b, 32, 12) | field(center_g, 24, 8) |
                   field(scale_g, 16, 8) | field(center_b, 8, 8) | field(scale_b, 0, 8));
    }
    List& fog_color(uint32_t c) { return add(op(0x38) | c); }
    List& prim_depth(uint32_t z, uint32_t dz) { return add(op(0x2E) | field(z, 16, 16) | field(dz, 0, 16)); }
    List& fill_rect(uint32_t xh, uint32_t yh, uint32_t xl, uint32_t yl) {
        return add(op(0x36) | field(xl, 44, 12) | field(yl, 32, 12) | field(xh, 12, 12) | field(yh, 0, 12));
    }
    List& set_tile(uint32_t tile, uint32_t format, uint32_t size, uint32_t line, uint32_t tmem, uint32_t palette = 0,
                   uint32_t ct = 0, uint32_t mt = 0, uint32_t maskt = 0, uint32_t shiftt = 0, uint32_t cs = 0,
                   uint32_t ms = 0, uint32_t masks = 0, uint32_t shifts = 0) {
        // The t settings come before the s settings in the arguments, as in the word, so wrapping
        // s means spelling out the four t values first.
        return add(op(0x35) | field(format, 53, 3) | field(size, 51, 2) | field(line, 41, 9) | field(tmem, 32, 9) |
                   field(tile, 24, 3) | field(palette, 20, 4) | field(ct, 19, 1) | field(mt, 18, 1) |
                   field(maskt, 14, 4) | field(shiftt, 10, 4) | field(cs, 9, 1) | field(ms, 8, 1) |
                   field(masks, 4, 4) | field(shifts, 0, 4));
    }
    // One layout serves the four tile commands; only the id and the meaning of the last fields
    // differ.
    List& tile_cmd(uint32_t id, uint32_t tile, uint32_t sl, uint32_t tl, uint32_t sh, uint32_t th) {
        return add(op(id) | field(sl, 44, 12) | field(tl, 32, 12) | field(tile, 24, 3) | field(sh, 12, 12) | field(th, 0, 12));
    }
    List& tile_size(uint32_t tile, uint32_t sl, uint32_t tl, uint32_t sh, uint32_t th) {
        return tile_cmd(0x32, tile, sl, tl, sh, th);
    }
    List& load_tile(uint32_t tile, uint32_t sl, uint32_t tl, uint32_t sh, uint32_t th) {
        return tile_cmd(0x34, tile, sl, tl, sh, th);
    }
    // sl, tl in texels; sh: the last texel's index; dxt 1.11.
    List& load_block(uint32_t tile, uint32_t sl, uint32_t tl, uint32_t sh, uint32_t dxt) {
        // dxt travels in the 12 bits that the other tile commands use for th.
        return tile_cmd(0x33, tile, sl, tl, sh, dxt);
    }
    List& load_tlut(uint32_t tile, uint32_t sl, uint32_t tl, uint32_t sh, uint32_t th) {
        return tile_cmd(0x30, tile, sl, tl, sh, th);
    }
    // s, t s10.5; dsdx, dtdy s5.10.
    List& tex_rect(uint32_t tile, uint32_t xh, uint32_t yh, uint32_t xl, uint32_t yl, int32_t s, int32_t t, int32_t dsdx,
                   int32_t dtdy, bool flip = false) {
        // The command takes two words that must stay adjacent: the second has no id of its own.
        // flip changes only the id, not the order of s and t.
        add(op(flip ? 0x25 : 0x24) | field(xl, 44, 12) | field(yl, 32, 12) | field(tile, 24, 3) | field(xh, 12, 12) |
            field(yh, 0, 12));
        return add(field(static_cast<uint32_t>(s), 48, 16) | field(static_cast<uint32_t>(t), 32, 16) |
                   field(static_cast<uint32_t>(dsdx), 16, 16) | field(static_cast<uint32_t>(dtdy), 0, 16));
    }
    List& sync_full() { return add(op(0x29)); }
    List& sync_pipe() { return add(op(0x27)); }
};

// A triangle's coefficients: y s11.2, x and slopes s15.16, attributes s15.16.
struct Triangle {
    // True when the major edge, the one from the top vertex to the bottom one, is on the left.
    bool left_major = true;
    uint32_t level = 0, tile = 0;
    // Top, middle and bottom vertex, in quarter lines.
    int32_t yh = 0, ym = 0, yl = 0;
    // xh follows the major edge, xm the minor edge from top to middle, xl the minor edge from
    // middle to bottom.
    int32_t xh = 0, dxhdy = 0, xm = 0, dxmdy = 0, xl = 0, dxldy = 0;
    bool shade = false, texture = false, z = false;
    // For each attribute: the start value, then its change per pixel in x, per line along the
    // major edge, and per line straight down.
    int32_t rgba[4] = {}, drgba_dx[4] = {}, drgba_de[4] = {}, drgba_dy[4] = {};
    int32_t stw[3] = {}, dstw_dx[3] = {}, dstw_de[3] = {}, dstw_dy[3] = {};
    int32_t zv = 0, dzdx = 0, dzde = 0, dzdy = 0;

    void append(List& l) const {
        // The flags choose both the id and the length: 4 words, 8 more for shade, 8 for texture, 2
        // for z. Shade with z is 0x0D and 14 words.
        const uint32_t id = 0x08 | (shade ? 4 : 0) | (texture ? 2 : 0) | (z ? 1 : 0);
        l.add(op(id) | field(left_major, 55, 1) | field(level, 51, 3) | field(tile, 48, 3) |
              field(static_cast<uint32_t>(yl), 32, 14) | field(static_cast<uint32_t>(ym), 16, 14) |
              field(static_cast<uint32_t>(yh), 0, 14));
        // Both halves go through uint32_t first; a negative b would otherwise sign-extend and
        // overwrite a.
        const auto pair = [&](int32_t a, int32_t b) {
            l.add((uint64_t{static_cast<uint32_t>(a)} << 32) | static_cast<uint32_t>(b));
        };
        // The order is low, major, middle, not top to bottom.
        pair(xl, dxldy);
        pair(xh, dxhdy);
        pair(xm, dxmdy);
        const auto block = [&](const int32_t* v, const int32_t* dx, const int32_t* de, const int32_t* dy, unsigned n) {
            // Collects the integer or fraction halves of up to four values, the first in the top
            // 16 bits: 0x00018000 gives 1 and 0x8000. Slots from n on are zero and a[k] is not
            // read there, since the texture arrays have only three elements.
            const auto pack = [&](const int32_t* a, bool hi) {
                uint64_t w = 0;
                for (unsigned k = 0; k < 4; ++k) {
                    const uint32_t x = k < n ? static_cast<uint32_t>(a[k]) : 0;
                    w |= field(hi ? x >> 16 : x & 0xFFFF, 48 - 16 * k, 16);
                }
                return w;
            };
            // Integer halves of value and x step come before their fraction halves; the next line
            // does the same for the two vertical steps.
            l.add(pack(v, true)).add(pack(dx, true)).add(pack(v, false)).add(pack(dx, false));
            l.add(pack(de, true)).add(pack(dy, true)).add(pack(de, false)).add(pack(dy, false));
        };
        if (shade) block(rgba, drgba_dx, drgba_de, drgba_dy, 4);
        if (texture) block(stw, dstw_dx, dstw_de, dstw_dy, 3);
        // Depth is not split into halves: each coefficient fills 32 bits.
        if (z) {
            pair(zv, dzdx);
            pair(dzde, dzdy);
        }
    }
};

// A vertex for setup_triangle: position in pixels, colour 0..255, s and t s10.5, w and z as the
// RDP reads them (w 0x7FFF for 1.0, z 0..0x7FFF).
struct Vertex {
    double x, y, r, g, b, a, s, t, w, z;
};

// Rounds to the nearest 1/65536: 1.5 becomes 98304. The magnitude of v must stay below 32768 to
// fit s15.16.
inline int32_t fx(double v) { return static_cast<int32_t>(std::lround(v * 65536.0)); }

// Edge and attribute coefficients of a triangle from its vertices (floating point setup, as a
// microcode's would be, then fixed point).
inline Triangle setup_triangle(Vertex v[3], bool shade, bool texture, bool z) {
    // Sorts the caller's array in place, so a is the top vertex, b the middle and c the bottom
    // from here on.
    std::sort(v, v + 3, [](const Vertex& a, const Vertex& b) { return a.y < b.y; });
    const Vertex &a = v[0], &b = v[1], &c = v[2];
    Triangle t;
    t.shade = shade;
    t.texture = texture;
    t.z = z;
    // Floors rather than truncates, so negative values also move up: 2.3 gives 9, -0.1 gives -1.
    const auto q = [](double y) { return static_cast<int32_t>(std::floor(y * 4.0)); };
    t.yh = q(a.y);
    t.ym = q(b.y);
    t.yl = q(c.y);
    // A horizontal edge gets slope 0 to avoid dividing by zero.
    const auto slope = [](const Vertex& p, const Vertex& r) { return r.y == p.y ? 0.0 : (r.x - p.x) / (r.y - p.y); };
    const double sh = slope(a, c), sm = slope(a, b), sl = slope(b, c);
    // The major and upper minor edges start at the whole line at or above the top vertex, so their
    // x is carried back along the slope. With a.y = 2.5 that is half a line; xl starts at b
    // itself.
    const double ytop = std::floor(a.y);
    t.xh = fx(a.x + sh * (ytop - a.y));
    t.xm = fx(a.x + sm * (ytop - a.y));
    t.xl = fx(b.x);
    t.dxhdy = fx(sh);
    t.dxmdy = fx(sm);
    t.dxldy = fx(sl);
    // Twice the signed area, positive when b lies right of the edge from a to c. For a (0,0), b
    // (5,5), c (0,10) it is 50, so the major edge is on the left.
    const double cross = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    t.left_major = cross > 0;
    // Vertices in one line have no area; 1 keeps the divisions below finite.
    const double area = cross == 0 ? 1 : cross;
    const double xh0 = a.x + sh * (ytop - a.y);
    // Fits a plane through the attribute's three vertex values. With a (0,0), b (8,0), c (0,8) and
    // values 0, 80, 0, the area is 64 and dadx is 80 * 8 / 64 = 10. The start is the plane's value
    // where the major edge meets ytop.
    const auto plane = [&](double Vertex::*m, int32_t& start, int32_t& dx, int32_t& de, int32_t& dy) {
        const double dadx = ((b.*m - a.*m) * (c.y - a.y) - (c.*m - a.*m) * (b.y - a.y)) / area;
        const double dady = ((c.*m - a.*m) * (b.x - a.x) - (b.*m - a.*m) * (c.x - a.x)) / area;
        start = fx(a.*m + dadx * (xh0 - a.x) + dady * (ytop - a.y));
        dx = fx(dadx);
        dy = fx(dady);
        // One line down the major edge also moves x by sh, so the x gradient contributes too.
        de = fx(dady + dadx * sh);
    };
    double Vertex::*rgba[4] = {&Vertex::r, &Vertex::g, &Vertex::b, &Vertex::a};
    // Computed whatever the flags say; append leaves out the blocks whose flag is off.
    for (int k = 0; k < 4; ++k) plane(rgba[k], t.rgba[k], t.drgba_dx[k], t.drgba_de[k], t.drgba_dy[k]);
    double Vertex::*stw[3] = {&Vertex::s, &Vertex::t, &Vertex::w};
    for (int k = 0; k < 3; ++k) plane(stw[k], t.stw[k], t.dstw_dx[k], t.dstw_de[k], t.dstw_dy[k]);
    plane(&Vertex::z, t.zv, t.dzdx, t.dzde, t.dzdy);
    return t;
}


// Other-modes fields by name (the word's low 56 bits).
namespace modes {
// These are values of one two-bit field, so use just one: kCycle2 | kCopy would read as kFill.
inline constexpr uint64_t kCycle1 = 0, kCycle2 = uint64_t{1} << 52, kCopy = uint64_t{2} << 52, kFill = uint64_t{3} << 52;
inline constexpr uint64_t kPersp = uint64_t{1} << 51, kDetail = uint64_t{1} << 50, kSharpen = uint64_t{1} << 49,
                          kLod = uint64_t{1} << 48, kTlut = uint64_t{1} << 47, kTlutIa = uint64_t{1} << 46,
                          kBilinear = uint64_t{1} << 45, kMidTexel = uint64_t{1} << 44, kBiLerp0 = uint64_t{1} << 43,
                          kBiLerp1 = uint64_t{1} << 42;
// v is not masked and must be 0..3; 4 would land on bit 40, which is kKey.
inline constexpr uint64_t rgb_dither(uint64_t v) { return v << 38; }
inline constexpr uint64_t alpha_dither(uint64_t v) { return v << 36; }
inline constexpr uint64_t kKey = uint64_t{1} << 40;
// Sets both dither fields to 3, so OR-ing another dither choice onto it changes nothing.
inline constexpr uint64_t kNoDither = (uint64_t{3} << 38) | (uint64_t{3} << 36);
// Blender cycle c: P, A, M, B.
inline constexpr uint64_t blend(unsigned c, uint64_t p, uint64_t a, uint64_t m, uint64_t b) {
    // Cycle 1 sits two bits below cycle 0 in every field, so the two calls can be OR-ed. An a of 3
    // goes to bit 26 or bit 24.
    return (p << (30 - 2 * c)) | (a << (26 - 2 * c)) | (m << (22 - 2 * c)) | (b << (18 - 2 * c));
}
inline constexpr uint64_t kForceBlend = 1u << 14, kAlphaCvgSelect = 1u << 13, kCvgTimesAlpha = 1u << 12;
// Not masked either: a value above 3 spills into kCvgTimesAlpha.
inline constexpr uint64_t zmode(uint64_t m) { return m << 10; }
inline constexpr uint64_t cvg_dest(uint64_t d) { return d << 8; }
inline constexpr uint64_t kColorOnCvg = 1u << 7, kImageRead = 1u << 6, kZUpdate = 1u << 5, kZCompare = 1u << 4,
                          kAntialias = 1u << 3, kZPrim = 1u << 2, kDitherAlpha = 1u << 1, kAlphaCompare = 1u << 0;
// The plain opaque blend: P = pixel, A = 0, M = pixel, B = one, in both cycles.
inline constexpr uint64_t kOpaque = blend(0, 0, 3, 0, 2) | blend(1, 0, 3, 0, 2);
}  // namespace modes

// Combiner: the same (A - B) * C + D in both cycles, or two cycles.
inline uint64_t combine_cycle_bits(unsigned c, uint32_t a, uint32_t b, uint32_t cc, uint32_t d, uint32_t aa, uint32_t ab,
                                   uint32_t ac, uint32_t ad) {
    // Returns one cycle's fields and leaves the other's zero. The layouts differ in order as well
    // as position, so cycle 1 is no shifted copy of cycle 0.
    if (c == 0)
        return field(a, 52, 4) | field(cc, 47, 5) | field(aa, 44, 3) | field(ac, 41, 3) | field(b, 28, 4) |
               field(d, 15, 3) | field(ab, 12, 3) | field(ad, 9, 3);
    return field(a, 37, 4) | field(cc, 32, 5) | field(b, 24, 4) | field(aa, 21, 3) | field(ac, 18, 3) | field(d, 6, 3) |
           field(ab, 3, 3) | field(ad, 0, 3);
}
inline uint64_t combine_both(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t aa, uint32_t ab, uint32_t ac,
                             uint32_t ad) {
    return combine_cycle_bits(0, a, b, c, d, aa, ab, ac, ad) | combine_cycle_bits(1, a, b, c, d, aa, ab, ac, ad);
}
// Selector numbers.
namespace cc {
inline constexpr uint32_t kCombined = 0, kTexel0 = 1, kTexel1 = 2, kPrim = 3, kShade = 4, kEnv = 5;
// Selectors depend on the slot: 6 is one in A but the key centre in B and the key scale in C.
inline constexpr uint32_t kOneA = 6, kZeroA = 15, kZeroB = 15, kZeroC = 31, kZeroD = 7;  // RGB
inline constexpr uint32_t kKeyCenterB = 6, kKeyScaleC = 6;
// Alpha slots are three bits wide, so zero is 7 here, not 15 or 31.
inline constexpr uint32_t kOneAlpha = 6, kZeroAlpha = 7, kLodFracAlphaC = 0;
// These belong in the five-bit RGB C slot; kTexel0AlphaC, 8, would be cut to 0 in an alpha slot.
inline constexpr uint32_t kCombinedAlphaC = 7, kTexel0AlphaC = 8, kShadeAlphaC = 11, kLodFracC = 13;
}  // namespace cc
// Output = source `s` for RGB and alpha (A - 0) * 0 + D.
inline uint64_t combine_pass(uint32_t s) {
    // s fills both the RGB and the alpha D slot, so it must be a number from 0 to 7 that suits
    // both.
    return combine_both(cc::kZeroA, cc::kZeroB, cc::kZeroC, s, cc::kZeroAlpha, cc::kZeroAlpha, cc::kZeroAlpha, s);
}

}  // namespace rdp_test
