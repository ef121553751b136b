// The rasterizer core on its own: command lists built field by field, pixels read back from its
// RDRAM. Expected values come from the hardware documentation's rules (sample points, fill and
// copy mode bounds, texel formats, wrap modes, the combiner and blender equations, the Z format,
// the dither matrices); the filter's rounding and everything subtler is compared with cen64 by
// the emulator tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "n64_runtime/rdp/rdp_core.hpp"
#include "rdp_builder.hpp"

namespace {

using namespace rdp_test;
using n64_rt::rdp::Core;

constexpr uint32_t kColor = 0x10000, kZ = 0x20000, kTex = 0x30000, kWidth = 32;

struct Rig {
    std::vector<uint8_t> ram = std::vector<uint8_t>(1u << 20, 0);
    Core core{n64_rt::rdp::Memory{ram.data(), static_cast<uint32_t>(ram.size())}};

    void run(const List& l) {
        for (size_t i = 0; i < l.words.size();) {
            core.execute(&l.words[i]);
            i += Core::length(l.words[i]);
        }
    }
    uint16_t px16(int x, int y, uint32_t base = kColor) const {
        const uint32_t a = base + (y * kWidth + x) * 2;
        return static_cast<uint16_t>((ram[a] << 8) | ram[a + 1]);
    }
    uint32_t px32(int x, int y) const {
        const uint32_t a = kColor + (y * kWidth + x) * 4;
        return (uint32_t{ram[a]} << 24) | (ram[a + 1] << 16) | (ram[a + 2] << 8) | ram[a + 3];
    }
    void put(uint32_t a, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) ram[a++] = b;
    }
};

// A 32-bit (size 3) or 16-bit (size 2) colour image, the whole of it in the scissor.
List frame(uint32_t size) {
    List l;
    l.color_image(0, size, kWidth, kColor).z_image(kZ).scissor(0, 0, kWidth << 2, 32 << 2);
    return l;
}

TEST(RdpFill, RectanglesIncludeTheirLowerRightPixelAndFillByHalves) {
    struct Case {
        const char* what;
        uint32_t size, x0, y0, x1, y1, scissor_xl;
        int inside_x0, inside_y0, inside_x1, inside_y1;  // inclusive
    };
    const Case cases[] = {
        {"16-bit", 2, 2, 1, 5, 3, kWidth, 2, 1, 5, 3},
        {"32-bit", 3, 0, 0, 3, 0, kWidth, 0, 0, 3, 0},
        // The corner is clipped to the scissor first and stays included (as cen64 draws it).
        {"scissor ends at x 4", 2, 1, 1, 9, 2, 4, 1, 1, 4, 2},
        {"fractions drop", 2, 1, 1, 2, 2, kWidth, 1, 1, 2, 2},
    };
    for (const Case& c : cases) {
        Rig rig;
        List l = frame(c.size);
        const bool frac = std::string(c.what) == "fractions drop";
        l.scissor(0, 0, c.scissor_xl << 2, 32 << 2)
            .other_modes(modes::kFill)
            .fill_color(0xAAAA5555u)
            .fill_rect((c.x0 << 2) | (frac ? 3 : 0), c.y0 << 2, (c.x1 << 2) | (frac ? 3 : 0), (c.y1 << 2) | (frac ? 2 : 0));
        rig.run(l);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 12; ++x) {
                const bool in = x >= c.inside_x0 && x <= c.inside_x1 && y >= c.inside_y0 && y <= c.inside_y1;
                if (c.size == 2) {
                    EXPECT_EQ(rig.px16(x, y), in ? (x & 1 ? 0x5555 : 0xAAAA) : 0) << c.what << " at " << x << "," << y;
                } else {
                    EXPECT_EQ(rig.px32(x, y), in ? 0xAAAA5555u : 0) << c.what << " at " << x << "," << y;
                }
            }
        }
    }
}

