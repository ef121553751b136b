#pragma once
// Texture memory: 4 KiB in 512 64-bit words, filled by LoadBlock, LoadTile and LoadTLUT from the
// texture image in RDRAM, and read texel by texel through a tile descriptor. The texel decoders
// form one table by format and size.
//
// Layout facts the loads and reads share:
// - Rows of a tile start at tile.tmem + t * tile.line words. On odd rows the two 32-bit halves
//   of every 64-bit word are swapped (so that the four banks serve a 2x2 bilinear footprint).
// - 32-bit RGBA texels are split: red and green in the low 2 KiB, blue and alpha at the same
//   offset in the high 2 KiB.
// - A TLUT lives in the high 2 KiB, each 16-bit entry written four times (one per bank), entry n
//   at byte 0x800 + 8n; with the TLUT enabled, colour-index texels come from the low 2 KiB only.
#include <array>
#include <cstdint>
#include <cstring>

#include "n64_runtime/rdp/rdp_state.hpp"

namespace n64_rt::rdp {

inline constexpr uint32_t kTmemSize = 4096;

// The RDRAM the RDP reads and writes: big-endian bytes; addresses past its end read as zero and
// drop writes.
struct Memory {
    uint8_t* bytes = nullptr;
    uint32_t size = 0;

    uint8_t read8(uint32_t a) const {
        a &= 0xFFFFFF;
        return a < size ? bytes[a] : 0;
    }
    uint16_t read16(uint32_t a) const {
        a &= 0xFFFFFF;
        if (a + 1 < size) return static_cast<uint16_t>((bytes[a] << 8) | bytes[a + 1]);
        return static_cast<uint16_t>((read8(a) << 8) | read8(a + 1));
    }
    uint32_t read32(uint32_t a) const { return (uint32_t{read16(a)} << 16) | read16(a + 2); }
    void write8(uint32_t a, uint8_t v) const {
        a &= 0xFFFFFF;
        if (a < size) bytes[a] = v;
    }
    void write16(uint32_t a, uint16_t v) const {
        a &= 0xFFFFFF;
        if (a + 1 < size) {
            bytes[a] = static_cast<uint8_t>(v >> 8);
            bytes[a + 1] = static_cast<uint8_t>(v);
            return;
        }
        write8(a, static_cast<uint8_t>(v >> 8));
        write8(a + 1, static_cast<uint8_t>(v));
    }
    void write32(uint32_t a, uint32_t v) const {
        write16(a, static_cast<uint16_t>(v >> 16));
        write16(a + 2, static_cast<uint16_t>(v));
    }
};

// Bytes per texel for the sizes that loads move (4-bit texels move as half a byte).
constexpr uint32_t texel_bits(Size s) { return 4u << static_cast<unsigned>(s); }

struct Tmem {
    std::array<uint8_t, kTmemSize> bytes{};

    uint16_t read16(uint32_t a) const {
        a &= kTmemSize - 2;
        return static_cast<uint16_t>((bytes[a] << 8) | bytes[a + 1]);
    }
    void write16(uint32_t a, uint16_t v) {
        a &= kTmemSize - 2;
        bytes[a] = static_cast<uint8_t>(v >> 8);
        bytes[a + 1] = static_cast<uint8_t>(v);
    }
};

// The byte address of a 16-bit unit in the low half for 32-bit texels: halfword `h` of the
// tile's row space, with the odd-row swap.
constexpr uint32_t split_address(uint32_t h, bool odd_row) { return ((h ^ (odd_row ? 2u : 0u)) * 2) & 0x7FF; }

// LoadTile: rows tl..th, texels sl..sh of the texture image (coordinates 10.2; fractions drop).
inline void load_tile(Tmem& tmem, const Memory& ram, const Image& img, const Tile& tile, uint32_t sl, uint32_t tl,
                      uint32_t sh, uint32_t th) {
    const uint32_t s0 = sl >> 2, t0 = tl >> 2, s1 = sh >> 2, t1 = th >> 2;
    if (s1 < s0 || t1 < t0) return;
    const uint32_t count = s1 - s0 + 1;
    const uint32_t tbits = texel_bits(img.size);
    for (uint32_t row = 0; row <= t1 - t0; ++row) {
        const bool odd = row & 1;
        const uint32_t src = img.address + ((t0 + row) * img.width + s0) * tbits / 8;
        const uint32_t dst = (tile.tmem + row * tile.line) * 8;
        if (img.size == Size::Bits32) {
            const uint32_t h0 = (tile.tmem + row * tile.line) * 4;
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t texel = ram.read32(src + 4 * i);
                const uint32_t a = split_address(h0 + i, odd);
                tmem.write16(a, static_cast<uint16_t>(texel >> 16));
                tmem.write16(a | 0x800, static_cast<uint16_t>(texel));
            }
            continue;
        }
        const uint32_t bytes = (count * tbits + 7) / 8;
        for (uint32_t i = 0; i < bytes; ++i) {
            const uint32_t a = ((dst + i) ^ (odd ? 4u : 0u)) & (kTmemSize - 1);
            tmem.bytes[a] = ram.read8(src + i);
        }
    }
}

