// The inflater against the machine's zlib, on raw DEFLATE and on zlib streams: a stream is
// accepted exactly when zlib accepts it, with the same bytes and the same length consumed.
#include <zlib.h>

#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.hpp"
#include "n64_analyzer/zlib_inflate.hpp"

namespace {

constexpr size_t kLimit = size_t{1} << 20;

struct ZlibVerdict {
    bool ok = false;
    // Kept apart from ok, because a stream cut off by the limit is neither valid nor corrupt and
    // compare treats it separately.
    bool over_limit = false;
    std::vector<uint8_t> bytes;
    size_t consumed = 0;
};

// Runs zlib once over the whole input. Negative window_bits selects raw DEFLATE, positive the zlib
// wrapper with its header and checksum.
ZlibVerdict zlib_inflate(std::span<const uint8_t> input, int window_bits) {
    ZlibVerdict verdict;
    z_stream stream{};
    if (inflateInit2(&stream, window_bits) != Z_OK) korvix::fuzz::fail("inflateInit2");
    static std::vector<uint8_t> buffer(kLimit + 1);  // one byte past the limit tells "over"
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    const int rc = inflate(&stream, Z_FINISH);
    // Exactly 1048576 bytes still pass; one more fills the spare byte and counts as over, even if
    // the stream ends there.
    verdict.ok = rc == Z_STREAM_END && stream.total_out <= kLimit;
    verdict.over_limit = stream.total_out > kLimit;
    verdict.bytes.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(stream.total_out));
    // Trailing bytes after the stream's end are not counted, so this can be less than the input
    // size.
    verdict.consumed = stream.total_in;
    inflateEnd(&stream);
    return verdict;
}

void compare(const korvix::InflateResult& ours, const ZlibVerdict& zlib) {
    // Past the limit zlib's bytes are only a prefix, so all that is asked is that the inflater
    // does not report Ok.
    if (zlib.over_limit) {
        korvix::fuzz::check(ours.status != korvix::InflateStatus::Ok, "accepted past the output limit");
        return;
    }
    korvix::fuzz::check((ours.status == korvix::InflateStatus::Ok) == zlib.ok, "accepts what zlib rejects, or back");
    // For a rejected stream, partial output and the stopping point are left uncompared.
    if (!zlib.ok) return;
    korvix::fuzz::check(ours.bytes == zlib.bytes, "output differs from zlib's");
    korvix::fuzz::check(ours.consumed == zlib.consumed, "consumed length differs from zlib's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);
    compare(korvix::inflate_raw(input, kLimit), zlib_inflate(input, -15));
    compare(korvix::zlib_decompress(input, kLimit), zlib_inflate(input, 15));
    return 0;
}