// 1-cycle mode: the combiner's colour, pixels whose first sample the primitive covers (the lower
// right edges excluded), full coverage stored with the colour.
TEST(RdpRectangle, OneCycleExcludesTheLowerRightEdgesAndStoresCoverage) {
    for (uint32_t size : {2u, 3u}) {
        Rig rig;
        List l = frame(size);
        l.other_modes(modes::kCycle1 | modes::kOpaque | modes::kNoDither)
            .combine(combine_pass(cc::kPrim))
            .prim_color(0xC8643CFFu)
            .fill_rect(2 << 2, 1 << 2, 5 << 2, 3 << 2);
        rig.run(l);
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 8; ++x) {
                const bool in = x >= 2 && x < 5 && y >= 1 && y < 3;
                if (size == 3) {
                    EXPECT_EQ(rig.px32(x, y), in ? 0xC8643CE0u : 0) << x << "," << y;
                } else {
                    // 5551: 200 >> 3, 100 >> 3, 60 >> 3 and the coverage's top bit.
                    EXPECT_EQ(rig.px16(x, y), in ? ((25 << 11) | (12 << 6) | (7 << 1) | 1) : 0) << x << "," << y;
                    if (in) {
                        EXPECT_EQ(rig.core.hidden_bits(kColor + (y * kWidth + x) * 2), 3) << "coverage 7, low bits";
                    }
                }
            }
        }
    }
}

// A right triangle (2,2) (10,10) (2,10): row y holds the pixels 2..y-1 (top-left sample rule).
TEST(RdpTriangle, DrawsThePixelsWhoseFirstSampleItCovers) {
    Rig rig;
    List l = frame(3);
    l.other_modes(modes::kCycle1 | modes::kOpaque | modes::kNoDither).combine(combine_pass(cc::kPrim)).prim_color(0xFFFFFFFFu);
    Triangle t;
    t.left_major = true;
    t.yh = 2 << 2;
    t.ym = t.yl = 10 << 2;
    t.xh = 2 << 16;
    t.xm = 2 << 16;
    t.dxmdy = 1 << 16;
    t.xl = 10 << 16;
    t.append(l);
    rig.run(l);
    int drawn = 0;
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 12; ++x) {
            const bool in = y >= 2 && y < 10 && x >= 2 && x < y;
            EXPECT_EQ(rig.px32(x, y) != 0, in) << x << "," << y;
            drawn += rig.px32(x, y) != 0;
        }
    }
    EXPECT_EQ(drawn, 28);
}

// Shade steps by DrDx along x and by DgDe down the scanlines from the major edge's values.
TEST(RdpTriangle, ShadeStepsAlongXAndDownTheEdge) {
    Rig rig;
    List l = frame(3);
    l.other_modes(modes::kCycle1 | modes::kOpaque | modes::kNoDither).combine(combine_pass(cc::kShade));
    Triangle t;
    t.shade = true;
    t.yh = 0;
    t.ym = t.yl = 4 << 2;
    t.xh = 0;
    t.xm = t.xl = 8 << 16;
    t.rgba[0] = 10 << 16;
    t.drgba_dx[0] = 16 << 16;
    t.rgba[1] = 0;
    t.drgba_de[1] = 8 << 16;
    t.drgba_dy[1] = 8 << 16;
    t.rgba[2] = 255 << 16;
    t.drgba_dx[2] = 16 << 16;  // saturates past 255
    t.append(l);
    rig.run(l);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(rig.px32(x, y), (uint32_t(10 + 16 * x) << 24) | (uint32_t(8 * y) << 16) | (0xFFu << 8) | 0xE0)
                << x << "," << y;
}