// LoadBlock: sh - sl + 1 texels from (sl, tl) on, in 64-bit words; `dxt` (1.11) counts rows, and a
// word written while the row count is odd gets the odd-row swap.
inline void load_block(Tmem& tmem, const Memory& ram, const Image& img, const Tile& tile, uint32_t sl, uint32_t tl,
                       uint32_t sh, uint32_t dxt) {
    if (sh < sl) return;
    const uint32_t count = sh - sl + 1;
    const uint32_t tbits = texel_bits(img.size);
    const uint32_t src = img.address + (tl * img.width + sl) * tbits / 8;
    const uint32_t words = (count * tbits + 63) / 64;
    uint32_t t = 0;
    for (uint32_t w = 0; w < words && w < 512; ++w, t += dxt) {
        const bool odd = (t >> 11) & 1;
        if (img.size == Size::Bits32) {
            const uint32_t h0 = tile.tmem * 4 + 2 * w;
            for (uint32_t i = 0; i < 2; ++i) {
                const uint32_t texel = ram.read32(src + 8 * w + 4 * i);
                const uint32_t a = split_address(h0 + i, odd);
                tmem.write16(a, static_cast<uint16_t>(texel >> 16));
                tmem.write16(a | 0x800, static_cast<uint16_t>(texel));
            }
            continue;
        }
        const uint32_t dst = ((tile.tmem + w) * 8) & (kTmemSize - 1);
        for (uint32_t i = 0; i < 8; ++i) tmem.bytes[(dst + (i ^ (odd ? 4u : 0u))) & (kTmemSize - 1)] = ram.read8(src + 8 * w + i);
    }
}

// LoadTLUT: entries sl..sh of row tl, 16 bits each, each written to the four banks of one word.
inline void load_tlut(Tmem& tmem, const Memory& ram, const Image& img, const Tile& tile, uint32_t sl, uint32_t tl,
                      uint32_t sh) {
    const uint32_t s0 = sl >> 2, s1 = sh >> 2, t0 = tl >> 2;
    if (s1 < s0) return;
    const uint32_t src = img.address + (t0 * img.width + s0) * 2;
    for (uint32_t i = 0; i <= s1 - s0 && i < 256; ++i) {
        const uint16_t entry = ram.read16(src + 2 * i);
        const uint32_t dst = ((tile.tmem + i) * 8) & (kTmemSize - 1);
        for (uint32_t k = 0; k < 4; ++k) tmem.write16(dst + 2 * k, entry);
    }
}

// 16-bit colours as the texture unit widens them: 5-bit channels by replicating their top bits,
// the one alpha bit to 0 or 255.
inline Color rgba16_color(uint16_t c) {
    const auto x5 = [](uint32_t v) { return static_cast<int32_t>((v << 3) | (v >> 2)); };
    return Color{x5((c >> 11) & 31), x5((c >> 6) & 31), x5((c >> 1) & 31), (c & 1) ? 255 : 0};
}
inline Color ia16_color(uint16_t c) {
    const int32_t i = c >> 8;
    return Color{i, i, i, c & 0xFF};
}

