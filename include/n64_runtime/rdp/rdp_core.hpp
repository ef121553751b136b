#pragma once
// The RDP's core: it takes complete commands (64-bit words) and draws into RDRAM. It knows no
// registers: the DP device (f3dex2_renderer.cpp) reads command lists from RDRAM or DMEM and hands
// each command over. Commands are one table by command byte (length in words, handler).
//
// Rasterization follows the hardware's edge walker: the three edges are stepped a quarter
// scanline at a time from the top scanline (XH and XM are the edges' x there, XL the low minor
// edge's x at YM), x kept as s15.16 with the low bit cleared; each subscanline's span is clipped
// to the scissor at eighth-pixel precision, and a pixel's coverage is the number of its eight
// sample points (two per subscanline, offset by a quarter pixel on odd subscanlines) inside the
// spans. Attributes start at the major edge of each scanline, corrected for its fractional x,
// and step by their x and edge deltas. Fill and copy mode rectangles include their lower-right
// pixel edges; the other modes draw pixels whose sample points the primitive covers.
//
// The colour image, Z image and texture image are RDRAM addresses; 16-bit colour and Z pixels
// also keep two "hidden" bits per 16-bit word, as the 9-bit RDRAM does (the coverage's low bits,
// the low bits of delta Z), in a side array CPU reads never see.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "n64_runtime/rdp/rdp_pixel.hpp"
#include "n64_runtime/rdp/rdp_span.hpp"
#include "n64_runtime/rdp/rdp_state.hpp"
#include "n64_runtime/rdp/rdp_tmem.hpp"

namespace n64_rt::rdp {

enum class Command : uint8_t {
    Nop = 0x00,
    Triangle = 0x08,  // 0x08..0x0F: bit 2 shade, bit 1 texture, bit 0 Z
    TextureRectangle = 0x24,
    TextureRectangleFlip = 0x25,
    SyncLoad = 0x26,
    SyncPipe = 0x27,
    SyncTile = 0x28,
    SyncFull = 0x29,
    SetKeyGB = 0x2A,
    SetKeyR = 0x2B,
    SetConvert = 0x2C,
    SetScissor = 0x2D,
    SetPrimDepth = 0x2E,
    SetOtherModes = 0x2F,
    LoadTlut = 0x30,
    SetTileSize = 0x32,
    LoadBlock = 0x33,
    LoadTile = 0x34,
    SetTile = 0x35,
    FillRectangle = 0x36,
    SetFillColor = 0x37,
    SetFogColor = 0x38,
    SetBlendColor = 0x39,
    SetPrimColor = 0x3A,
    SetEnvColor = 0x3B,
    SetCombine = 0x3C,
    SetTextureImage = 0x3D,
    SetZImage = 0x3E,
    SetColorImage = 0x3F,
};

inline constexpr uint32_t command_id(uint64_t w0) { return static_cast<uint32_t>(w0 >> 56) & 0x3F; }

// Attributes the edge walker interpolates, in this order in the arrays below.
enum Attr : unsigned { kR, kG, kB, kA, kS, kT, kW, kZ, kAttrCount };

struct Edges {
    bool left_major = false;
    uint32_t level = 0, tile = 0;
    int32_t yl = 0, ym = 0, yh = 0;  // s11.2
    int32_t xl = 0, xh = 0, xm = 0;  // s15.16
    int32_t dxldy = 0, dxhdy = 0, dxmdy = 0;
    int32_t start[kAttrCount] = {}, dx[kAttrCount] = {}, de[kAttrCount] = {}, dy[kAttrCount] = {};
    bool shade = false, texture = false, zbuffer = false;
    bool rectangle = false;  // a texture rectangle: no LOD (as cen64 draws them)
};

// Decodes the coefficient blocks of a triangle command (edge, then shade, texture, Z).
inline Edges decode_triangle(const uint64_t* w) {
    Edges e;
    const uint32_t id = command_id(w[0]);
    e.shade = id & 4;
    e.texture = id & 2;
    e.zbuffer = id & 1;
    e.left_major = bits(w[0], 55, 1);
    e.level = bits(w[0], 51, 3);
    e.tile = bits(w[0], 48, 3);
    e.yl = sign_extend(bits(w[0], 32, 14), 14);
    e.ym = sign_extend(bits(w[0], 16, 14), 14);
    e.yh = sign_extend(bits(w[0], 0, 14), 14);
    e.xl = static_cast<int32_t>(bits(w[1], 32, 32));
    e.dxldy = static_cast<int32_t>(bits(w[1], 0, 32));
    e.xh = static_cast<int32_t>(bits(w[2], 32, 32));
    e.dxhdy = static_cast<int32_t>(bits(w[2], 0, 32));
    e.xm = static_cast<int32_t>(bits(w[3], 32, 32));
    e.dxmdy = static_cast<int32_t>(bits(w[3], 0, 32));
    unsigned at = 4;
    // A block of four attributes: integer halves in words 0, 1, 4, 5; fractions in 2, 3, 6, 7.
    const auto block = [&](unsigned first, unsigned count) {
        for (unsigned k = 0; k < count; ++k) {
            const unsigned shift = 48 - 16 * k;
            const auto fixed = [&](unsigned hi, unsigned lo) {
                return static_cast<int32_t>((bits(w[at + hi], shift, 16) << 16) | bits(w[at + lo], shift, 16));
            };
            e.start[first + k] = fixed(0, 2);
            e.dx[first + k] = fixed(1, 3);
            e.de[first + k] = fixed(4, 6);
            e.dy[first + k] = fixed(5, 7);
        }
        at += 8;
    };
    if (e.shade) block(kR, 4);
    if (e.texture) block(kS, 3);
    if (e.zbuffer) {
        e.start[kZ] = static_cast<int32_t>(bits(w[at], 32, 32));
        e.dx[kZ] = static_cast<int32_t>(bits(w[at], 0, 32));
        e.de[kZ] = static_cast<int32_t>(bits(w[at + 1], 32, 32));
        e.dy[kZ] = static_cast<int32_t>(bits(w[at + 1], 0, 32));
    }
    return e;
}

inline constexpr unsigned triangle_words(uint32_t id) {
    return 4 + ((id & 4) ? 8 : 0) + ((id & 2) ? 8 : 0) + ((id & 1) ? 2 : 0);
}

// One scanline as the edge walker leaves it.
struct Scanline {
    int32_t y = 0;
    alignas(16) int32_t left[4] = {};
    alignas(16) int32_t right[4] = {};  // eighth pixels, clipped; right exclusive
    bool valid[4] = {};
    int32_t xmajor = 0;  // the major edge's x at the scanline's first subscanline, s15.16
    int32_t xmajor_last = 0;  // and at its last
    int32_t first = 0, last = -1;  // pixels worth visiting
};


// The coverage mask of pixel `x` on a scanline: bit 7 is subscanline 0's first sample.
inline uint32_t coverage_mask(const Scanline& sl, int32_t x) {
    uint32_t mask = 0;
    const int32_t base = x * 8;
    for (unsigned i = 0; i < 4; ++i) {
        if (!sl.valid[i]) continue;
        for (unsigned j = 0; j < 2; ++j) {
            const int32_t sx = base + kSampleX[i][j];
            if (sx >= sl.left[i] && sx < sl.right[i]) mask |= 0x80u >> (2 * i + j);
        }
    }
    return mask;
}

struct PixelCounters {
    uint64_t pixels = 0;       // pixels the pipeline wrote or tested
    uint64_t span_pixels = 0;  // of them, drawn by the span pipeline
    // The pipeline's time for them in quarter cycles of the RDP's clock (pixel_quarter_cycles).
    uint64_t quarter_cycles = 0;
};

// Quarter cycles a pixel takes: one pixel a cycle in 1-cycle mode, one every two cycles in 2-cycle
// mode; fill and copy mode write 64 bits a cycle, four 16-bit pixels (two 32-bit ones).
inline uint32_t pixel_quarter_cycles(CycleType cycle, Size image) {
    switch (cycle) {
    case CycleType::One: return 4;
    case CycleType::Two: return 8;
    case CycleType::Copy:
    case CycleType::Fill: return image == Size::Bits32 ? 2 : 1;
    }
    return 4;
}

class Core {
public:
    // `hidden` (one byte per 16-bit word of `ram`) is shared by cores drawing bands of one
    // picture; without it the core keeps its own.
    explicit Core(Memory ram, uint8_t* hidden = nullptr) : ram_(ram) {
        if (!hidden) {
            own_hidden_.assign(ram.size / 2, 0);
            hidden = own_hidden_.data();
        }
        hidden_ = hidden;
        hidden_size_ = ram.size / 2;
    }