// Every texel format, loaded with LoadTile or LoadBlock, point-sampled by a texture rectangle onto
// a 32-bit image: row 0 shows each texel's colour, row 1 its alpha.
TEST(RdpTexture, EveryFormatDecodesAsDocumented) {
    struct Case {
        const char* what;
        uint32_t format, size;
        std::vector<uint8_t> texels;  // four texels in RDRAM order
        bool tlut, tlut_ia;
        uint32_t palette;
        uint32_t rgb[4];
        uint8_t alpha[4];
    };
    const std::vector<uint8_t> no_tlut;
    const Case cases[] = {
        {"RGBA16", 0, 2, {0xF8, 0x01, 0x07, 0xC1, 0x00, 0x3E, 0x84, 0x21}, false, false, 0,
         {0xFF0000, 0x00FF00, 0x0000FF, 0x848484}, {255, 255, 0, 255}},
        {"RGBA32", 0, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, false, false, 0,
         {0x010203, 0x050607, 0x090A0B, 0x0D0E0F}, {4, 8, 12, 16}},
        {"IA16", 3, 2, {0x80, 0xFF, 0x10, 0x20, 0xFF, 0x00, 0x00, 0x7F}, false, false, 0,
         {0x808080, 0x101010, 0xFFFFFF, 0}, {255, 0x20, 0, 0x7F}},
        {"IA8", 3, 1, {0xA5, 0x0F, 0xF0, 0x37}, false, false, 0, {0xAAAAAA, 0, 0xFFFFFF, 0x333333},
         {0x55, 0xFF, 0, 0x77}},
        {"IA4", 3, 0, {0xB0, 0xF1}, false, false, 0, {0xB6B6B6, 0, 0xFFFFFF, 0}, {255, 0, 255, 255}},
        {"I8", 4, 1, {0x7E, 0x00, 0xFF, 0x12}, false, false, 0, {0x7E7E7E, 0, 0xFFFFFF, 0x121212}, {0x7E, 0, 0xFF, 0x12}},
        {"I4", 4, 0, {0x90, 0xF3}, false, false, 0, {0x999999, 0, 0xFFFFFF, 0x333333}, {0x99, 0, 0xFF, 0x33}},
        {"CI8 through an RGBA16 TLUT", 2, 1, {3, 0, 1, 2}, true, false, 0, {0xFF0000, 0, 0x00FF00, 0x0000FF},
         {255, 0, 255, 0}},
        {"CI4 with palette 1", 2, 0, {0x01, 0x23}, true, false, 1, {0x0000FF, 0xFF0000, 0, 0x00FF00},
         {0, 255, 0, 255}},
        {"CI8 through an IA16 TLUT", 2, 1, {3, 0, 1, 2}, true, true, 0, {0xF8F8F8, 0, 0x070707, 0},
         {0x01, 0, 0xC1, 0x3E}},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.put(kTex, std::initializer_list<uint8_t>{});
        for (size_t i = 0; i < c.texels.size(); ++i) rig.ram[kTex + i] = c.texels[i];
        // TLUT entries 0..3 and 16..19: none, green, blue, red; palette 1 shifted by one.
        const uint16_t tlut[20] = {0, 0x07C1, 0x003E, 0xF801, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x003E, 0xF801, 0, 0x07C1};
        for (int i = 0; i < 20; ++i) {
            rig.ram[0x40000 + 2 * i] = static_cast<uint8_t>(tlut[i] >> 8);
            rig.ram[0x40000 + 2 * i + 1] = static_cast<uint8_t>(tlut[i]);
        }
        List l = frame(3);
        uint64_t m = modes::kCycle1 | modes::kOpaque | modes::kNoDither | modes::kBiLerp0 | modes::kBiLerp1;
        if (c.tlut) m |= modes::kTlut | (c.tlut_ia ? modes::kTlutIa : 0);
        l.other_modes(m);
        if (c.tlut) {
            l.texture_image(0, 2, 20, 0x40000).set_tile(7, 0, 2, 0, 0x100).load_tlut(7, 0, 0, 19 << 2, 0);
        }
        // 4-bit texels load as 8-bit ones of half the count.
        const uint32_t load_size = c.size == 0 ? 1 : c.size;
        const uint32_t load_count = c.size == 0 ? 2 : 4;
        l.texture_image(c.format, load_size, load_count, kTex).set_tile(0, c.format, load_size, 1, 0);
        if (c.size == 3) {
            l.load_block(0, 0, 0, 3, 0);
        } else {
            l.load_tile(0, 0, 0, (load_count - 1) << 2, 0);
        }
        l.set_tile(0, c.format, c.size, 1, 0, c.palette).tile_size(0, 0, 0, 3 << 2, 0);
        l.combine(combine_pass(cc::kTexel0)).tex_rect(0, 0, 0, 4 << 2, 1 << 2, 0, 0, 1 << 10, 1 << 10);
        // (1 - 0) * TEXEL0_ALPHA + 0 shows the alpha in the colour channels.
        l.combine(combine_both(cc::kOneA, cc::kZeroB, cc::kTexel0AlphaC, cc::kZeroD, cc::kZeroAlpha, cc::kZeroAlpha,
                               cc::kZeroAlpha, cc::kZeroAlpha))
            .tex_rect(0, 0, 1 << 2, 4 << 2, 2 << 2, 0, 0, 1 << 10, 1 << 10);
        rig.run(l);
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(rig.px32(x, 0) >> 8, c.rgb[x]) << c.what << " texel " << x;
            const uint32_t a = c.alpha[x];
            EXPECT_EQ(rig.px32(x, 1) >> 8, (a << 16) | (a << 8) | a) << c.what << " alpha of texel " << x;
        }
    }
}

