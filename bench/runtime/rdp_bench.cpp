// The RDP's speed: a game-like frame of 2,000 textured, Z-buffered, 2-cycle triangles at 320x240
// (frames a second), and fill and texture rectangles (pixels a second). The command lists are
// built once; each iteration runs them through the rasterizer core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "../../tests/n64_runtime/rdp/rdp_builder.hpp"
#include "n64_runtime/rdp/rdp_bands.hpp"
#include "n64_runtime/rdp/rdp_core.hpp"

namespace {

using namespace rdp_test;
using n64_rt::rdp::Core;

constexpr uint32_t kColor = 0x100000, kZ = 0x200000, kTex = 0x300000;
constexpr int kW = 320, kH = 240;

// An RDRAM and a core; lists run word by word as the DP device hands them over.
struct Machine {
    std::vector<uint8_t> ram = std::vector<uint8_t>(8u << 20, 0);
    Core core{n64_rt::rdp::Memory{ram.data(), static_cast<uint32_t>(ram.size())}};
    void run(const List& l) {
        for (size_t i = 0; i < l.words.size();) {
            core.execute(&l.words[i]);
            i += Core::length(l.words[i]);
        }
    }
};

// The frame's fixed part: a 16-bit image and Z buffer, cleared in fill mode, a 32x32 RGBA16
// texture in TMEM.
List frame_start() {
    List l;
    l.color_image(0, 2, kW, kZ).scissor(0, 0, kW << 2, kH << 2).other_modes(modes::kFill).fill_color(0xFFFCFFFCu);
    l.fill_rect(0, 0, (kW - 1) << 2, (kH - 1) << 2).sync_pipe();
    l.color_image(0, 2, kW, kColor).z_image(kZ).fill_color(0x00010001u).fill_rect(0, 0, (kW - 1) << 2, (kH - 1) << 2);
    l.sync_pipe();
    l.texture_image(0, 2, 32, kTex).set_tile(7, 0, 2, 0, 0).load_block(7, 0, 0, 32 * 32 - 1, 2048 / 8);
    l.set_tile(0, 0, 2, 8, 0, 0, 0, 0, 5, 0, 0, 0, 5, 0).tile_size(0, 0, 0, 31 << 2, 31 << 2);
    l.set_tile(1, 0, 2, 8, 0, 0, 0, 1, 5, 0, 0, 1, 5, 0).tile_size(1, 0, 0, 31 << 2, 31 << 2);
    return l;
}

void fill_texture(Machine& m) {
    for (uint32_t i = 0; i < 32 * 32; ++i) {
        const uint16_t c = static_cast<uint16_t>((i * 0x9E37u) | 1);
        m.ram[kTex + 2 * i] = static_cast<uint8_t>(c >> 8);
        m.ram[kTex + 2 * i + 1] = static_cast<uint8_t>(c);
    }
}

// 2,000 triangles of a game-like frame: about 75 pixels each (the screen twice over), textured
// (bilinear, TEXEL0 * SHADE then TEXEL1 mixed in), Z-buffered, 2-cycle, in a fixed random order.
List scene() {
    List l = frame_start();
    l.other_modes(modes::kCycle2 | modes::kBilinear | modes::kBiLerp0 | modes::kBiLerp1 | modes::kNoDither |
                  modes::kOpaque | modes::kZCompare | modes::kZUpdate);
    // cycle 0: (TEXEL0 - 0) * SHADE + 0; cycle 1: (TEXEL1 - COMBINED) * ENV_ALPHA + COMBINED
    l.combine(combine_cycle_bits(0, cc::kTexel0, cc::kZeroB, cc::kShade, cc::kZeroD, cc::kTexel0, cc::kZeroAlpha,
                                 cc::kShade, cc::kZeroAlpha) |
              combine_cycle_bits(1, cc::kTexel1, cc::kCombined, 12, cc::kCombined, cc::kZeroAlpha, cc::kZeroAlpha,
                                 cc::kZeroAlpha, cc::kCombined));
    l.env_color(0x00000040u);
    std::mt19937 rng(2026);
    std::uniform_real_distribution<double> px(0, kW), py(0, kH), off(-7, 7), col(40, 255), depth(0x100, 0x7000);
    for (int i = 0; i < 2000; ++i) {
        const double cx = px(rng), cy = py(rng), z = depth(rng);
        Vertex v[3];
        for (auto& p : v) {
            p = Vertex{cx + 2.2 * off(rng), cy + 2.2 * off(rng), col(rng), col(rng), col(rng), 255, 0, 0, 1.0, z};
            p.s = (p.x * 0.6) * 32;  // s10.5
            p.t = (p.y * 0.6) * 32;
            p.z = z + off(rng) * 8;
        }
        setup_triangle(v, true, true, true).append(l);
    }
    l.sync_full();
    return l;
}

// The scene on as many bands (threads) as the argument says.
void BM_RdpScene(benchmark::State& state) {
    Machine m;
    fill_texture(m);
    const List l = scene();
    n64_rt::rdp::Bands bands(n64_rt::rdp::Memory{m.ram.data(), static_cast<uint32_t>(m.ram.size())},
                             static_cast<unsigned>(state.range(0)));
    uint64_t pixels = 0;
    for (auto _ : state) {
        const uint64_t before = bands.pixels();
        bands.run(l.words.data(), l.words.size());
        pixels += bands.pixels() - before - 2 * kW * kH;  // less the two clears
        benchmark::DoNotOptimize(m.ram.data());
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangle pixels/frame"] = static_cast<double>(pixels) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RdpScene)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The scene on one core through the per-pixel pipeline alone (the span pipeline's reference).
void BM_RdpScenePerPixel(benchmark::State& state) {
    Machine m;
    fill_texture(m);
    m.core.set_fast_paths(false);
    const List l = scene();
    for (auto _ : state) {
        m.run(l);
        benchmark::DoNotOptimize(m.ram.data());
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RdpScenePerPixel)->Unit(benchmark::kMillisecond)->UseRealTime();

// A full-screen rectangle 20 times: fill mode, or a textured 1-cycle rectangle.
void rectangles(benchmark::State& state, bool textured) {
    Machine m;
    fill_texture(m);
    List l = frame_start();
    if (textured) {
        l.other_modes(modes::kCycle1 | modes::kBilinear | modes::kBiLerp0 | modes::kBiLerp1 | modes::kNoDither |
                      modes::kOpaque)
            .combine(combine_pass(cc::kTexel0));
        for (int i = 0; i < 20; ++i) l.tex_rect(0, 0, 0, kW << 2, kH << 2, 0, 0, 700, 700);
    } else {
        l.other_modes(modes::kFill).fill_color(0x12345679u);
        for (int i = 0; i < 20; ++i) l.fill_rect(0, 0, (kW - 1) << 2, (kH - 1) << 2);
    }
    for (auto _ : state) {
        m.run(l);
        benchmark::DoNotOptimize(m.ram.data());
    }
    state.counters["pixels/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 22 * kW * kH, benchmark::Counter::kIsRate);
}
void BM_RdpFillRectangles(benchmark::State& state) { rectangles(state, false); }
void BM_RdpTextureRectangles(benchmark::State& state) { rectangles(state, true); }
BENCHMARK(BM_RdpFillRectangles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RdpTextureRectangles)->Unit(benchmark::kMillisecond);

}  // namespace
