/*
 * Tests the inflate decoder, its Adler-32 checksum and the scanner that finds zlib streams inside
 * a larger image. Most cases read a packed file and its plain counterpart from the fixture
 * directory, decode the first and compare status, bytes and consumed length with what is expected.
 * Text manifests list the fixtures, so cases can be added there without touching the loops. Since
 * a loop over an empty manifest would pass unnoticed, the tests that read one also check how many
 * entries it held.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "n64_analyzer/overlay_scanner.hpp"
#include "n64_analyzer/zlib_inflate.hpp"

namespace korvix {
namespace {

namespace fs = std::filesystem;
const fs::path kFixtures = KORVIX_FIXTURE_DIR;

// A file that can't be opened records a test failure and yields an empty vector, so the caller
// carries on. EXPECT is used because GoogleTest's ASSERT macros return without a value and don't
// compile here. Binary mode keeps line-ending translation from altering the bytes.
std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every stream made by Python's zlib (dynamic, fixed, Huffman-only, RLE, stored, small window,
// raw DEFLATE) decodes to its plain bytes and is consumed exactly.
TEST(ZlibInflate, DecodesStreamsMadeByZlib) {
    std::ifstream manifest(kFixtures / "zlib_cases.txt");
    ASSERT_TRUE(manifest) << "zlib fixtures missing";
    std::string name, kind;
    int cases = 0;
    while (manifest >> name >> kind) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> plain = read_bytes(kFixtures / (name + ".plain"));
        const std::vector<uint8_t> packed = read_bytes(kFixtures / (name + ".packed"));
        // Raw streams have no zlib header or checksum trailer, so they need the other entry point;
        // any kind except "raw" is decoded as zlib.
        const InflateResult result = kind == "raw" ? inflate_raw(packed) : zlib_decompress(packed);
        EXPECT_EQ(result.status, InflateStatus::Ok);
        EXPECT_EQ(result.consumed, packed.size());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole buffers; the two sizes
        // are reported instead.
        EXPECT_TRUE(result.bytes == plain) << result.bytes.size() << " vs " << plain.size();
        ++cases;
    }
    EXPECT_GE(cases, 10);
}

TEST(ZlibInflate, RejectsDamagedStreams) {
    const std::vector<uint8_t> good = read_bytes(kFixtures / "text_dynamic.packed");
    // The cuts below take 12 bytes from the front or drop 4 from the end, so the stream has to be
    // longer than that.
    ASSERT_GT(good.size(), 16u);
    const std::vector<uint8_t> stored = read_bytes(kFixtures / "noise_stored.packed");
    // Takes the stream by value, so each case damages its own copy.
    auto with = [](std::vector<uint8_t> bytes, size_t at, uint8_t value) {
        bytes[at] = value;
        return bytes;
    };
    // A zlib header must be a multiple of 31 when read as a big-endian number: 0x789C is 31 × 996.
    // 0x78BB and 0x881C pass that test too, so those cases fail on the dictionary bit 0x20 and on
    // the window size alone. In the block type case, 0x07 sets the final bit and both type bits.
    // Byte 4 of the stored stream is the high byte of LEN, after two header bytes, the block
    // header byte and the low byte of LEN; flipping it breaks the match with NLEN.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        InflateStatus status;
    } cases[] = {
        {"empty input", {}, InflateStatus::Truncated},
        {"header only", {0x78, 0x9C}, InflateStatus::Truncated},
        {"cut before the trailer", std::vector<uint8_t>(good.begin(), good.end() - 4), InflateStatus::Truncated},
        {"cut inside the data", std::vector<uint8_t>(good.begin(), good.begin() + 12), InflateStatus::Truncated},
        {"wrong checksum", with(good, good.size() - 1, good.back() ^ 1), InflateStatus::BadChecksum},
        {"not deflate", with(good, 0, 0x79), InflateStatus::BadHeader},
        {"check bits", with(good, 1, 0x9D), InflateStatus::BadHeader},
        {"preset dictionary", {0x78, 0xBB, 0, 0, 0, 0}, InflateStatus::BadHeader},
        {"window above 32 KiB", {0x88, 0x1C, 0x03, 0x00}, InflateStatus::BadHeader},
        {"block type 3", {0x78, 0x9C, 0x07, 0, 0, 0, 0}, InflateStatus::BadBlockType},
        {"stored LEN/NLEN", with(stored, 4, stored[4] ^ 0xFF), InflateStatus::BadStoredLength},
        // Fixed block whose first symbol is a match (length 3, distance 1) with no output yet.
        {"distance before output", {0x78, 0x9C, 0x03, 0x02, 0, 0, 0, 0, 0}, InflateStatus::BadDistance},
    };
    for (const auto& c : cases) EXPECT_EQ(zlib_decompress(c.bytes).status, c.status) << c.what;
}

// Hand-built blocks with single-symbol and incomplete Huffman codes: accepted exactly when this
// machine's zlib accepts them, with zlib's output; the rejected ones fail on their code lengths.
TEST(ZlibInflate, HuffmanCodesJudgedAsZlibJudgesThem) {
    std::ifstream manifest(kFixtures / "zlib_codes.txt");
    ASSERT_TRUE(manifest) << "zlib fixtures missing";
    std::string name, verdict;
    int accepted = 0, rejected = 0;
    while (manifest >> name >> verdict) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> raw = read_bytes(kFixtures / (name + ".raw"));
        const InflateResult result = inflate_raw(raw);
        // Any verdict other than "ok" counts as a rejection, and a .plain file is read only for
        // accepted streams.
        if (verdict == "ok") {
            EXPECT_EQ(result.status, InflateStatus::Ok);
            EXPECT_TRUE(result.bytes == read_bytes(kFixtures / (name + ".plain")));
            ++accepted;
        } else {
            EXPECT_EQ(result.status, InflateStatus::BadCodeLengths);
            ++rejected;
        }
    }
    EXPECT_GE(accepted, 4);
    EXPECT_GE(rejected, 6);
}

// Overlay blobs come from ROM files: no prefix of a stream is accepted, and damaged streams end in
// an error or (when the damage misses every checked bit) the original bytes, never a crash.
TEST(ZlibInflate, PrefixesAndDamagedCopiesAreHandled) {
    for (const char* name : {"text_dynamic", "text_fixed", "noise_stored", "far_matches"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> packed = read_bytes(kFixtures / (std::string(name) + ".packed"));
        const std::vector<uint8_t> plain = read_bytes(kFixtures / (std::string(name) + ".plain"));
        // The step limits the run to at most 64 prefix lengths however long the stream is: 640
        // bytes give a step of 11 and 59 prefixes. Length 0 is included, the full length is not.
        const size_t step = packed.size() / 64 + 1;
        for (size_t n = 0; n < packed.size(); n += step)
            ASSERT_NE(zlib_decompress(std::span(packed.data(), n)).status, InflateStatus::Ok) << n;
        // The fixed seed makes each run damage the same bits, so a failure can be repeated from
        // its index.
        uint32_t state = 12345;
        for (int i = 0; i < 100; ++i) {
            std::vector<uint8_t> damaged = packed;
            state = state * 1103515245u + 12345u;
            // Flips a single bit: the state from bit 8 up picks the byte, and bits 4 to 6 pick the
            // bit within it. The lowest bits are left out because they repeat with short periods
            // in this kind of generator.
            damaged[(state >> 8) % damaged.size()] ^= static_cast<uint8_t>(1u << ((state >> 4) & 7));
            const InflateResult result = zlib_decompress(damaged);
            if (result.status == InflateStatus::Ok) {
                ASSERT_TRUE(result.bytes == plain) << i;
            }
            // Holds for failed decodes too: the decoder may not report more input than it was
            // given.
            ASSERT_LE(result.consumed, damaged.size());
        }
    }
}

// The limit is inclusive: exactly the full size still succeeds, one byte less does not. The stored
// stream repeats the check for blocks that are copied rather than Huffman-decoded.
TEST(ZlibInflate, OutputLimitStopsDecoding) {
    const std::vector<uint8_t> packed = read_bytes(kFixtures / "runs_rle.packed");
    const size_t full = zlib_decompress(packed).bytes.size();
    EXPECT_EQ(zlib_decompress(packed, full).status, InflateStatus::Ok);
    EXPECT_EQ(zlib_decompress(packed, full - 1).status, InflateStatus::OutputLimit);
    const std::vector<uint8_t> stored = read_bytes(kFixtures / "noise_stored.packed");
    EXPECT_EQ(zlib_decompress(stored, 100).status, InflateStatus::OutputLimit);
}

TEST(ZlibInflate, Adler32KnownValues) {
    const std::string wiki = "Wikipedia";
    EXPECT_EQ(adler32(std::span(reinterpret_cast<const uint8_t*>(wiki.data()), wiki.size())), 0x11E60398u);
    // The low half starts at 1 and the high half at 0, so empty input gives 1.
    EXPECT_EQ(adler32({}), 1u);
    // Long input of 0xFF bytes exercises the modulo reduction.
    const std::vector<uint8_t> ones(100000, 0xFF);
    // A plain reference that reduces after every byte, so neither sum can overflow. Unreduced, the
    // second sum would reach about 1.3 × 10^12 for this input, far beyond 32 bits.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : ones) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(adler32(ones), (b << 16) | a);
}

TEST(OverlayScanner, FindsEveryEmbeddedStream) {
    const std::vector<uint8_t> image = read_bytes(kFixtures / "zlib_scan.bin");
    std::ifstream manifest(kFixtures / "zlib_scan.txt");
    ASSERT_TRUE(manifest);
    std::vector<ZlibStreamInfo> expected;
    ZlibStreamInfo info;
    while (manifest >> info.offset >> info.compressed_size >> info.decompressed_size) expected.push_back(info);
    ASSERT_EQ(expected.size(), 4u);

    const std::vector<ZlibStreamInfo> found = scan_zlib_streams(image);
    // Stops before the loop indexes both lists in step. An exact count also means that a false
    // match in the image fails the test, and the streams must come back in the manifest's order.
    ASSERT_EQ(found.size(), expected.size());
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].offset, expected[i].offset) << i;
        EXPECT_EQ(found[i].compressed_size, expected[i].compressed_size) << i;
        EXPECT_EQ(found[i].decompressed_size, expected[i].decompressed_size) << i;
    }
    EXPECT_TRUE(scan_zlib_streams({}).empty());
}

}  // namespace
}  // namespace korvix