    // Draws only scanlines first..last-1 (all by default): cores that split a picture into bands
    // each run every command and draw their own band, so the picture is the same however many
    // there are.
    void set_band(int32_t first, int32_t last) {
        band_first_ = first;
        band_last_ = last;
    }

    // Off: every pixel takes the per-pixel pipeline and fill mode goes pixel by pixel (the
    // reference the span pipeline and the row fills must equal).
    void set_fast_paths(bool on) {
        fast_ = on;
        span_stale_ = true;
    }

    void reset() {
        span_stale_ = modes_stale_ = true;
        state_ = State{};
        tmem_ = Tmem{};
        if (!own_hidden_.empty()) std::fill(own_hidden_.begin(), own_hidden_.end(), uint8_t{0});
        full_syncs_ = 0;
        counters_ = PixelCounters{};
        noise_ = 0x12345678u;
    }

    // The command's length in 64-bit words (by its first word); 1 for anything unknown.
    static unsigned length(uint64_t w0) { return kCommands[command_id(w0)].words; }

    // Runs one command whose length() words are at `w`.
    void execute(const uint64_t* w) {
        const CommandRow& row = kCommands[command_id(w[0])];
        if (row.sets_state) {
            span_stale_ = modes_stale_ = true;
            (this->*row.run)(w);
            return;
        }
        const uint64_t before = counters_.pixels;
        (this->*row.run)(w);
        counters_.quarter_cycles +=
            (counters_.pixels - before) * pixel_quarter_cycles(state_.modes.cycle, state_.color_image.size);
    }

    // FULLSYNC commands run since the last call.
    unsigned take_full_syncs() {
        const unsigned n = full_syncs_;
        full_syncs_ = 0;
        return n;
    }

    const State& state() const { return state_; }
    const Tmem& tmem() const { return tmem_; }
    const PixelCounters& counters() const { return counters_; }
    // The hidden bits of the 16-bit word at RDRAM byte `address` (tests).
    uint8_t hidden_bits(uint32_t address) const {
        const uint32_t i = (address & 0xFFFFFF) >> 1;
        return i < hidden_size_ ? hidden_[i] : 0;
    }

private:
    using Handler = void (Core::*)(const uint64_t*);
    struct CommandRow {
        uint8_t words;
        Handler run;
        bool sets_state = true;  // primitives, syncs and no-ops leave the modes as they are
    };

    static constexpr std::array<CommandRow, 64> make_table() {
        std::array<CommandRow, 64> t{};
        for (auto& row : t) row = {1, &Core::cmd_nop, false};
        for (uint32_t id = 0x08; id <= 0x0F; ++id)
            t[id] = {static_cast<uint8_t>(triangle_words(id)), &Core::cmd_triangle, false};
        t[0x24] = {2, &Core::cmd_texture_rectangle, false};
        t[0x25] = {2, &Core::cmd_texture_rectangle, false};
        t[0x29] = {1, &Core::cmd_sync_full, false};
        t[0x2A] = {1, &Core::cmd_set_key_gb};
        t[0x2B] = {1, &Core::cmd_set_key_r};
        t[0x2C] = {1, &Core::cmd_set_convert};
        t[0x2D] = {1, &Core::cmd_set_scissor};
        t[0x2E] = {1, &Core::cmd_set_prim_depth};
        t[0x2F] = {1, &Core::cmd_set_other_modes};
        t[0x30] = {1, &Core::cmd_load_tlut};
        t[0x32] = {1, &Core::cmd_set_tile_size};
        t[0x33] = {1, &Core::cmd_load_block};
        t[0x34] = {1, &Core::cmd_load_tile};
        t[0x35] = {1, &Core::cmd_set_tile};
        t[0x36] = {1, &Core::cmd_fill_rectangle, false};
        t[0x37] = {1, &Core::cmd_set_fill_color};
        t[0x38] = {1, &Core::cmd_set_fog_color};
        t[0x39] = {1, &Core::cmd_set_blend_color};
        t[0x3A] = {1, &Core::cmd_set_prim_color};
        t[0x3B] = {1, &Core::cmd_set_env_color};
        t[0x3C] = {1, &Core::cmd_set_combine};
        t[0x3D] = {1, &Core::cmd_set_texture_image};
        t[0x3E] = {1, &Core::cmd_set_z_image};
        t[0x3F] = {1, &Core::cmd_set_color_image};
        return t;
    }
    static const std::array<CommandRow, 64> kCommands;

    // ---- the Set commands and loads

