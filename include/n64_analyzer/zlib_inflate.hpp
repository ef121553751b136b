#pragma once
// DEFLATE (RFC 1951) and zlib (RFC 1950) stream decoding, for compressed data that games keep in
// their ROM (overlays, assets).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvix {

enum class InflateStatus : uint32_t {
    Ok = 0,
    Truncated,        // the input ended inside the stream
    BadBlockType,     // block type 3
    BadStoredLength,  // LEN and NLEN of a stored block disagree
    BadCodeLengths,   // a Huffman table that is over-subscribed or incomplete where it may not be
    BadSymbol,        // a code that maps to no symbol, or length/distance symbols 286-287 / 30-31
    BadDistance,      // a back-reference before the start of the output
    OutputLimit,      // the output would exceed the caller's limit
    BadHeader,        // zlib: not deflate, window above 32 KiB, check bits wrong, or a preset dictionary
    BadChecksum,      // zlib: the Adler-32 trailer does not match the output
};

inline constexpr size_t kInflateDefaultLimit = size_t{64} << 20;

struct InflateResult {
    InflateStatus status = InflateStatus::Ok;
    std::vector<uint8_t> bytes;
    size_t consumed = 0;  // input bytes that belong to the stream (for zlib, trailer included)
};

uint32_t adler32(std::span<const uint8_t> data, uint32_t adler = 1);

// The two-byte zlib header test: deflate method, window of at most 32 KiB, no preset dictionary,
// and (CMF * 256 + FLG) divisible by 31.
bool is_zlib_header(uint8_t cmf, uint8_t flg);

InflateResult inflate_raw(std::span<const uint8_t> input, size_t max_output = kInflateDefaultLimit);
InflateResult zlib_decompress(std::span<const uint8_t> input, size_t max_output = kInflateDefaultLimit);

}  // namespace korvix