// s over 12 pixels of a 4-texel I8 row (10, 20, 30, 40) under each wrap mode.
TEST(RdpTexture, ClampMirrorMaskAndShiftFollowTheTileDescriptor) {
    struct Case {
        const char* what;
        uint32_t clamp, mirror, mask, shift, sh;
        uint8_t expect[12];
    };
    const Case cases[] = {
        {"wrap", 0, 0, 2, 0, 3, {10, 20, 30, 40, 10, 20, 30, 40, 10, 20, 30, 40}},
        {"mirror", 0, 1, 2, 0, 3, {10, 20, 30, 40, 40, 30, 20, 10, 10, 20, 30, 40}},
        {"clamp", 1, 0, 2, 0, 3, {10, 20, 30, 40, 40, 40, 40, 40, 40, 40, 40, 40}},
        {"no mask clamps", 0, 0, 0, 0, 3, {10, 20, 30, 40, 40, 40, 40, 40, 40, 40, 40, 40}},
        {"shift right 1", 0, 0, 2, 1, 3, {10, 10, 20, 20, 30, 30, 40, 40, 10, 10, 20, 20}},
        {"shift left 1 (15)", 0, 0, 2, 15, 3, {10, 30, 10, 30, 10, 30, 10, 30, 10, 30, 10, 30}},
        {"clamp at texel 1", 1, 0, 2, 0, 1, {10, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20}},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.put(kTex, {10, 20, 30, 40, 0, 0, 0, 0});
        List l = frame(3);
        l.other_modes(modes::kCycle1 | modes::kOpaque | modes::kNoDither | modes::kBiLerp0 | modes::kBiLerp1)
            .texture_image(4, 1, 8, kTex)
            .set_tile(0, 4, 1, 1, 0, 0, 0, 0, 0, 0, c.clamp, c.mirror, c.mask, c.shift)
            .load_tile(0, 0, 0, 7 << 2, 0)
            .tile_size(0, 0, 0, c.sh << 2, 0)
            .combine(combine_pass(cc::kTexel0))
            .tex_rect(0, 0, 0, 12 << 2, 1 << 2, 0, 0, 1 << 10, 1 << 10);
        rig.run(l);
        for (int x = 0; x < 12; ++x) EXPECT_EQ(rig.px32(x, 0) >> 24, c.expect[x]) << c.what << " pixel " << x;
    }
}