    void cmd_nop(const uint64_t*) {}
    void cmd_sync_full(const uint64_t*) { ++full_syncs_; }
    void cmd_set_key_gb(const uint64_t* w) {
        state_.key_width[1] = bits(w[0], 44, 12);
        state_.key_width[2] = bits(w[0], 32, 12);
        state_.key_center[1] = bits(w[0], 24, 8);
        state_.key_scale[1] = bits(w[0], 16, 8);
        state_.key_center[2] = bits(w[0], 8, 8);
        state_.key_scale[2] = bits(w[0], 0, 8);
    }
    void cmd_set_key_r(const uint64_t* w) {
        state_.key_width[0] = bits(w[0], 16, 12);
        state_.key_center[0] = bits(w[0], 8, 8);
        state_.key_scale[0] = bits(w[0], 0, 8);
    }
    void cmd_set_convert(const uint64_t* w) {
        for (unsigned k = 0; k < 6; ++k) state_.convert[k] = sign_extend(bits(w[0], 45 - 9 * k, 9), 9);
    }
    void cmd_set_scissor(const uint64_t* w) {
        state_.scissor.xh = bits(w[0], 44, 12);
        state_.scissor.yh = bits(w[0], 32, 12);
        state_.scissor.field = bits(w[0], 25, 1);
        state_.scissor.odd = bits(w[0], 24, 1);
        state_.scissor.xl = bits(w[0], 12, 12);
        state_.scissor.yl = bits(w[0], 0, 12);
    }
    void cmd_set_prim_depth(const uint64_t* w) {
        state_.prim_z = bits(w[0], 16, 16);
        state_.prim_dz = bits(w[0], 0, 16);
    }
    void cmd_set_other_modes(const uint64_t* w) { state_.modes = decode_other_modes(w[0]); }
    void cmd_set_combine(const uint64_t* w) { state_.combine = decode_combine(w[0]); }
    void cmd_set_tile(const uint64_t* w) { decode_set_tile(w[0], state_.tiles[bits(w[0], 24, 3)]); }
    void cmd_set_tile_size(const uint64_t* w) {
        Tile& t = state_.tiles[bits(w[0], 24, 3)];
        t.sl = bits(w[0], 44, 12);
        t.tl = bits(w[0], 32, 12);
        t.sh = bits(w[0], 12, 12);
        t.th = bits(w[0], 0, 12);
    }
    void cmd_load_tile(const uint64_t* w) {
        cmd_set_tile_size(w);
        const Tile& t = state_.tiles[bits(w[0], 24, 3)];
        load_tile(tmem_, ram_, state_.texture_image, t, t.sl, t.tl, t.sh, t.th);
    }
    void cmd_load_block(const uint64_t* w) {
        Tile& t = state_.tiles[bits(w[0], 24, 3)];
        t.sl = bits(w[0], 44, 12);
        t.tl = bits(w[0], 32, 12);
        t.sh = bits(w[0], 12, 12);
        t.th = bits(w[0], 0, 12);
        load_block(tmem_, ram_, state_.texture_image, t, t.sl, t.tl, t.sh, t.th);
    }
    void cmd_load_tlut(const uint64_t* w) {
        cmd_set_tile_size(w);
        const Tile& t = state_.tiles[bits(w[0], 24, 3)];
        load_tlut(tmem_, ram_, state_.texture_image, t, t.sl, t.tl, t.sh);
    }
    void cmd_set_fill_color(const uint64_t* w) { state_.fill_color = bits(w[0], 0, 32); }
    void cmd_set_fog_color(const uint64_t* w) { state_.fog = color_from_rgba32(bits(w[0], 0, 32)); }
    void cmd_set_blend_color(const uint64_t* w) { state_.blend = color_from_rgba32(bits(w[0], 0, 32)); }
    void cmd_set_prim_color(const uint64_t* w) {
        state_.prim_min_level = bits(w[0], 40, 5);
        state_.prim_lod_frac = bits(w[0], 32, 8);
        state_.prim = color_from_rgba32(bits(w[0], 0, 32));
    }
    void cmd_set_env_color(const uint64_t* w) { state_.env = color_from_rgba32(bits(w[0], 0, 32)); }
    void cmd_set_texture_image(const uint64_t* w) { state_.texture_image = decode_image(w[0]); }
    void cmd_set_color_image(const uint64_t* w) { state_.color_image = decode_image(w[0]); }
    void cmd_set_z_image(const uint64_t* w) { state_.z_image = bits(w[0], 0, 26); }

    // ---- primitives

    void cmd_triangle(const uint64_t* w) { draw(decode_triangle(w)); }

    void cmd_fill_rectangle(const uint64_t* w) {
        const int32_t xl = static_cast<int32_t>(bits(w[0], 44, 12)), yl = static_cast<int32_t>(bits(w[0], 32, 12));
        const int32_t xh = static_cast<int32_t>(bits(w[0], 12, 12)), yh = static_cast<int32_t>(bits(w[0], 0, 12));
        const CycleType cycle = state_.modes.cycle;
        if (cycle == CycleType::Fill || cycle == CycleType::Copy) {
            inclusive_rectangle(xh, yh, xl, yl, nullptr);
            return;
        }
        Edges e = rectangle_edges(xh, yh, xl, yl);
        draw(e);
    }

    void cmd_texture_rectangle(const uint64_t* w) {
        const bool flip = command_id(w[0]) == 0x25;
        const int32_t xl = static_cast<int32_t>(bits(w[0], 44, 12)), yl = static_cast<int32_t>(bits(w[0], 32, 12));
        const uint32_t tile = bits(w[0], 24, 3);
        const int32_t xh = static_cast<int32_t>(bits(w[0], 12, 12)), yh = static_cast<int32_t>(bits(w[0], 0, 12));
        TexRect tr;
        tr.tile = tile;
        tr.flip = flip;
        tr.s = sign_extend(bits(w[1], 48, 16), 16);
        tr.t = sign_extend(bits(w[1], 32, 16), 16);
        tr.dsdx = sign_extend(bits(w[1], 16, 16), 16);
        tr.dtdy = sign_extend(bits(w[1], 0, 16), 16);
        const CycleType cycle = state_.modes.cycle;
        if (cycle == CycleType::Fill || cycle == CycleType::Copy) {
            inclusive_rectangle(xh, yh, xl, yl, &tr);
            return;
        }
        Edges e = rectangle_edges(xh, yh, xl, yl);
        e.texture = true;
        e.tile = tile;
        e.rectangle = true;
        // s and t are s10.5 in the attributes' top halves; the per-pixel step dsdx (s5.10) moves
        // along x, dtdy along the scanlines (the other way round when flipped).
        const auto s = static_cast<int32_t>(static_cast<uint32_t>(tr.s) << 16), t = static_cast<int32_t>(static_cast<uint32_t>(tr.t) << 16);
        const int32_t dsdx = tr.dsdx * 2048, dtdy = tr.dtdy * 2048;
        e.start[kS] = s;
        e.start[kT] = t;
        if (!flip) {
            e.dx[kS] = dsdx;
            e.de[kT] = e.dy[kT] = dtdy;
        } else {
            e.dx[kT] = dtdy;
            e.de[kS] = e.dy[kS] = dsdx;
        }
        draw(e);
    }

    struct TexRect {
        uint32_t tile = 0;
        bool flip = false;
        int32_t s = 0, t = 0, dsdx = 0, dtdy = 0;
    };

    // A rectangle in the form of the edge walker's input: the major edge on the left.
    static Edges rectangle_edges(int32_t xh, int32_t yh, int32_t xl, int32_t yl) {
        Edges e;
        e.left_major = true;
        e.yh = yh;
        e.ym = yl;
        e.yl = yl;
        e.xh = xh << 14;
        e.xm = e.xl = xl << 14;
        return e;
    }

    // Fill and copy modes: every pixel from (xh, yh) to (xl, yl), both included, inside the scissor.
    void inclusive_rectangle(int32_t xh, int32_t yh, int32_t xl, int32_t yl, const TexRect* tr) {
        const Scissor& sc = state_.scissor;
        const int32_t x0 = std::max(xh, static_cast<int32_t>(sc.xh)) >> 2;
        const int32_t y0 = std::max(yh, static_cast<int32_t>(sc.yh)) >> 2;
        // The scissor clips the corners first; the pixel at the clipped xl is still drawn.
        const int32_t x1 = std::min(xl, static_cast<int32_t>(sc.xl)) >> 2;
        const int32_t y1 = std::min(std::min(yl | 3, static_cast<int32_t>(sc.yl) - 1) >> 2, band_last_ - 1);
        for (int32_t y = std::max(y0, band_first_); y <= y1; ++y) {
            if (sc.field && ((y & 1) != (sc.odd ? 1 : 0))) continue;
            if (!tr) {
                fill_row(x0, x1, y);
                continue;
            }
            // Copy mode: s steps a quarter of dsdx a pixel (dsdx 4.0 copies one texel a pixel).
            const int32_t dy = y - (yh >> 2);
            for (int32_t x = x0; x <= x1; ++x) {
                const int32_t dx = x - (xh >> 2);
                int32_t s = (tr->s << 5), t = (tr->t << 5);
                if (!tr->flip) {
                    s += dx * (tr->dsdx >> 2);
                    t += dy * tr->dtdy;
                } else {
                    s += dy * tr->dsdx;
                    t += dx * (tr->dtdy >> 2);
                }
                copy_pixel(x, y, state_.tiles[tr->tile], s >> 5, t >> 5);
            }
        }
    }

