// The span pipeline (eight pixels at a time, modes decoded per primitive) against the per-pixel
// pipeline it stands in for: random modes, combiner and blender settings, tiles of every format,
// triangles of every kind and rectangles, drawn once each way, must leave the same RDRAM and the
// same hidden bits. The modes lean towards the ones the span pipeline takes, and the test checks
// that it drew most of the pixels, so that the comparison is not empty.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

#include "n64_runtime/rdp/rdp_core.hpp"
#include "rdp_builder.hpp"

#ifdef KORVIX_RDP_PORTABLE
static_assert(!n64_rt::rdp::simd::kHaveSse2, "the portable build runs the loops");
#endif

namespace {

using namespace rdp_test;
using n64_rt::rdp::Core;

constexpr uint32_t kRam = 1u << 20, kColor = 0x10000, kZ = 0x30000, kTex = 0x50000, kTlut = 0x58000;
constexpr uint32_t kW = 48, kH = 40;

// One random scene: cleared images, a texture and a TLUT in TMEM, then rounds of random modes,
// each with a few primitives. Every value is drawn in a statement of its own or in a braced list
// (function arguments and the operands of | have no set order), so that every build draws the same
// scenes.
List random_scene(std::mt19937& rng, uint32_t image_size, uint32_t color_image, uint32_t z_image) {
    const auto u = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    const auto chance = [&](unsigned percent) { return u(100) < percent; };
    const auto u64 = [&] {
        const uint64_t hi = rng();
        return hi << 32 | static_cast<uint32_t>(rng());
    };
    // Values below each bound, drawn left to right.
    const auto us = [&](std::initializer_list<uint32_t> bounds) {
        std::vector<uint32_t> r;
        for (uint32_t n : bounds) r.push_back(u(n));
        return r;
    };
    List l;
    l.color_image(0, 2, kW, z_image).scissor(0, 0, kW << 2, kH << 2).other_modes(modes::kFill);
    l.fill_color(rng()).fill_rect(0, 0, (kW - 1) << 2, (kH - 1) << 2).sync_pipe();
    l.color_image(0, image_size, kW, color_image).z_image(z_image).fill_color(rng());
    l.fill_rect(0, 0, (kW - 1) << 2, (kH - 1) << 2).sync_pipe();
    l.texture_image(0, 2, 256, kTlut).set_tile(6, 0, 0, 0, 0x100).load_tlut(6, 0, 0, 255 << 2, 0);
    l.texture_image(0, 2, 64, kTex).set_tile(7, 0, 2, 0, 0).load_block(7, 0, 0, 1023, 0);
    for (int round = 0; round < 12; ++round) {
        if (chance(15)) {
            // Fill mode: rows of the fill colour.
            l.other_modes(modes::kFill).fill_color(rng());
            for (int k = 0; k < 3; ++k) {
                const auto r = us({kW * 4, kH * 4, 120, 80});
                l.fill_rect(r[0], r[1], r[0] + r[2], r[1] + r[3]);
            }
            continue;
        }
        uint64_t m = 0;
        m |= uint64_t{chance(50) ? 0u : 1u} << 52;  // 1 or 2 cycles
        m |= uint64_t{chance(30)} << 51;            // perspective
        m |= uint64_t{chance(8)} << 48;             // LOD
        m |= uint64_t{u(4)} << 49;                  // sharpen, detail
        m |= uint64_t{chance(30)} << 47;            // TLUT
        m |= uint64_t{u(2)} << 46;
        m |= uint64_t{chance(70)} << 45;  // bilinear
        m |= uint64_t{chance(8)} << 44;   // mid-texel
        m |= uint64_t{chance(92)} << 43;
        m |= uint64_t{chance(92)} << 42;
        m |= uint64_t{u(2)} << 41;       // convert one
        m |= uint64_t{chance(2)} << 40;  // chroma key
        const uint32_t dither[4] = {0, 1, 3, 3};
        m |= uint64_t{chance(8) ? 2u : dither[u(4)]} << 38;
        m |= uint64_t{chance(2) ? 2u : u(4) == 0 ? 3u : u(2)} << 36;  // alpha dither
        m |= (rng() & 0xFFFFu) << 16;  // blender selectors
        m |= rng() & 0xFFFCu;          // the rest but dither alpha and alpha compare
        m |= uint64_t{chance(8)} << 1;
        m |= uint64_t{chance(30)};
        l.other_modes(m);
        uint64_t c = u64() & 0x00FFFFFFFFFFFFFFull;
        // Noise (RGB A = 7) mostly replaced by TEXEL0, and so is COMBINED in the cycle that runs
        // first (which reads the previous pixel's).
        const auto replace = [&](unsigned lo, unsigned width, std::initializer_list<uint64_t> from) {
            const uint64_t v = (c >> lo) & ((1u << width) - 1);
            for (uint64_t f : from)
                if (v == f && chance(85)) c = (c & ~(((uint64_t{1} << width) - 1) << lo)) | (uint64_t{1} << lo);
        };
        replace(52, 4, {7});
        replace(37, 4, {7});
        const bool two = (m >> 52) & 1;
        struct Field {
            unsigned lo, width;
            bool rgb_c;
        };
        const Field first_cycle[2][8] = {
            {{37, 4, false}, {32, 5, true}, {24, 4, false}, {21, 3, false}, {6, 3, false}, {3, 3, false}, {0, 3, false}, {0, 0, false}},
            {{52, 4, false}, {47, 5, true}, {28, 4, false}, {44, 3, false}, {15, 3, false}, {12, 3, false}, {9, 3, false}, {0, 0, false}}};
        for (const Field& f : first_cycle[two ? 1 : 0])
            if (f.width) f.rgb_c ? replace(f.lo, f.width, {0, 7}) : replace(f.lo, f.width, {0});
        l.combine(c);
        const uint32_t prim = static_cast<uint32_t>(rng());
        const auto lod = us({32, 256});
        l.prim_color(prim, lod[0], lod[1]).env_color(rng()).blend_color(rng()).fog_color(rng());
        const auto depth = us({0x8000, 0x10000});
        l.prim_depth(depth[0], depth[1]);
        l.add(op(0x2C) | u64() % (uint64_t{1} << 54));  // convert
        for (uint32_t t = 0; t < 8; ++t) {
            const auto f = us({5, 4, 8, 512, 16, 2, 2, 11, 16, 2, 2, 11, 16});
            l.set_tile(t, f[0], f[1], 1 + f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12]);
            const auto r = us({64, 64, 128, 128});
            l.tile_size(t, r[0], r[1], r[0] + r[2], r[1] + r[3]);
        }
        for (int k = 0; k < 6; ++k) {
            const unsigned kind = u(10);
            if (kind < 7) {
                Vertex v[3];
                std::uniform_real_distribution<double> px(-4, kW + 4), py(-4, kH + 4), col(-20, 280), st(-200, 1200),
                    w(0.1, 1.0), z(0, 0x7FFF);
                for (auto& p : v) p = Vertex{px(rng), py(rng), col(rng), col(rng), col(rng), col(rng), st(rng), st(rng), w(rng) * 0x7FFF, z(rng)};
                const bool shade = chance(70), texture = chance(70), zbuf = chance(70);
                Triangle t = setup_triangle(v, shade, texture, zbuf);
                t.tile = u(8);
                t.level = u(8);
                t.append(l);
            } else if (kind < 9) {
                const auto r = us({kW * 4, kH * 4, 8, 100, 100, 0x10000, 0x10000, 0x1000, 0x1000, 100});
                const auto signed_of = [](uint32_t v, int32_t half) { return static_cast<int32_t>(v) - half; };
                l.tex_rect(r[2], r[0], r[1], r[0] + r[3], r[1] + r[4], signed_of(r[5], 0x8000), signed_of(r[6], 0x8000),
                           signed_of(r[7], 0x800), signed_of(r[8], 0x800), r[9] < 30);
            } else {
                const auto r = us({kW * 4, kH * 4, 80, 80});
                l.fill_rect(r[0], r[1], r[0] + r[2], r[1] + r[3]);
            }
        }
        if (chance(30)) {
            const auto r = us({40, 40, 40, 40, 100, 100});
            l.scissor(r[0], r[1], (kW << 2) - r[2], (kH << 2) - r[3], r[4] < 20, r[5] < 50);
        } else {
            l.scissor(0, 0, kW << 2, kH << 2);
        }
    }
    return l;
}