// (A - B) * C + D in 9-bit arithmetic: rounding, and the final clamp of the overflow ranges.
TEST(RdpCombiner, ComputesTheEquationAndClampsItsResult) {
    struct Case {
        const char* what;
        uint64_t modes, combine;
        uint32_t expect_r;
    };
    using namespace cc;
    const uint64_t one = modes::kCycle1 | modes::kOpaque | modes::kNoDither;
    const uint64_t two = modes::kCycle2 | modes::kOpaque | modes::kNoDither;
    const Case cases[] = {
        // prim 200, env 40, prim alpha 128: (160 * 128 + 40 * 256 + 128) >> 8 = 120
        {"lerp", one, combine_both(kPrim, kEnv, 10, kEnv, kZeroAlpha, kZeroAlpha, kZeroAlpha, kZeroAlpha), 120},
        // (1 - env) * prim + prim = 369: 256..383 saturate
        {"overflow saturates", one, combine_both(kOneA, kEnv, kPrim, kPrim, 7, 7, 7, 7), 255},
        // (1 - 0) * prim + prim = 400: the 9 bits wrap into the negative range, 0
        {"past 383 wraps to 0", one, combine_both(kOneA, kZeroB, kPrim, kPrim, 7, 7, 7, 7), 0},
        // (env - prim) * 1 ... (0 - prim) * prim alpha + 0 is negative: 0
        {"negative clamps to 0", one, combine_both(kZeroA, kPrim, 10, kZeroD, 7, 7, 7, 7), 0},
        // cycle 0: prim; cycle 1: (combined - env) * prim alpha + env = 120, as above
        {"two cycles", two,
         combine_cycle_bits(0, kZeroA, kZeroB, kZeroC, kPrim, 7, 7, 7, 3) |
             combine_cycle_bits(1, kCombined, kEnv, 10, kEnv, 7, 7, 7, 0),
         120},
    };
    for (const Case& c : cases) {
        Rig rig;
        List l = frame(3);
        l.other_modes(c.modes).prim_color(0xC8000080u).env_color(0x28000000u).combine(c.combine);
        l.fill_rect(0, 0, 1 << 2, 1 << 2);
        rig.run(l);
        EXPECT_EQ(rig.px32(0, 0) >> 24, c.expect_r) << c.what;
    }
}

// P * A + M * (1 - A) with 5-bit factors over the pixel read from the image.
TEST(RdpBlender, BlendsWithTheImageByPixelAlpha) {
    Rig rig;
    List l = frame(3);
    l.other_modes(modes::kCycle1 | modes::kNoDither | modes::kForceBlend | modes::kImageRead |
                  modes::blend(0, 0, 0, 1, 0) | modes::blend(1, 0, 0, 1, 0))
        .combine(combine_pass(cc::kPrim))
        .prim_color(0xC8642880u);  // (200, 100, 40), alpha 128: A = 16, 1 - A = 15
    for (int i = 0; i < 4; ++i) rig.ram[kColor + i] = i < 3 ? 0x40 : 0xE0;
    l.fill_rect(0, 0, 1 << 2, 1 << 2);
    rig.run(l);
    // (200 * 16 + 64 * 16) >> 5 = 132, (100 * 16 + 64 * 16) >> 5 = 82, (40 * 16 + 64 * 16) >> 5 = 52
    EXPECT_EQ(rig.px32(0, 0) >> 8, (132u << 16) | (82u << 8) | 52u);
}

TEST(RdpZ, TheBufferFormatKeepsTheDocumentedMaximum) {
    using n64_rt::rdp::z_compress;
    using n64_rt::rdp::z_decompress;
    EXPECT_EQ(z_compress(0x3FFFF) << 2, 0xFFFCu) << "the maximum depth is stored as 0xFFFC";
    EXPECT_EQ(z_compress(0), 0u);
    EXPECT_EQ(z_compress(0x1FFFF), 0x7FFu);
    EXPECT_EQ(z_compress(0x20000), 1u << 11);
    EXPECT_EQ(z_decompress(z_compress(0x3F801)), 0x3F801u) << "exponent 7 keeps every bit";
    EXPECT_EQ(z_decompress(z_compress(0x1234F)), 0x12340u) << "exponent 0 keeps six bits less";
}