    // ---- pixel writes of fill and copy mode

    uint32_t pixel_address(int32_t x, int32_t y, uint32_t bytes) const {
        return state_.color_image.address + (static_cast<uint32_t>(y) * state_.color_image.width + static_cast<uint32_t>(x)) * bytes;
    }
    void set_hidden(uint32_t address, uint8_t v) {
        const uint32_t i = (address & 0xFFFFFF) >> 1;
        if (i < hidden_size_) hidden_[i] = v;
    }
    uint8_t get_hidden(uint32_t address) const { return hidden_bits(address); }

    void fill_pixel(int32_t x, int32_t y) {
        const uint32_t fill = state_.fill_color;
        ++counters_.pixels;
        switch (state_.color_image.size) {
        case Size::Bits32: ram_.write32(pixel_address(x, y, 4), fill); break;
        case Size::Bits16: {
            const uint32_t a = pixel_address(x, y, 2);
            const uint16_t v = static_cast<uint16_t>((a & 2) ? fill : fill >> 16);
            ram_.write16(a, v);
            set_hidden(a, (v & 1) ? 3 : 0);
            break;
        }
        case Size::Bits8: {
            const uint32_t a = pixel_address(x, y, 1);
            ram_.write8(a, static_cast<uint8_t>(fill >> (8 * (3 - (a & 3)))));
            break;
        }
        case Size::Bits4: break;  // no 4-bit colour images
        }
    }

    // Pixels x0..x1 of row y in fill mode: the fill colour's bytes repeat every four bytes of
    // RDRAM (for 16- and 8-bit images by their address, for 32-bit ones from the row's first
    // pixel), so a row inside RDRAM is copied in whole blocks; else pixel by pixel.
    void fill_row(int32_t x0, int32_t x1, int32_t y) {
        if (x1 < x0) return;
        const Image& ci = state_.color_image;
        const uint32_t bytes = ci.size == Size::Bits32 ? 4 : ci.size == Size::Bits16 ? 2 : 1;
        const auto n = static_cast<uint32_t>(x1 - x0 + 1);
        const uint32_t a0 = pixel_address(x0, y, bytes);
        if (!fast_ || ci.size == Size::Bits4 || uint64_t{a0} + uint64_t{n} * bytes > ram_.size || (bytes == 2 && (a0 & 1))) {
            for (int32_t x = x0; x <= x1; ++x) fill_pixel(x, y);
            return;
        }
        counters_.pixels += n;
        const uint32_t fill = state_.fill_color;
        const uint32_t phase = bytes == 4 ? 0 : a0 & 3;
        uint8_t pattern[8];
        for (uint32_t i = 0; i < 8; ++i) pattern[i] = static_cast<uint8_t>(fill >> (24 - 8 * ((i + phase) & 3)));
        repeat8(ram_.bytes + a0, n * bytes, pattern);
        if (bytes == 2) {
            // Each pixel's hidden bits: both set where its colour's coverage bit is.
            const auto bit = [&](uint32_t a) { return static_cast<uint8_t>((((a & 2) ? fill : fill >> 16) & 1) ? 3 : 0); };
            const uint8_t hidden[8] = {bit(a0), bit(a0 + 2), bit(a0), bit(a0 + 2), bit(a0), bit(a0 + 2), bit(a0), bit(a0 + 2)};
            repeat8(hidden_ + (a0 >> 1), n, hidden);
        }
    }

    // `count` bytes of an 8-byte pattern repeated from `dst` on.
    static void repeat8(uint8_t* dst, uint32_t count, const uint8_t (&pattern)[8]) {
        for (; count >= 8; count -= 8, dst += 8) std::memcpy(dst, pattern, 8);
        std::memcpy(dst, pattern, count);
    }

    void copy_pixel(int32_t x, int32_t y, const Tile& tile, int32_t s, int32_t t) {
        const Axis as = tile_axis(s, tile.shift_s, tile.sl, tile.sh, false, tile.mirror_s, tile.mask_s);
        const Axis at = tile_axis(t, tile.shift_t, tile.tl, tile.th, false, tile.mirror_t, tile.mask_t);
        const OtherModes& m = state_.modes;
        const uint16_t texel = copy_texel16(tmem_, tile, as.i0, at.i0, TexelContext{m.tlut, m.tlut_ia});
        ++counters_.pixels;
        switch (state_.color_image.size) {
        case Size::Bits16: {
            if (m.alpha_compare && !(texel & 1)) return;
            const uint32_t a = pixel_address(x, y, 2);
            ram_.write16(a, texel);
            set_hidden(a, (texel & 1) ? 3 : 0);
            break;
        }
        case Size::Bits8: ram_.write8(pixel_address(x, y, 1), static_cast<uint8_t>(texel >> 8)); break;
        // Copy mode draws 8- and 16-bit images only. Into a 32-bit image it draws nothing here;
        // cen64 never finishes such a list (no DP interrupt comes), so it cannot say otherwise.
        default: break;
        }
    }

    // ---- the edge walker

    void draw(const Edges& e) {
        if (modes_stale_) {
            begin_primitive();
            modes_stale_ = false;
        }
        in_.src[kLodFrac] = Color{};
        // Delta Z is the primitive's: |dz/dx| + |dz/dy|.
        const int64_t d = (std::abs(static_cast<int64_t>(e.dx[kZ])) + std::abs(static_cast<int64_t>(e.dy[kZ]))) >> 16;
        pixel_dz_ = normalize_dz(static_cast<uint32_t>(std::min<int64_t>(d, 0xFFFF)));
        ++noise_;
        const Scissor& sc = state_.scissor;
        const int32_t ystart = e.yh & ~3;
        const int32_t yend = std::min({e.yl, static_cast<int32_t>(sc.yl), band_last_ * 4});  // exclusive, subscanlines
        const int32_t yfirst = std::max({e.yh, static_cast<int32_t>(sc.yh), band_first_ * 4});
        if (yend <= yfirst) return;
        prepare_span(e, yfirst >> 2, (yend - 1) >> 2, (static_cast<int32_t>(sc.xl) * 2 - 1) >> 3);
        const int32_t dxh = (e.dxhdy >> 2) & ~1, dxm = (e.dxmdy >> 2) & ~1, dxl = (e.dxldy >> 2) & ~1;
        int32_t xh = e.xh & ~1, xm = e.xm & ~1, xl = e.xl & ~1;
        const int32_t clip_l = static_cast<int32_t>(sc.xh) * 2, clip_r = static_cast<int32_t>(sc.xl) * 2;
        int32_t attr[kAttrCount];
        for (unsigned k = 0; k < kAttrCount; ++k) attr[k] = e.start[k];
        Scanline line;
        bool any = false;
        // Whole scanlines above the first one drawn are stepped over at once (the same sums).
        int32_t kfirst = ystart;
        if ((yfirst & ~3) > ystart) {
            kfirst = yfirst & ~3;
            const auto n = static_cast<uint32_t>(kfirst - ystart);
            const auto minor_n = static_cast<uint32_t>(std::clamp(e.ym - ystart, 0, kfirst - ystart));
            const auto step = [](int32_t& v, int32_t d, uint32_t times) {
                v = static_cast<int32_t>(static_cast<uint32_t>(v) + static_cast<uint32_t>(d) * times);
            };
            step(xh, dxh, n);
            step(xm, dxm, minor_n);
            step(xl, dxl, n - minor_n);
            for (unsigned a = 0; a < kAttrCount; ++a) step(attr[a], e.de[a], n / 4);
        }
        if (fast_) {
            walk_vectors(e, kfirst, yfirst, yend, xh, xm, xl, dxh, dxm, dxl, clip_l, clip_r, attr);
        } else {
            for (int32_t k = kfirst; k < ((yend + 3) & ~3); ++k) {
                const unsigned sub = static_cast<unsigned>(k) & 3;
                if (sub == 0) {
                    line = Scanline{};
                    line.y = k >> 2;
                    line.xmajor = xh;
                    any = false;
                }
                const int32_t minor = k < e.ym ? xm : xl;
                const int32_t major = xh;
                bool valid = k >= yfirst && k < yend;
                if (sc.field && valid && (((k >> 2) & 1) != (sc.odd ? 1 : 0))) valid = false;
                if (valid) {
                    int32_t lx = eighths(e.left_major ? major : minor);
                    int32_t rx = eighths(e.left_major ? minor : major);
                    lx = std::max(lx, clip_l);
                    rx = std::min(rx, clip_r);
                    if (rx > lx) {
                        line.valid[sub] = true;
                        line.left[sub] = lx;
                        line.right[sub] = rx;
                        any = true;
                    }
                }
                xh = wrap_add(xh, dxh);
                if (k < e.ym) {
                    xm = wrap_add(xm, dxm);
                } else {
                    xl = wrap_add(xl, dxl);
                }
                if (sub == 3) {
                    line.xmajor_last = major;
                    if (any) render_scanline(e, line, attr);
                    for (unsigned a = 0; a < kAttrCount; ++a) attr[a] = wrap_add(attr[a], e.de[a]);
                }
            }
        }
        if (span_ready_) {
            span_.flush();
            const uint64_t n = span_.take_pixels();
            counters_.pixels += n;
            counters_.span_pixels += n;
        }
    }

