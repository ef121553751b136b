#pragma once
// A small PNG encoder for captured frames: 8-bit RGB, no filtering, and the image data in stored
// (uncompressed) deflate blocks, so it needs no compressor. Header-only: generated game builds
// compile a fixed list of runtime sources.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "korvix/crc32.hpp"

namespace n64_rt {

// Adler-32 as zlib computes it (the checksum that ends a zlib stream).
inline uint32_t adler32(const uint8_t* data, size_t size, uint32_t adler = 1) {
    constexpr uint32_t kMod = 65521;
    // 5552 bytes is the longest run whose sums cannot overflow 32 bits before the reduction.
    constexpr size_t kRun = 5552;
    uint32_t a = adler & 0xFFFFu, b = adler >> 16;
    while (size > 0) {
        const size_t n = size < kRun ? size : kRun;
        for (size_t i = 0; i < n; ++i) {
            a += data[i];
            b += a;
        }
        a %= kMod;
        b %= kMod;
        data += n;
        size -= n;
    }
    return (b << 16) | a;
}

namespace png_detail {

inline void put_u32be(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Length, type, data, then the CRC-32 of type and data.
inline void put_chunk(std::vector<uint8_t>& out, std::string_view type, const std::vector<uint8_t>& data) {
    put_u32be(out, static_cast<uint32_t>(data.size()));
    const size_t type_at = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    put_u32be(out, korvix::crc32(out.data() + type_at, out.size() - type_at));
}

}  // namespace png_detail

// The largest payload of one stored deflate block.
inline constexpr size_t kStoredBlockMax = 65535;

// Wraps `raw` in a zlib stream of stored deflate blocks.
inline std::vector<uint8_t> zlib_store(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> out;
    out.reserve(raw.size() + raw.size() / kStoredBlockMax * 5 + 16);
    // CMF 0x78 (deflate, 32 KiB window), FLG 0x01: no dictionary, and 0x7801 is a multiple of 31.
    out.push_back(0x78);
    out.push_back(0x01);
    size_t at = 0;
    do {
        const size_t n = raw.size() - at < kStoredBlockMax ? raw.size() - at : kStoredBlockMax;
        const bool last = at + n == raw.size();
        out.push_back(last ? 1 : 0);  // BFINAL, BTYPE 00 (stored)
        out.push_back(static_cast<uint8_t>(n));
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(~n));
        out.push_back(static_cast<uint8_t>(~n >> 8));
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                   raw.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < raw.size());
    png_detail::put_u32be(out, adler32(raw.data(), raw.size()));
    return out;
}

// A PNG file of `width` x `height` pixels given as 0x00RRGGBB, row by row. Empty when the sizes
// do not match the pixels or are zero.
inline std::vector<uint8_t> encode_png_rgb(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels) {
    // The VI never scans out more than 4096 pixels either way; the bound keeps every size in range.
    if (width == 0 || height == 0 || width > 16384 || height > 16384 ||
        pixels.size() != static_cast<size_t>(width) * height) {
        return {};
    }
    std::vector<uint8_t> raw;
    raw.reserve((static_cast<size_t>(width) * 3 + 1) * height);
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);  // filter type None
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
            raw.push_back(static_cast<uint8_t>(p >> 16));
            raw.push_back(static_cast<uint8_t>(p >> 8));
            raw.push_back(static_cast<uint8_t>(p));
        }
    }
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    png_detail::put_u32be(header, width);
    png_detail::put_u32be(header, height);
    // Bit depth 8, colour type 2 (RGB), deflate, adaptive filtering, no interlace.
    header.insert(header.end(), {8, 2, 0, 0, 0});
    png_detail::put_chunk(png, "IHDR", header);
    png_detail::put_chunk(png, "IDAT", zlib_store(raw));
    png_detail::put_chunk(png, "IEND", {});
    return png;
}

// Writes the PNG in binary mode; false when there is nothing to write or the file fails.
inline bool write_png_file(const std::filesystem::path& path, uint32_t width, uint32_t height,
                           const std::vector<uint32_t>& pixels) {
    const std::vector<uint8_t> png = encode_png_rgb(width, height, pixels);
    if (png.empty()) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    out.close();
    return static_cast<bool>(out);
}

}  // namespace n64_rt