// Primitive depth against a buffer cleared to the maximum: nearer passes and updates, farther fails.
TEST(RdpZ, OpaqueModeKeepsTheNearerSurface) {
    Rig rig;
    for (uint32_t i = 0; i < kWidth * 4; ++i) {
        rig.ram[kZ + 2 * i] = 0xFF;
        rig.ram[kZ + 2 * i + 1] = 0xFC;
    }
    List l = frame(3);
    const uint64_t m = modes::kCycle1 | modes::kOpaque | modes::kNoDither | modes::kZCompare | modes::kZUpdate |
                       modes::kZPrim | modes::zmode(0);
    l.other_modes(m).combine(combine_pass(cc::kPrim));
    l.prim_depth(0x100, 0).prim_color(0x10000000u).fill_rect(0, 0, 4 << 2, 1 << 2);    // first
    l.prim_depth(0x200, 0).prim_color(0x20000000u).fill_rect(0, 0, 2 << 2, 1 << 2);    // behind: hidden
    l.prim_depth(0x080, 0).prim_color(0x30000000u).fill_rect(2, 0, 3 << 2, 1 << 2);    // in front (x 1..2)
    rig.run(l);
    const uint32_t expect[4] = {0x10, 0x30, 0x30, 0x10};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(rig.px32(x, 0) >> 24, expect[x]) << x;
    // 0x100 << 3 = 0x800 in 18 bits: exponent 0, mantissa 0x20.
    EXPECT_EQ(rig.px16(0, 0, kZ), 0x20u << 2);
}

// Copy mode: texels as they are, four a cycle (dsdx 4.0), the lower-right pixel included; alpha
// compare drops the texels whose alpha bit is clear.
TEST(RdpCopy, CopiesTexelsAndDropsClearAlphaUnderAlphaCompare) {
    Rig rig;
    const uint16_t texels[4] = {0xF801, 0x07C0, 0x003F, 0x1235};
    for (int i = 0; i < 4; ++i) {
        rig.ram[kTex + 2 * i] = static_cast<uint8_t>(texels[i] >> 8);
        rig.ram[kTex + 2 * i + 1] = static_cast<uint8_t>(texels[i]);
    }
    List l = frame(2);
    l.other_modes(modes::kCopy | modes::kAlphaCompare)
        .texture_image(0, 2, 4, kTex)
        .set_tile(0, 0, 2, 1, 0)
        .load_tile(0, 0, 0, 3 << 2, 0)
        .tex_rect(0, 1 << 2, 0, 4 << 2, 0, 0, 0, 4 << 10, 1 << 10);
    rig.run(l);
    EXPECT_EQ(rig.px16(0, 0), 0);
    EXPECT_EQ(rig.px16(1, 0), 0xF801);
    EXPECT_EQ(rig.px16(2, 0), 0) << "alpha bit clear";
    EXPECT_EQ(rig.px16(3, 0), 0x003F);
    EXPECT_EQ(rig.px16(4, 0), 0x1235) << "xl is included";
    EXPECT_EQ(rig.px16(5, 0), 0);
}

// The scissor clips at quarter-pixel precision; in field mode it keeps one parity of lines.
TEST(RdpScissor, ClipsPixelsAndKeepsOneFieldOfLines) {
    Rig rig;
    List l = frame(3);
    l.scissor(3 << 2, 1 << 2, 6 << 2, 8 << 2, true, true)
        .other_modes(modes::kCycle1 | modes::kOpaque | modes::kNoDither)
        .combine(combine_pass(cc::kPrim))
        .prim_color(0xFF000000u)
        .fill_rect(0, 0, 10 << 2, 10 << 2);
    rig.run(l);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(rig.px32(x, y) != 0, x >= 3 && x < 6 && y >= 1 && y < 8 && (y & 1)) << x << "," << y;
}