    // The edge walker on vectors, a scanline's four subscanlines at once: the same sums as the loop
    // over subscanlines in draw().
    void walk_vectors(const Edges& e, int32_t kfirst, int32_t yfirst, int32_t yend, int32_t xh, int32_t xm, int32_t xl,
                      int32_t dxh, int32_t dxm, int32_t dxl, int32_t clip_l, int32_t clip_r, int32_t* attr) {
        using namespace simd;
        alignas(16) static constexpr int32_t kLane[4] = {0, 1, 2, 3};
        const V lane = load(kLane);
        const auto steps = [](int32_t d) {
            alignas(16) const int32_t v[4] = {0, d, wrap_mul(2, d), wrap_mul(3, d)};
            return load(v);
        };
        const V sh = steps(dxh), sm = steps(dxm), sl = steps(dxl);
        const V vclip_l = set32(clip_l), vclip_r = set32(clip_r), one = set32(1);
        const auto eighths4 = [&](V x) {
            return bit_or(and_not(one, sar32<13>(x)), and_not(eq32(bit_and(sar32<1>(x), set32(0x1FFF)), zero()), one));
        };
        const Scissor& sc = state_.scissor;
        Scanline line;
        for (int32_t k0 = kfirst; k0 < ((yend + 3) & ~3); k0 += 4) {
            const int32_t nm = std::clamp(e.ym - k0, 0, 4);  // subscanlines on the upper minor edge
            const V major = add32(set32(xh), sh);
            const V minor = select(gt32(set32(nm), lane), add32(set32(xm), sm), add32(set32(wrap_sub(xl, wrap_mul(nm, dxl))), sl));
            V lx = eighths4(e.left_major ? major : minor), rx = eighths4(e.left_major ? minor : major);
            lx = select(gt32(vclip_l, lx), vclip_l, lx);
            rx = select(gt32(rx, vclip_r), vclip_r, rx);
            const V k = add32(set32(k0), lane);
            V ok = bit_and(gt32(k, set32(yfirst - 1)), gt32(set32(yend), k));
            ok = bit_and(ok, gt32(rx, lx));
            if (sc.field && (((k0 >> 2) & 1) != (sc.odd ? 1 : 0))) ok = zero();
            const unsigned valid = lane_bits(pack32(ok, ok)) & 0xF;
            if (valid && span_ready_) {
                span_scanline(e, k0 >> 2, lx, rx, ok, valid, xh, dxh, attr);
            } else if (valid) {
                line.y = k0 >> 2;
                store(line.left, bit_and(ok, lx));
                store(line.right, bit_and(ok, rx));
                for (unsigned i = 0; i < 4; ++i) line.valid[i] = (valid >> i) & 1;
                line.xmajor = xh;
                line.xmajor_last = wrap_add(xh, wrap_mul(3, dxh));
                render_scanline(e, line, attr);
            }
            xh = wrap_add(xh, wrap_mul(4, dxh));
            xm = wrap_add(xm, wrap_mul(nm, dxm));
            xl = wrap_add(xl, wrap_mul(4 - nm, dxl));
            for (unsigned a = 0; a < kAttrCount; ++a) attr[a] = wrap_add(attr[a], e.de[a]);
        }
    }

    // A scanline for the span pipeline: its pixel range, the pixels all eight samples cover, and
    // the attributes at its first pixel (attribute_base, then the steps along x), on vectors.
    void span_scanline(const Edges& e, int32_t y, simd::V lx, simd::V rx, simd::V ok, unsigned valid, int32_t xh,
                       int32_t dxh, const int32_t* attr) {
        using namespace simd;
        const int32_t lo = min_of4(select(ok, sar32<3>(lx), set32(INT32_MAX)));
        const int32_t hi = max_of4(select(ok, sar32<3>(sub32(rx, set32(1))), set32(INT32_MIN)));
        if (lo > hi) return;
        int32_t full_lo = INT32_MAX, full_hi = INT32_MIN;
        if (valid == 0xF) {
            full_lo = max_of4(sar32<3>(sub32(add32(lx, set32(7)), load(kSampleOffsets[0]))));
            full_hi = min_of4(sar32<3>(sub32(sub32(rx, set32(1)), load(kSampleOffsets[1]))));
        }
        const bool offset = (e.dxhdy < 0) == e.left_major;
        const int32_t xmajor = offset ? wrap_add(xh, wrap_mul(3, dxh)) : xh;
        const V xfrac = set32((xmajor >> 8) & 0xFF), n0 = set32(lo - (xmajor >> 16));
        const V low9 = set32(0x1FF), low10 = set32(0x3FF);
        V start[2];
        for (int h = 0; h < 2; ++h) {
            V b = and_not(low9, loadu(attr + 4 * h));
            if (offset) b = add32(b, load(span_diff_ + 4 * h));
            b = and_not(low10, sub32(b, mul32(xfrac, load(span_dxh_ + 4 * h))));
            start[h] = add32(b, mul32(n0, loadu(e.dx + 4 * h)));
        }
        span_.push_span(y, lo, hi, full_lo, full_hi, lx, rx, ok, start[0], start[1]);
    }

