// Bands: the same lists drawn by one core and by several, each a band of scanlines on a thread
// of its own, leave the same RDRAM and the same hidden coverage bits.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "n64_runtime/rdp/rdp_bands.hpp"
#include "rdp_builder.hpp"

namespace {

using namespace rdp_test;

// Each 16-bit image takes 160 * 120 * 2 = 0x9600 bytes, so colour, depth and texture do not
// overlap, and all fit in the 4 MiB the test allocates.
constexpr uint32_t kColor = 0x100000, kZ = 0x180000, kTex = 0x200000, kW = 160, kH = 120;

// Overlapping triangles of every kind under antialiasing, blending, noise dither and Z, a
// mid-list change of scissor, a texture rectangle and fills.
List busy_list() {
    List l;
    // The depth buffer is cleared by making it the colour image for one fill; only afterwards does
    // kZ become the Z image. Coordinates carry two fraction bits, hence the shifts by 2.
    l.color_image(0, 2, kW, kZ).scissor(0, 0, kW << 2, kH << 2).other_modes(modes::kFill).fill_color(0xFFFCFFFCu);
    l.fill_rect(0, 0, (kW - 1) << 2, (kH - 1) << 2);
    l.color_image(0, 2, kW, kColor).z_image(kZ).fill_color(0x21452145u).fill_rect(0, 0, (kW - 1) << 2, (kH - 1) << 2);
    // Loads 256 16-bit texels, the 512 bytes the test writes at kTex. A 16-texel row is four
    // 64-bit words, which gives the 2048 / 4 step.
    l.texture_image(0, 2, 16, kTex).set_tile(7, 0, 2, 0, 0).load_block(7, 0, 0, 255, 2048 / 4);
    l.set_tile(0, 0, 2, 4, 0, 0, 0, 0, 4, 0, 0, 1, 4, 0).tile_size(0, 0, 0, 15 << 2, 15 << 2);
    l.other_modes(modes::kCycle2 | modes::kBilinear | modes::kBiLerp0 | modes::kBiLerp1 | modes::rgb_dither(2) |
                  modes::kZCompare | modes::kZUpdate | modes::kAntialias | modes::kImageRead |
                  modes::kAlphaCvgSelect | modes::blend(0, 0, 0, 1, 0) | modes::blend(1, 0, 0, 1, 1));
    l.combine(combine_cycle_bits(0, cc::kTexel0, cc::kZeroB, cc::kShade, cc::kZeroD, cc::kZeroAlpha, cc::kZeroAlpha,
                                 cc::kZeroAlpha, cc::kShade) |
              combine_cycle_bits(1, 7, cc::kZeroB, 13, cc::kCombined, cc::kZeroAlpha, cc::kZeroAlpha, cc::kZeroAlpha,
                                 cc::kCombined));
    // The fixed seed repeats the sequence from run to run. Vertices may fall up to 10 pixels
    // outside the picture, so triangles also cross its edges.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> px(-10, kW + 10), py(-10, kH + 10), c(0, 255), z(0x100, 0x7F00);
    for (int i = 0; i < 150; ++i) {
        // Halfway through, the scissor moves to fractional edges: 3 << 2 | 1 is 3.25 and 5 << 2 |
        // 2 is 5.5. Every band has to apply it from the same triangle on.
        if (i == 75) l.scissor(3 << 2 | 1, 5 << 2 | 2, (kW - 7) << 2, (kH - 3) << 2 | 3);
        Vertex v[3];
        for (auto& p : v) p = Vertex{px(rng), py(rng), c(rng), c(rng), c(rng), c(rng), c(rng) * 8, c(rng) * 8, 1, z(rng)};
        // The last two flags change with periods of 3 and 2, so all four combinations come up
        // within six triangles.
        setup_triangle(v, true, i % 3 != 0, i % 2 == 0).append(l);
    }
    l.other_modes(modes::kCycle1 | modes::kBiLerp0 | modes::kBiLerp1 | modes::kOpaque | modes::rgb_dither(2))
        .combine(combine_pass(cc::kTexel0))
        .tex_rect(0, 20 << 2, 30 << 2, 100 << 2, 90 << 2, 0, 0, 900, 700);
    l.other_modes(modes::kFill).fill_color(0xFFFF0001u).fill_rect(50 << 2, 2 << 2, 60 << 2, 110 << 2);
    // A short batch (drawn by one band for all) between barriers.
    l.texture_image(0, 2, 16, kTex).load_block(7, 0, 0, 255, 2048 / 4).fill_rect(4 << 2, 90 << 2, 150 << 2, 118 << 2);
    l.sync_full();
    return l;
}

// Builds the list once and replays it on fresh memory for each band count. The single-band run
// must come first, because it supplies the reference the others are compared with.
TEST(RdpBands, TheSameListDrawsTheSamePictureOnAnyNumberOfBands) {
    const List l = busy_list();
    std::vector<uint8_t> reference;
    std::vector<uint8_t> reference_hidden;
    for (unsigned bands : {1u, 2u, 3u, 5u}) {
        std::vector<uint8_t> ram(4u << 20, 0);
        for (uint32_t i = 0; i < 512; ++i) ram[kTex + i] = static_cast<uint8_t>(i * 37 + (i >> 3));
        // Memory gets a raw pointer into ram, so ram must outlive b and must not be resized while
        // b is in use.
        n64_rt::rdp::Bands b(n64_rt::rdp::Memory{ram.data(), static_cast<uint32_t>(ram.size())}, bands);
        b.run(l.words.data(), l.words.size());
        // The list holds one full sync, which must count once however many bands ran it.
        EXPECT_EQ(b.take_full_syncs(), 1u);
        std::vector<uint8_t> hidden;
        // One entry per 16-bit pixel, colour image first and then depth, read through the primary
        // core whichever band drew the line.
        for (uint32_t a = kColor; a < kColor + kW * kH * 2; a += 2) hidden.push_back(b.primary().hidden_bits(a));
        for (uint32_t a = kZ; a < kZ + kW * kH * 2; a += 2) hidden.push_back(b.primary().hidden_bits(a));
        if (bands == 1) {
            reference = ram;
            reference_hidden = hidden;
            continue;
        }
        EXPECT_TRUE(ram == reference) << bands << " bands: RDRAM differs";
        EXPECT_TRUE(hidden == reference_hidden) << bands << " bands: hidden bits differ";
    }
}

}  // namespace
