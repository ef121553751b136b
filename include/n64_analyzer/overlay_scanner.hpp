#pragma once
// Finds zlib streams in a ROM: the places where a game keeps compressed overlays or assets.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "n64_analyzer/zlib_inflate.hpp"

namespace korvix {

struct ZlibStreamInfo {
    uint64_t offset = 0;           // of the two header bytes
    uint64_t compressed_size = 0;  // header to the end of the Adler-32 trailer
    uint64_t decompressed_size = 0;
};

// Every offset holding a complete zlib stream with a valid header and checksum, in ascending order.
// The bytes of a stream found are not searched again.
std::vector<ZlibStreamInfo> scan_zlib_streams(std::span<const uint8_t> bytes,
                                              size_t max_output = kInflateDefaultLimit);

}  // namespace korvix