// A 16-bit image dithered by the magic square: 11 (low bits 3) rounds up where the matrix is below 3.
TEST(RdpDither, MagicSquareRoundsWhereTheLowBitsExceedIt) {
    Rig rig;
    List l = frame(2);
    l.other_modes(modes::kCycle1 | modes::kOpaque | modes::rgb_dither(0) | (uint64_t{3} << 36))
        .combine(combine_pass(cc::kPrim))
        .prim_color(0x0B0B0BFFu)
        .fill_rect(0, 0, 4 << 2, 4 << 2);
    rig.run(l);
    const uint8_t magic[16] = {0, 6, 1, 7, 4, 2, 5, 3, 3, 5, 2, 4, 7, 1, 6, 0};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(rig.px16(x, y) >> 11, 3 > magic[y * 4 + x] ? 2 : 1) << x << "," << y;
}

// The alpha dither adds its value to the combiner's alpha before the alpha compare and the
// blender, whose 5-bit factor shows it: prim alpha 11 plus d reaches 16 (A = 2, not 1) where
// d >= 5. The pattern is the RGB dither's matrix (Bayer's under no RGB dither, as cen64 draws
// it), the inverted pattern 7 - d.
TEST(RdpDither, AlphaDitherAddsItsPatternBeforeTheBlenderAndTheAlphaCompare) {
    struct Case {
        const char* what;
        uint64_t modes;
        uint32_t prim_alpha, threshold;
        int32_t (*d)(unsigned i);  // the dither value at index y * 4 + x
    };
    static constexpr uint8_t magic[16] = {0, 6, 1, 7, 4, 2, 5, 3, 3, 5, 2, 4, 7, 1, 6, 0};
    static constexpr uint8_t bayer[16] = {0, 4, 1, 5, 4, 0, 5, 1, 3, 7, 2, 6, 7, 3, 6, 2};
    const Case cases[] = {
        {"pattern, magic square", modes::rgb_dither(0) | modes::alpha_dither(0), 11, 0,
         [](unsigned i) { return int32_t{magic[i]}; }},
        {"inverted pattern, Bayer", modes::rgb_dither(1) | modes::alpha_dither(1), 11, 0,
         [](unsigned i) { return 7 - int32_t{bayer[i]}; }},
        {"pattern without RGB dither", modes::rgb_dither(3) | modes::alpha_dither(0), 11, 0,
         [](unsigned i) { return int32_t{bayer[i]}; }},
        {"no alpha dither", modes::rgb_dither(0) | modes::alpha_dither(3), 11, 0, [](unsigned) { return 0; }},
        // alpha 14 plus d against the blend colour's alpha 16: drawn where d >= 2
        {"alpha compare", modes::rgb_dither(1) | modes::alpha_dither(0) | modes::kAlphaCompare, 14, 16,
         [](unsigned i) { return int32_t{bayer[i]}; }},
    };
    for (const Case& c : cases) {
        Rig rig;
        List l = frame(3);
        // P = the blend colour (white), A = pixel alpha, M = the (black) image, B = 1 - A.
        l.other_modes(modes::kCycle1 | modes::kForceBlend | modes::blend(0, 2, 0, 1, 0) | modes::blend(1, 2, 0, 1, 0) |
                      c.modes)
            .combine(combine_pass(cc::kPrim))
            .prim_color(0x10101000u | c.prim_alpha)
            .blend_color(0xFFFFFF00u | c.threshold)
            .fill_rect(0, 0, 4 << 2, 4 << 2);
        rig.run(l);
        for (unsigned i = 0; i < 16; ++i) {
            const int32_t alpha = std::min<int32_t>(static_cast<int32_t>(c.prim_alpha) + c.d(i), 255);
            const bool drawn = alpha >= static_cast<int32_t>(c.threshold);
            EXPECT_EQ(rig.px32(i % 4, i / 4) >> 24, drawn ? (255u * static_cast<uint32_t>(alpha >> 3)) >> 5 : 0u)
                << c.what << " at " << i % 4 << "," << i / 4;
        }
    }
}