struct Drawn {
    std::vector<uint8_t> ram, hidden;
    uint64_t pixels = 0, span_pixels = 0;
};

Drawn draw(const List& l, bool span) {
    Drawn r;
    r.ram.assign(kRam, 0);
    std::mt19937 fill(99);
    for (uint32_t i = 0; i < 0x8000; ++i) r.ram[kTex + i] = static_cast<uint8_t>(fill());
    Core core{n64_rt::rdp::Memory{r.ram.data(), kRam}};
    core.set_fast_paths(span);
    for (size_t i = 0; i < l.words.size();) {
        core.execute(&l.words[i]);
        i += Core::length(l.words[i]);
    }
    for (uint32_t a = 0; a < kRam; a += 2) r.hidden.push_back(core.hidden_bits(a));
    r.pixels = core.counters().pixels;
    r.span_pixels = core.counters().span_pixels;
    return r;
}

TEST(RdpSpan, DrawsWhatThePerPixelPipelineDraws) {
    std::mt19937 rng(20260522);
    uint64_t pixels = 0, span_pixels = 0;
    for (int scene = 0; scene < 60; ++scene) {
        // 16- and 32-bit images and now and then an 8-bit one or one at an odd address; now and
        // then the Z image overlaps the colour image (such primitives go pixel by pixel).
        const uint32_t size = scene % 15 == 7 ? 1 : scene % 2 ? 3 : 2;
        const uint32_t color_image = scene % 15 == 4 ? kColor + 1 : kColor;
        const uint32_t z_image = scene % 10 == 9 ? kColor + kW * 2 * 7 + 6 : kZ;
        const List l = random_scene(rng, size, color_image, z_image);
        const Drawn fast = draw(l, true), reference = draw(l, false);
        size_t differ = 0;
        for (size_t a = 0; a < kRam; ++a) {
            if (fast.ram[a] != reference.ram[a] && ++differ <= 4)
                ADD_FAILURE() << "scene " << scene << ": RDRAM byte " << std::hex << a << " span " << int(fast.ram[a])
                              << ", per pixel " << int(reference.ram[a]);
        }
        for (size_t i = 0; i < fast.hidden.size(); ++i) {
            if (fast.hidden[i] != reference.hidden[i] && ++differ <= 8)
                ADD_FAILURE() << "scene " << scene << ": hidden bits of " << std::hex << 2 * i;
        }
        ASSERT_EQ(differ, 0u) << "scene " << scene;
        EXPECT_EQ(fast.pixels, reference.pixels) << "scene " << scene;
        EXPECT_EQ(reference.span_pixels, 0u);
        pixels += fast.pixels - 2 * kW * kH;  // less the clears in fill mode
        span_pixels += fast.span_pixels;
    }
    EXPECT_GT(span_pixels * 2, pixels) << "the span pipeline drew " << span_pixels << " of " << pixels
                                     << " pixels of 1- and 2-cycle primitives";
}

}  // namespace

namespace {

// The vector forms of the Z format against z_compress and z_decompress, for every value.
TEST(RdpSpan, VectorZFormatMatchesTheScalarOneEverywhere) {
    using namespace n64_rt::rdp;
    alignas(16) int32_t in[4], out[4];
    for (uint32_t z14 = 0; z14 < 0x4000; z14 += 4) {
        for (uint32_t i = 0; i < 4; ++i) in[i] = static_cast<int32_t>(z14 + i);
        simd::store(out, span_detail::z_decompress4(simd::load(in)));
        for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(static_cast<uint32_t>(out[i]), z_decompress(z14 + i)) << z14 + i;
    }
    for (uint32_t z = 0; z < 0x40000; z += 4) {
        for (uint32_t i = 0; i < 4; ++i) in[i] = static_cast<int32_t>(z + i);
        simd::store(out, span_detail::z_compress4(simd::load(in)));
        for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(static_cast<uint32_t>(out[i]), z_compress(z + i)) << z + i;
    }
}

}  // namespace
