#include "n64_analyzer/overlay_scanner.hpp"

namespace korvix {

std::vector<ZlibStreamInfo> scan_zlib_streams(std::span<const uint8_t> bytes, size_t max_output) {
    std::vector<ZlibStreamInfo> found;
    size_t offset = 0;
    while (offset + 2 <= bytes.size()) {
        // The header test rejects all but about one offset in 500 before any decoding is tried.
        if (is_zlib_header(bytes[offset], bytes[offset + 1])) {
            const InflateResult result = zlib_decompress(bytes.subspan(offset), max_output);
            if (result.status == InflateStatus::Ok) {
                found.push_back(ZlibStreamInfo{offset, result.consumed, result.bytes.size()});
                offset += result.consumed;
                continue;
            }
        }
        ++offset;
    }
    return found;
}

}  // namespace korvix