    // The span pipeline's plan for this primitive: decoded again after a command that changed the
    // modes or for a primitive of another kind. Rows y0..y1 and x up to x_max bound its pixels.
    void prepare_span(const Edges& e, int32_t y0, int32_t y1, int32_t x_max) {
        span_ready_ = false;
        const CycleType cycle = state_.modes.cycle;
        if (!fast_ || (cycle != CycleType::One && cycle != CycleType::Two)) return;
        const uint32_t key = (e.shade ? 1u : 0u) | (e.texture ? 2u : 0u) | (e.rectangle ? 4u : 0u) |
                             (need_tex1_ ? 8u : 0u) | (e.tile << 4);
        if (span_stale_ || key != span_key_) {
            span_ok_ = span_.plan(state_, e.shade, e.texture, e.rectangle, e.tile, need_tex1_);
            span_key_ = key;
            span_stale_ = false;
        }
        if (!span_ok_) return;
        span_.set_prim_z(state_, pixel_dz_);
        span_.set_steps(e.dx);
        for (unsigned k = 0; k < kAttrCount; ++k) {
            const int32_t deh = e.de[k] & ~0x1FF, dyh = e.dy[k] & ~0x1FF;
            span_diff_[k] = wrap_sub(wrap_sub(deh, deh >> 2), wrap_sub(dyh, dyh >> 2));
            span_dxh_[k] = (e.dx[k] >> 8) & ~1;
        }
        span_ready_ = span_.begin(SpanPipeline::Target{ram_, hidden_, hidden_size_, &tmem_}, y0, y1, x_max);
    }

    // An edge's x in eighth pixels: the low bit says whether any finer bit is set, so that an edge
    // between two sample positions never lands on either.
    static int32_t eighths(int32_t x) { return ((x >> 13) & ~1) | (((x >> 1) & 0x1FFF) != 0 ? 1 : 0); }

    // The value at the major edge's x moved back to the pixel grid by the edge's fraction. When the
    // major edge leans away from the span (a right-major edge going right, a left-major one going
    // left) the span starts where the edge is on the scanline's last subscanline: the value moves
    // three quarters of a scanline along the edge and back up along y.
    static int32_t attribute_base(int32_t line_value, int32_t dx, int32_t de, int32_t dy, int32_t xfrac, bool offset) {
        int32_t diff = 0;
        if (offset) {
            const int32_t deh = de & ~0x1FF, dyh = dy & ~0x1FF;
            diff = wrap_sub(wrap_sub(deh, deh >> 2), wrap_sub(dyh, dyh >> 2));
        }
        return wrap_sub(wrap_add(line_value & ~0x1FF, diff), wrap_mul(xfrac, (dx >> 8) & ~1)) & ~0x3FF;
    }

    void render_scanline(const Edges& e, Scanline& line, const int32_t* attr) {
        int32_t lo = INT32_MAX, hi = INT32_MIN;
        for (unsigned i = 0; i < 4; ++i) {
            if (!line.valid[i]) continue;
            lo = std::min(lo, line.left[i] >> 3);
            hi = std::max(hi, (line.right[i] - 1) >> 3);
        }
        if (lo > hi) return;
        last_combined_ = Color{};  // COMBINED in the first cycle reads the previous pixel's result
        const bool offset = (e.dxhdy < 0) == e.left_major;
        const int32_t xmajor = offset ? line.xmajor_last : line.xmajor;
        const int32_t xfrac = (xmajor >> 8) & 0xFF;
        const int32_t xint = xmajor >> 16;
        // Pixels whose eight samples all lie inside every subscanline's span.
        int32_t full_lo = INT32_MIN, full_hi = INT32_MAX;
        for (unsigned i = 0; i < 4; ++i) {
            if (!line.valid[i]) {
                full_lo = INT32_MAX;
                break;
            }
            full_lo = std::max(full_lo, (line.left[i] - kSampleX[i][0] + 7) >> 3);
            full_hi = std::min(full_hi, (line.right[i] - 1 - kSampleX[i][1]) >> 3);
        }
        int32_t base[kAttrCount];
        for (unsigned k = 0; k < kAttrCount; ++k)
            base[k] = attribute_base(attr[k], e.dx[k], e.de[k], e.dy[k], xfrac, offset);
        const CycleType cycle = state_.modes.cycle;
        for (int32_t x = lo; x <= hi; ++x) {
            const uint32_t mask = (x >= full_lo && x <= full_hi) ? 0xFFu : coverage_mask(line, x);
            if (!mask) continue;
            if (cycle == CycleType::Fill) {
                fill_pixel(x, line.y);
                continue;
            }
            if (cycle == CycleType::Copy) {
                // Copy mode draws rectangles; a triangle in it copies texel (s, t) as it is.
                const int32_t n = x - xint;
                copy_pixel(x, line.y, state_.tiles[e.tile], wrap_add(base[kS], wrap_mul(n, e.dx[kS])) >> 16,
                           wrap_add(base[kT], wrap_mul(n, e.dx[kT])) >> 16);
                continue;
            }
            Fragment f;
            f.x = x;
            f.y = line.y;
            f.mask = mask;
            const int32_t n = x - xint;
            for (unsigned k = 0; k < kAttrCount; ++k) f.attr[k] = wrap_add(base[k], wrap_mul(n, e.dx[k]));
            shade_pixel(e, f);
        }
    }

    // ---- the 1- and 2-cycle pipeline

    struct Fragment {
        int32_t x = 0, y = 0;
        uint32_t mask = 0;
        int32_t attr[kAttrCount] = {};
    };

    // Noise from the pixel's position and a count of primitives, so that bands drawn apart give
    // the picture one core gives.
    uint32_t noise() {
        uint32_t h = (static_cast<uint32_t>(noise_x_) * 0x9E3779B1u) ^ (static_cast<uint32_t>(noise_y_) * 0x85EBCA77u) ^
                     (noise_ * 0xC2B2AE3Du) ^ noise_salt_++;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        return h >> 8;
    }

    // Texture coordinates s, t (s10.5) of the fragment, perspective-corrected when enabled.
    void texture_coords(int32_t s_attr, int32_t t_attr, int32_t w_attr, int32_t& s, int32_t& t) const {
        s = s_attr >> 16;
        t = t_attr >> 16;
        if (state_.modes.persp) perspective_divide(s, t, (w_attr >> 16) & 0xFFFF, s, t);
    }

    // LOD: the largest texel step to the next pixel or scanline, as a level and a fraction.
    void lod(const Edges& e, const Fragment& f, int32_t s, int32_t t, uint32_t& level, int32_t& frac) const {
        int32_t s1, t1, s2, t2;
        texture_coords(wrap_add(f.attr[kS], e.dx[kS]), wrap_add(f.attr[kT], e.dx[kT]), wrap_add(f.attr[kW], e.dx[kW]), s1, t1);
        texture_coords(wrap_add(f.attr[kS], e.dy[kS]), wrap_add(f.attr[kT], e.dy[kT]), wrap_add(f.attr[kW], e.dy[kW]), s2, t2);
        int32_t l = std::max({std::abs(s1 - s), std::abs(t1 - t), std::abs(s2 - s), std::abs(t2 - t)});
        l = std::min(l, 0x7FFF);
        const OtherModes& m = state_.modes;
        if (l < 32) {
            level = 0;
            frac = (m.sharpen || m.detail) ? (l << 3) & 0xFF : 0;
            if (m.sharpen) frac |= 0x100;  // negative: sharpen extrapolates
            return;
        }
        uint32_t lg = 0;
        while ((l >> (lg + 1)) >= 32) ++lg;
        if (lg >= e.level) {
            level = e.level;
            frac = 0xFF;
        } else {
            level = lg;
            frac = (((l >> lg) - 32) << 3) & 0xFF;
        }
    }