struct TexelContext {
    bool tlut = false;
    bool tlut_ia = false;
};

inline Color tlut_color(const Tmem& tmem, uint32_t index, bool ia) {
    const uint16_t entry = tmem.read16(0x800 + (index & 0xFF) * 8);
    return ia ? ia16_color(entry) : rgba16_color(entry);
}

// One texel of a tile at integer coordinates (already wrapped, mirrored or clamped).
using TexelFetch = Color (*)(const Tmem&, const Tile&, uint32_t s, uint32_t t, TexelContext);

namespace texel_detail {
inline uint32_t row_byte(const Tile& tile, uint32_t t) { return (tile.tmem + t * tile.line) * 8; }
inline uint32_t addr(const Tile& tile, uint32_t s_byte, uint32_t t, uint32_t mask) {
    return ((row_byte(tile, t) + s_byte) ^ ((t & 1) ? 4u : 0u)) & mask;
}
inline uint32_t mask_for(TexelContext c) { return c.tlut ? 0x7FFu : kTmemSize - 1; }

inline uint32_t nibble(const Tmem& m, const Tile& tile, uint32_t s, uint32_t t, TexelContext c) {
    const uint8_t byte = m.bytes[addr(tile, s >> 1, t, mask_for(c))];
    return (s & 1) ? byte & 0xF : byte >> 4;
}
inline uint32_t byte(const Tmem& m, const Tile& tile, uint32_t s, uint32_t t, TexelContext c) {
    return m.bytes[addr(tile, s, t, mask_for(c))];
}
inline uint16_t half(const Tmem& m, const Tile& tile, uint32_t s, uint32_t t, TexelContext c) {
    return m.read16(addr(tile, s * 2, t, mask_for(c)));
}

inline Color i4(const Tmem& m, const Tile& tile, uint32_t s, uint32_t t, TexelContext c) {
    const uint32_t v = nibble(m, tile, s, t, c);
    if (c.tlut) return tlut_color(m, (tile.palette << 4) | v, c.tlut_ia);
    const auto i = static_cast<int32_t>(v * 0x11);
    return Color{i, i, i, i};
}
inline Color ia4(const Tmem& m, const Tile& tile, uint32_t s, uint32_t t, TexelContext c) {
    const uint32_t v = nibble(m, tile, s, t, c);
    if (c.tlut) return tlut_color(m, (tile.palette << 4) | v, c.tlut_ia);
    const uint32_t i3 = v >> 1;
    const auto i = static_cast<int32_t>((i3 << 5) | (i3 << 2) | (i3 >> 1));
    return Color{i, i, i, (v & 1) ? 255 : 0};
}
inline Color ci4(const Tmem& m, const Tile& tile, uint32_t s, uint32_t t, TexelContext c) {
    const uint32_t v = nibble(m, tile, s, t, c);
    if (c.tlut) return tlut_color(m, (tile.palette << 4) | v, c.tlut_ia);
    // Without a TLUT the index shows as it is, the palette in the top bits.
    const auto i = static_cast<int32_t>((tile.palette << 4) | v);
    return Color{i, i, i, i};
}
inline Color i8(const Tmem& m, const Tile& tile, uint32_t s, uint32_t t, TexelContext c) {
    const uint32_t v = byte(m, tile, s, t, c);
    if (c.tlut) return tlut_color(m, v, c.tlut_ia);
    const auto i = static_cast<int32_t>(v);
    return Color{i, i, i, i};
}
inline Color ia8(const Tmem& m, const Tile& tile, uint32_t s, uint32_t t, TexelContext c) {
    const uint32_t v = byte(m, tile, s, t, c);
    if (c.tlut) return tlut_color(m, v, c.tlut_ia);
    const auto i = static_cast<int32_t>((v >> 4) * 0x11);
    return Color{i, i, i, static_cast<int32_t>((v & 0xF) * 0x11)};
}
inline Color rgba16(const Tmem& m, const Tile& tile, uint32_t s, uint32_t t, TexelContext c) {
    return rgba16_color(half(m, tile, s, t, c));
}
inline Color ia16(const Tmem& m, const Tile& tile, uint32_t s, uint32_t t, TexelContext c) {
    return ia16_color(half(m, tile, s, t, c));
}
// YUV texels come in pairs, U Y0 then V Y1: the texel gives U and V as offsets from 128
// (signed) and its own Y (r, g, b) for the convert stage; its alpha is Y. (Unconverted, the
// combiner sees the signed U and V: cen64 shows them so.)
inline Color yuv16(const Tmem& m, const Tile& tile, uint32_t s, uint32_t t, TexelContext c) {
    const uint16_t even = half(m, tile, s & ~1u, t, c), odd = half(m, tile, s | 1u, t, c);
    const int32_t y = (s & 1 ? odd : even) & 0xFF;
    return Color{(even >> 8) - 128, (odd >> 8) - 128, y, y};
}
inline Color rgba32(const Tmem& m, const Tile& tile, uint32_t s, uint32_t t, TexelContext) {
    const uint32_t a = split_address((tile.tmem + t * tile.line) * 4 + s, t & 1);
    const uint16_t rg = m.read16(a), ba = m.read16(a | 0x800);
    return Color{rg >> 8, rg & 0xFF, ba >> 8, ba & 0xFF};
}
}  // namespace texel_detail