// The chroma key: a combiner computing (prim - centre) * scale per channel; the key's alpha is,
// per channel, the width (4.8) less that distance, clamped to 0..255, and the smallest of the
// three. Row 0 shows it through the blender (P = white by A = the key's alpha over black:
// 255 * (alpha >> 3) >> 5); row 1 keeps only the pixels whose key alpha reaches the blend
// colour's alpha 30.
TEST(RdpKey, KeyAlphaIsTheSmallestChannelsWidthLessItsScaledDistance) {
    struct Pixel {
        uint32_t prim;
        int32_t alpha;  // worked from the rule below
    };
    // Red: centre 100, scale 255, width 0x40; green: centre 0, scale 255, width 0x50; blue out
    // (scale 0, width 0xFFF). Distance = |((c - centre) * scale + 128) >> 8|.
    const Pixel pixels[] = {
        {0x640000FFu, 64},  // red at the centre: 64 - 0
        {0x780000FFu, 44},  // red 120: 64 - 20
        {0x3C0000FFu, 24},  // red 60: (-40 * 255 + 128) >> 8 = -40: 64 - 40
        {0xC80000FFu, 0},   // red 200: 64 - 100 < 0
        {0x642800FFu, 40},  // green 40: 80 - 40, below red's 64
    };
    Rig rig;
    List l = frame(3);
    using namespace cc;
    l.key_r(0x40, 100, 255).key_gb(0x50, 0xFFF, 0, 255, 0, 0);
    l.combine(combine_both(kPrim, kKeyCenterB, kKeyScaleC, kZeroD, kZeroAlpha, kZeroAlpha, kZeroAlpha, kOneAlpha));
    l.blend_color(0xFFFFFF00u | 30);
    const uint64_t base = modes::kCycle1 | modes::kNoDither | modes::kKey | modes::kForceBlend |
                          modes::blend(0, 2, 0, 1, 0) | modes::blend(1, 2, 0, 1, 0);
    for (unsigned row = 0; row < 2; ++row) {
        l.other_modes(base | (row ? modes::kAlphaCompare : 0));
        for (unsigned i = 0; i < std::size(pixels); ++i)
            l.prim_color(pixels[i].prim).fill_rect(i << 2, row << 2, (i + 1) << 2, (row + 1) << 2);
    }
    rig.run(l);
    for (unsigned i = 0; i < std::size(pixels); ++i) {
        const uint32_t shown = (255u * static_cast<uint32_t>(pixels[i].alpha >> 3)) >> 5;
        EXPECT_EQ(rig.px32(static_cast<int>(i), 0) >> 24, shown) << "pixel " << i;
        EXPECT_EQ(rig.px32(static_cast<int>(i), 1) >> 24, pixels[i].alpha >= 30 ? shown : 0u) << "pixel " << i;
    }
}

TEST(RdpCommands, LengthsFollowTheCommandByte) {
    struct Case {
        uint32_t id;
        unsigned words;
    };
    const Case cases[] = {{0x08, 4}, {0x09, 6}, {0x0A, 12}, {0x0B, 14}, {0x0C, 12}, {0x0D, 14}, {0x0E, 20},
                          {0x0F, 22}, {0x24, 2}, {0x25, 2}, {0x36, 1}, {0x29, 1}, {0x00, 1}, {0x3F, 1}};
    for (const Case& c : cases) EXPECT_EQ(Core::length(uint64_t{c.id} << 56), c.words) << std::hex << c.id;
}

}  // namespace