    // What stays the same over a primitive: the combiner's constant sources and which per-pixel
    // sources it reads.
    void begin_primitive() {
        const OtherModes& m = state_.modes;
        const Combine& c = state_.combine;
        Color* src = in_.src;
        const auto splat = [](int32_t v) { return Color{v, v, v, v}; };
        src[kPrim] = state_.prim;
        src[kEnv] = state_.env;
        src[kOne] = splat(256);
        src[kZero] = splat(0);
        src[kKeyCenter] = Color{static_cast<int32_t>(state_.key_center[0]), static_cast<int32_t>(state_.key_center[1]),
                                static_cast<int32_t>(state_.key_center[2]), 0};
        src[kKeyScale] = Color{static_cast<int32_t>(state_.key_scale[0]), static_cast<int32_t>(state_.key_scale[1]),
                               static_cast<int32_t>(state_.key_scale[2]), 0};
        src[kConvertK4] = splat(ext9(state_.convert[4]));
        src[kConvertK5] = splat(ext9(state_.convert[5]));
        src[kPrimLodFrac] = splat(static_cast<int32_t>(state_.prim_lod_frac));
        src[kPrimAlpha] = splat(state_.prim.a);
        src[kEnvAlpha] = splat(state_.env.a);
        src[kLodFrac] = splat(0);
        const bool two = m.cycle == CycleType::Two;
        const auto cycle_uses = [&](unsigned k, Src a, Src b) {
            const CombineCycle& x = c.cycle[k];
            for (Src v : {x.rgb_a, x.rgb_b, x.rgb_c, x.rgb_d, x.alpha_a, x.alpha_b, x.alpha_c, x.alpha_d})
                if (v == a || v == b) return true;
            return false;
        };
        need_tex1_ = two ? (cycle_uses(0, kTexel1, kTexel1Alpha) || cycle_uses(1, kTexel0, kTexel0Alpha))
                         : cycle_uses(1, kTexel1, kTexel1Alpha);
        need_noise_ = c.uses(kNoise) || m.rgb_dither == 2 || (m.alpha_dither == 2 && !m.key) ||
                      (m.alpha_compare && m.dither_alpha);
        need_memory_ = m.image_read;
        for (unsigned k = 0; k < (two ? 2u : 1u); ++k)
            if (m.blend_p[k] == 1 || m.blend_m[k] == 1) need_memory_ = true;
    }