// By format (RGBA, YUV, CI, IA, I) and size (4, 8, 16, 32 bits). Combinations the hardware does
// not define read as the nearest defined one: 4- and 8-bit RGBA as I4 / I8 (through the TLUT if
// enabled), 16-bit I as IA16, 16-bit CI as RGBA16, 32-bit anything as RGBA32.
inline constexpr TexelFetch kTexelFetch[8][4] = {
    {texel_detail::i4, texel_detail::i8, texel_detail::rgba16, texel_detail::rgba32},
    {texel_detail::ci4, texel_detail::i8, texel_detail::yuv16, texel_detail::rgba32},
    {texel_detail::ci4, texel_detail::i8, texel_detail::rgba16, texel_detail::rgba32},
    {texel_detail::ia4, texel_detail::ia8, texel_detail::ia16, texel_detail::rgba32},
    {texel_detail::i4, texel_detail::i8, texel_detail::ia16, texel_detail::rgba32},
    {texel_detail::i4, texel_detail::i8, texel_detail::ia16, texel_detail::rgba32},
    {texel_detail::i4, texel_detail::i8, texel_detail::ia16, texel_detail::rgba32},
    {texel_detail::i4, texel_detail::i8, texel_detail::ia16, texel_detail::rgba32},
};

inline TexelFetch texel_fetch(Format f, Size s) {
    return kTexelFetch[static_cast<unsigned>(f) & 7][static_cast<unsigned>(s) & 3];
}

// The texel a copy-mode pixel writes as it is: the raw 16-bit word (through the TLUT for 4- and
// 8-bit texels when it is enabled), or the byte of an 8-bit texel.
inline uint16_t copy_texel16(const Tmem& m, const Tile& tile, uint32_t s, uint32_t t, TexelContext c) {
    using namespace texel_detail;
    switch (tile.size) {
    case Size::Bits4: {
        const uint32_t v = nibble(m, tile, s, t, c);
        if (c.tlut) return m.read16(0x800 + (((tile.palette << 4) | v) & 0xFF) * 8);
        const uint32_t b = (tile.palette << 4) | v;
        return static_cast<uint16_t>((b << 8) | b);
    }
    case Size::Bits8: {
        const uint32_t v = byte(m, tile, s, t, c);
        if (c.tlut) return m.read16(0x800 + v * 8);
        return static_cast<uint16_t>((v << 8) | v);
    }
    case Size::Bits16: return half(m, tile, s, t, c);
    case Size::Bits32: {
        const uint32_t a = split_address((tile.tmem + t * tile.line) * 4 + s, t & 1);
        return m.read16(a);
    }
    }
    return 0;
}

}  // namespace n64_rt::rdp