    void shade_pixel(const Edges& e, const Fragment& f) {
        const OtherModes& m = state_.modes;
        noise_x_ = f.x;
        noise_y_ = f.y;
        noise_salt_ = 0;
        const bool two = m.cycle == CycleType::Two;
        CombinerInputs& in = in_;
        Color* src = in.src;
        const auto put = [&](Src s, Color c) { src[s] = c; };
        const auto splat = [](int32_t v) { return Color{v, v, v, v}; };
        put(kCombined, last_combined_);
        if (need_noise_) put(kNoise, splat(ext9(static_cast<int32_t>(noise() & 0x1FF))));
        Color shade;
        if (e.shade) {
            shade = Color{clamp9(f.attr[kR] >> 16), clamp9(f.attr[kG] >> 16), clamp9(f.attr[kB] >> 16),
                          clamp9(f.attr[kA] >> 16)};
        }
        put(kShade, shade);
        put(kShadeAlpha, splat(shade.a));

        Color tex0, tex1;
        int32_t lod_frac = 0;
        if (e.texture) {
            int32_t s, t;
            texture_coords(f.attr[kS], f.attr[kT], f.attr[kW], s, t);
            uint32_t tile0 = e.tile, tile1 = (e.tile + 1) & 7;
            if (m.tex_lod && !e.rectangle) {
                uint32_t level;
                lod(e, f, s, t, level, lod_frac);
                tile0 = (e.tile + level) & 7;
                tile1 = (tile0 + 1) & 7;
                if (m.detail && level == 0 && lod_frac < 0x100) {
                    tile0 = e.tile;
                    tile1 = (e.tile + 1) & 7;
                }
                put(kLodFrac, splat(ext9(lod_frac & 0x1FF)));  // negative under sharpen
            }
            tex0 = sample_tile(tmem_, m, state_.tiles[tile0], s, t, m.bi_lerp0);
            // Without bi_lerp the filter's output goes through the convert stage, whatever the
            // format: r and g count as U and V, b as Y.
            if (!m.bi_lerp0) tex0 = ext9(yuv_convert(tex0, state_.convert));
            if (need_tex1_) {
                tex1 = sample_tile(tmem_, m, state_.tiles[tile1], s, t, m.bi_lerp1);
                if (!m.bi_lerp1) tex1 = ext9(yuv_convert(tex1, state_.convert));
            }
        }

        // 1-cycle mode runs the combiner's second cycle; 2-cycle mode both, the second reading the
        // first's result as COMBINED and, as on the hardware, TEXEL0 and TEXEL1 the other way round.
        Color combined;
        if (two) {
            put(kTexel0, tex0);
            put(kTexel1, tex1);
            put(kTexel0Alpha, splat(tex0.a));
            put(kTexel1Alpha, splat(tex1.a));
            const Color c0 = combine_cycle(state_.combine.cycle[0], in);
            const Color c0e{ext9(c0.r), ext9(c0.g), ext9(c0.b), ext9(c0.a)};
            put(kCombined, c0e);
            put(kCombinedAlpha, splat(c0e.a));
            put(kTexel0, tex1);
            put(kTexel1, tex0);
            put(kTexel0Alpha, splat(tex1.a));
            put(kTexel1Alpha, splat(tex0.a));
            combined = combine_cycle(state_.combine.cycle[1], in);
        } else {
            put(kTexel0, tex0);
            put(kTexel1, tex1);
            put(kTexel0Alpha, splat(tex0.a));
            put(kTexel1Alpha, splat(tex1.a));
            put(kCombinedAlpha, splat(last_combined_.a));
            combined = combine_cycle(state_.combine.cycle[1], in);
        }
        last_combined_ = Color{ext9(combined.r), ext9(combined.g), ext9(combined.b), ext9(combined.a)};
        Color pixel{clamp9(combined.r), clamp9(combined.g), clamp9(combined.b), clamp9(combined.a)};
        // Under the chroma key the key's alpha stands for the combiner's; otherwise the alpha
        // dither adds its value.
        if (m.key) {
            pixel.a = key_alpha(combined, state_);
        } else if (m.alpha_dither != 3) {
            const uint8_t* matrix = alpha_dither_matrix(m.alpha_dither, m.rgb_dither);
            const unsigned di = (static_cast<unsigned>(f.y) & 3) * 4 + (static_cast<unsigned>(f.x) & 3);
            pixel.a = dither_alpha(pixel.a, matrix ? matrix[di] : static_cast<int32_t>(noise() & 7));
        }

        // Coverage: eight samples; without antialiasing the pixel is drawn when its first sample is in.
        uint32_t cvg = kBitCount[f.mask & 0xFF];
        const bool cvbit = f.mask & 0x80;
        if (!(m.antialias ? cvg != 0 : cvbit)) return;
        int32_t alpha = pixel.a;
        if (m.cvg_times_alpha) {
            const int32_t temp = (alpha * static_cast<int32_t>(cvg) + 4) >> 3;
            cvg = static_cast<uint32_t>(temp >> 5);
            if (m.alpha_cvg_select) alpha = temp;
        } else if (m.alpha_cvg_select) {
            alpha = std::min<int32_t>(static_cast<int32_t>(cvg) << 5, 255);
        }
        pixel.a = alpha;
        if (m.alpha_compare) {
            const int32_t threshold = m.dither_alpha ? static_cast<int32_t>(noise() & 0xFF) : state_.blend.a;
            if (alpha < threshold) return;
        }
        ++counters_.pixels;

        // The colour image's pixel and coverage.
        const Image& ci = state_.color_image;
        const bool c32 = ci.size == Size::Bits32;
        const uint32_t caddr = pixel_address(f.x, f.y, c32 ? 4 : 2);
        Color mem;
        uint32_t memcvg = 0;  // the stored coverage (0..7 for 1..8 samples)
        if (need_memory_ && (ci.size == Size::Bits16 || c32)) {
            if (c32) {
                const uint32_t v = ram_.read32(caddr);
                mem = Color{static_cast<int32_t>(v >> 24), static_cast<int32_t>((v >> 16) & 0xFF),
                            static_cast<int32_t>((v >> 8) & 0xFF), static_cast<int32_t>(v & 0xE0)};
                if (m.image_read) memcvg = (v >> 5) & 7;
            } else {
                const uint16_t v = ram_.read16(caddr);
                mem = Color{static_cast<int32_t>((v >> 8) & 0xF8), static_cast<int32_t>((v >> 3) & 0xF8),
                            static_cast<int32_t>((v << 2) & 0xF8), 0};
                const uint32_t c3 = ((v & 1u) << 2) | get_hidden(caddr);
                if (m.image_read) memcvg = c3;
                mem.a = static_cast<int32_t>(c3 << 5);
            }
        }
        if (!m.image_read) mem.a = 0;
        // Coverage counts: the pixel's samples plus the image's, which count as none without image
        // reads.
        const uint32_t memcount = m.image_read ? memcvg + 1 : 0;
        const uint32_t sum = cvg + memcount;
        const bool overflow = sum > 8;

        // Depth.
        uint32_t z = 0, dz = 0;
        const uint32_t zaddr = state_.z_image + (static_cast<uint32_t>(f.y) * ci.width + static_cast<uint32_t>(f.x)) * 2;
        if (m.z_compare || m.z_update) {
            if (m.z_source_prim) {
                z = (state_.prim_z & 0x7FFF) << 3;
                dz = state_.prim_dz;
            } else {
                const int32_t zi = f.attr[kZ] >> 13;
                z = static_cast<uint32_t>(std::clamp(zi, 0, 0x3FFFF));
                dz = pixel_dz_;
            }
        }
        if (m.z_compare) {
            const uint16_t stored = ram_.read16(zaddr);
            const uint32_t old_z = z_decompress(stored >> 2);
            const uint32_t old_dz4 = ((stored & 3u) << 2) | get_hidden(zaddr);
            if (!z_compare(m.z_mode, z, dz, old_z, old_dz4, overflow).pass) return;
        }

        // The blender. Without a forced blend it blends only where the coverage does not
        // overflow (edges, when antialiasing); an opaque pixel under the plain alpha blend
        // (A = pixel alpha, B = 1 - A) passes unblended, so that it stays exact.
        BlendInputs bi{pixel, mem, shade.a};
        const unsigned last = two ? 1 : 0;
        const Color first = two ? blend_cycle(m, state_, 0, pixel, bi, false) : pixel;
        const bool plain_alpha = m.blend_a[last] == 0 && m.blend_b[last] == 0;
        const bool blend = (m.force_blend || !overflow) && !(plain_alpha && pixel.a >= 0xFF);
        Color out;
        if (blend) {
            out = blend_cycle(m, state_, last, first, bi, !m.force_blend);
        } else {
            const uint8_t p = m.blend_p[last];
            const Color& c = p == 0 ? first : p == 1 ? mem : p == 2 ? state_.blend : state_.fog;
            out = Color{c.r, c.g, c.b, pixel.a};
        }

        // The coverage the pixel leaves.
        uint32_t newcvg = 0;
        switch (m.cvg_dest) {
        case CvgDest::Clamp: newcvg = overflow ? cvg - 1 : sum - 1; break;
        case CvgDest::Wrap: newcvg = (sum - 1) & 7; break;
        case CvgDest::Zap: newcvg = 7; break;
        case CvgDest::Save: newcvg = memcvg; break;
        }
        const bool color_write = !(m.color_on_cvg && !overflow);

        if (ci.size == Size::Bits16) {
            int32_t r = out.r, g = out.g, b = out.b;
            if (m.rgb_dither != 3) {
                const unsigned di = (static_cast<unsigned>(f.y) & 3) * 4 + (static_cast<unsigned>(f.x) & 3);
                int32_t d = 0;
                if (m.rgb_dither == 0) d = kMagicSquare[di];
                else if (m.rgb_dither == 1) d = kBayer[di];
                else d = static_cast<int32_t>(noise() & 7);
                r = dither_channel(r, d);
                g = dither_channel(g, d);
                b = dither_channel(b, d);
            }
            uint16_t v;
            if (color_write) {
                v = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 3) << 6) | ((b >> 3) << 1) | ((newcvg >> 2) & 1));
            } else {
                v = static_cast<uint16_t>((ram_.read16(caddr) & ~1u) | ((newcvg >> 2) & 1));
            }
            ram_.write16(caddr, v);
            set_hidden(caddr, static_cast<uint8_t>(newcvg & 3));
        } else if (c32) {
            uint32_t v;
            if (color_write) {
                v = (static_cast<uint32_t>(out.r) << 24) | (static_cast<uint32_t>(out.g) << 16) |
                    (static_cast<uint32_t>(out.b) << 8) | (newcvg << 5);
            } else {
                v = (ram_.read32(caddr) & ~0xFFu) | (newcvg << 5);
            }
            ram_.write32(caddr, v);
        } else if (ci.size == Size::Bits8) {
            ram_.write8(pixel_address(f.x, f.y, 1), static_cast<uint8_t>(out.r));
        }
        if (m.z_update) {
            const uint32_t dz4 = dz_compress(dz);
            ram_.write16(zaddr, static_cast<uint16_t>((z_compress(z) << 2) | (dz4 >> 2)));
            set_hidden(zaddr, static_cast<uint8_t>(dz4 & 3));
        }
    }

    Memory ram_;
    State state_;
    Tmem tmem_;
    std::vector<uint8_t> own_hidden_;
    uint8_t* hidden_ = nullptr;  // per 16-bit RDRAM word
    uint32_t hidden_size_ = 0;
    int32_t band_first_ = INT32_MIN / 8, band_last_ = INT32_MAX / 8;
    unsigned full_syncs_ = 0;
    PixelCounters counters_;
    Color last_combined_;
    uint32_t noise_ = 0x12345678u;
    int32_t noise_x_ = 0, noise_y_ = 0;
    uint32_t noise_salt_ = 0;
    CombinerInputs in_;
    bool need_tex1_ = false, need_noise_ = false, need_memory_ = false;
    uint32_t pixel_dz_ = 1;
    SpanPipeline span_;
    bool fast_ = true, span_stale_ = true, span_ok_ = false, span_ready_ = false, modes_stale_ = true;
    uint32_t span_key_ = 0;
    alignas(16) int32_t span_diff_[kAttrCount] = {};
    alignas(16) int32_t span_dxh_[kAttrCount] = {};
};

inline const std::array<Core::CommandRow, 64> Core::kCommands = Core::make_table();

}  // namespace n64_rt::rdp
