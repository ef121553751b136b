/*
 * Decodes zlib streams held in memory: the two-byte header, the DEFLATE blocks and the Adler-32
 * trailer. zlib_decompress checks the header, passes the rest to inflate_raw and then compares the
 * trailer with the checksum of the output. An Inflater does the decoding, reading block after
 * block until one is marked last, and its output vector is also the history that matches copy
 * from. Errors are thrown as Failure from any depth and become a status in inflate_raw, which
 * keeps the bytes decoded up to that point.
 */
#include "n64_analyzer/zlib_inflate.hpp"

#include <algorithm>
#include <array>

namespace korvix {

namespace {

constexpr int kMaxBits = 15;
// The fixed code gives lengths to 288 symbols, more than the 286 a dynamic header may declare, so
// the arrays are sized for it.
constexpr int kMaxLitLen = 288;
constexpr int kMaxDist = 32;

// Base values and extra bits of length symbols 257..285 and distance symbols 0..29.
constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
// Index 9, symbol 266, has base 13 and one extra bit, so it covers lengths 13 and 14.
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> kDistBase = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                                33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                                1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
// Index 29 has base 24577 and 13 extra bits, so the farthest distance is 24577 + 8191 = 32768.
constexpr std::array<uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Order in which the code-length code lengths are stored in a dynamic block header.
constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Failure {
    InflateStatus status;
};

// Canonical Huffman code as counts per length and symbols in code order.
struct Huffman {
    // Entry 0 counts the symbols that have no code; usable_code relies on it.
    std::array<uint16_t, kMaxBits + 1> count{};
    std::array<uint16_t, kMaxLitLen> symbol{};
};

// Returns the number of unused codes left (0 for a complete code); negative when over-subscribed.
int build_huffman(Huffman& h, const uint8_t* lengths, int n) {
    h.count.fill(0);
    for (int i = 0; i < n; ++i) ++h.count[lengths[i]];
    // With no codes at all, symbol is left unfilled; decode then matches nothing and ends in
    // BadSymbol.
    if (h.count[0] == n) return 0;
    // Each further bit doubles the free codes, and the codes of that length use some up. Lengths
    // 1, 2, 2 go from 2 - 1 = 1 to 2 - 2 = 0, a complete code; lengths 1, 1, 1 give 2 - 3 = -1.
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
        left <<= 1;
        left -= h.count[len];
        if (left < 0) return left;
    }
    // Each entry is where the symbols of that length start. For lengths 2, 1, 2 the starts are 0
    // for one bit and 1 for two bits, so symbol becomes 1, 0, 2.
    std::array<uint16_t, kMaxBits + 1> offs{};
    for (int len = 1; len < kMaxBits; ++len) offs[len + 1] = static_cast<uint16_t>(offs[len] + h.count[len]);
    for (int i = 0; i < n; ++i)
        if (lengths[i] != 0) h.symbol[offs[lengths[i]]++] = static_cast<uint16_t>(i);
    return left;
}

// zlib's rule for the literal/length and distance codes: complete, or empty, or a single code of
// length one (a block that needs one distance, or only its end-of-block symbol). Any other
// incomplete code is an invalid stream, a single code of two bits or more included.
bool usable_code(const Huffman& h, int left, int n) {
    if (left < 0) return false;
    return left == 0 || (n - h.count[0] == 1 && h.count[1] == 1);
}

// Serves one stream: the read position and bit buffer only move forward, and nothing resets them.
class Inflater {
public:
    Inflater(std::span<const uint8_t> in, size_t limit) : in_(in), limit_(limit) {}

    void run() {
        bool last = false;
        while (!last) {
            last = bits(1) != 0;
            switch (bits(2)) {
            case 0: stored(); break;
            case 1: fixed(); break;
            case 2: dynamic(); break;
            default: throw Failure{InflateStatus::BadBlockType};
            }
        }
    }

    // Whole bytes read so far; the bits left in a partly used byte belong to the stream.
    size_t consumed() const { return pos_; }
    std::vector<uint8_t> out;

private:
    // Takes bits from the low end of each byte first. From 0xB5, bits(3) returns 5 and keeps 0x16
    // with five bits left. Bytes are loaded only while bits are short, so fewer than eight remain
    // after a call. A need of 0 returns 0 and reads nothing, which suits symbols without extra
    // bits.
    uint32_t bits(int need) {
        uint32_t value = bit_buf_;
        while (bit_count_ < need) {
            if (pos_ >= in_.size()) throw Failure{InflateStatus::Truncated};
            value |= static_cast<uint32_t>(in_[pos_++]) << bit_count_;
            bit_count_ += 8;
        }
        // Shifting a 32-bit value by 32 is undefined, so that width is handled apart.
        bit_buf_ = need == 32 ? 0 : value >> need;
        bit_count_ -= need;
        return need == 32 ? value : value & ((1u << need) - 1u);
    }

    void emit(uint8_t byte) {
        if (out.size() >= limit_) throw Failure{InflateStatus::OutputLimit};
        out.push_back(byte);
    }

    void stored() {
        // A stored block starts on a byte boundary. Fewer than eight bits are buffered, all from a
        // byte already counted, so dropping them leaves pos_ at the right place.
        bit_buf_ = 0;
        bit_count_ = 0;
        if (in_.size() - pos_ < 4) throw Failure{InflateStatus::Truncated};
        const unsigned len = in_[pos_] | (in_[pos_ + 1] << 8);
        const unsigned nlen = in_[pos_ + 2] | (in_[pos_ + 3] << 8);
        pos_ += 4;
        // The second field is the complement of the first: a length of 5 is stored as 05 00 FA FF.
        if (len != (~nlen & 0xFFFFu)) throw Failure{InflateStatus::BadStoredLength};
        // Room is tested by subtraction, here and for the limit, because pos_ and the output size
        // never exceed their bounds and the result cannot wrap.
        if (in_.size() - pos_ < len) throw Failure{InflateStatus::Truncated};
        if (limit_ - out.size() < len) throw Failure{InflateStatus::OutputLimit};
        out.insert(out.end(), in_.begin() + static_cast<std::ptrdiff_t>(pos_),
                   in_.begin() + static_cast<std::ptrdiff_t>(pos_ + len));
        pos_ += len;
    }

    // Huffman codes arrive top bit first, so the code grows one bit at a time. first is the lowest
    // code of the current length and index the place of its symbol. With symbols 1, 0, 2 from
    // lengths 2, 1, 2, the bits 1, 1 miss at length one; at length two code is 3, first is 2 and
    // index is 1, which gives symbol[2] = 2.
    int decode(const Huffman& h) {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= kMaxBits; ++len) {
            code |= static_cast<int>(bits(1));
            const int count = h.count[len];
            if (code - count < first) return h.symbol[index + (code - first)];
            index += count;
            first += count;
            first <<= 1;
            code <<= 1;
        }
        throw Failure{InflateStatus::BadSymbol};
    }

    void codes(const Huffman& lit, const Huffman& dist) {
        for (;;) {
            const int symbol = decode(lit);
            if (symbol < 256) {
                emit(static_cast<uint8_t>(symbol));
                continue;
            }
            if (symbol == 256) return;
            const int li = symbol - 257;
            // The fixed code can yield symbols 286 and 287, which have no entry in the length
            // tables.
            if (li >= static_cast<int>(kLengthBase.size())) throw Failure{InflateStatus::BadSymbol};
            const size_t len = kLengthBase[li] + bits(kLengthExtra[li]);
            const int di = decode(dist);
            if (di >= static_cast<int>(kDistBase.size())) throw Failure{InflateStatus::BadSymbol};
            const size_t distance = kDistBase[di] + bits(kDistExtra[di]);
            // A match may not reach back before the first output byte. The distance is at least 1,
            // so the copy below stays inside the output.
            if (distance > out.size()) throw Failure{InflateStatus::BadDistance};
            // Tests the whole match before copying, so a match that would pass the limit adds none
            // of its bytes.
            if (limit_ - out.size() < len) throw Failure{InflateStatus::OutputLimit};
            // Byte by byte: a match may overlap the bytes it is producing (distance < length).
            for (size_t i = 0; i < len; ++i) out.push_back(out[out.size() - distance]);
        }
    }

    void fixed() {
        // The tables are the same for each fixed block, so they are built on first use and kept.
        if (!fixed_ready_) {
            std::array<uint8_t, kMaxLitLen> lengths{};
            for (int i = 0; i < 144; ++i) lengths[i] = 8;
            for (int i = 144; i < 256; ++i) lengths[i] = 9;
            for (int i = 256; i < 280; ++i) lengths[i] = 7;
            for (int i = 280; i < kMaxLitLen; ++i) lengths[i] = 8;
            build_huffman(fixed_lit_, lengths.data(), kMaxLitLen);
            std::array<uint8_t, kMaxDist> dist{};
            dist.fill(5);
            // Only 30 of the 32 five-bit codes get a symbol. The incomplete result is expected
            // here, and decode finds nothing for the other two.
            build_huffman(fixed_dist_, dist.data(), 30);
            fixed_ready_ = true;
        }
        codes(fixed_lit_, fixed_dist_);
    }

    void dynamic() {
        const int nlen = static_cast<int>(bits(5)) + 257;
        const int ndist = static_cast<int>(bits(5)) + 1;
        const int ncode = static_cast<int>(bits(4)) + 4;
        // The five-bit fields can declare up to 288 and 32 symbols, but the last two of each kind
        // have no meaning.
        if (nlen > 286 || ndist > 30) throw Failure{InflateStatus::BadCodeLengths};
        // The first 19 entries hold the code-length code for a moment. Once its table is built,
        // the loop below overwrites them, since at least 258 lengths follow.
        std::array<uint8_t, kMaxLitLen + kMaxDist> lengths{};
        for (int i = 0; i < ncode; ++i) lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(bits(3));
        Huffman code_lengths;
        if (build_huffman(code_lengths, lengths.data(), 19) != 0) throw Failure{InflateStatus::BadCodeLengths};

        int index = 0;
        // Both sets of lengths form one run, so a repeat may cross from the literal/length part
        // into the distance part.
        while (index < nlen + ndist) {
            int symbol = decode(code_lengths);
            if (symbol < 16) {
                lengths[index++] = static_cast<uint8_t>(symbol);
                continue;
            }
            uint8_t value = 0;
            int repeat = 0;
            if (symbol == 16) {
                // Symbol 16 repeats the previous length, so it cannot come first.
                if (index == 0) throw Failure{InflateStatus::BadCodeLengths};
                value = lengths[index - 1];
                repeat = 3 + static_cast<int>(bits(2));
            } else if (symbol == 17) {
                repeat = 3 + static_cast<int>(bits(3));
            } else {
                repeat = 11 + static_cast<int>(bits(7));
            }
            // Tested before writing, so a repeat can neither run past the declared count nor out
            // of the array.
            if (index + repeat > nlen + ndist) throw Failure{InflateStatus::BadCodeLengths};
            while (repeat-- > 0) lengths[index++] = value;
        }
        if (lengths[256] == 0) throw Failure{InflateStatus::BadCodeLengths};  // no end-of-block code

        Huffman lit, dist;
        // usable_code takes the table by reference and reads it after build_huffman has filled it,
        // whatever the order in which the arguments are evaluated.
        if (!usable_code(lit, build_huffman(lit, lengths.data(), nlen), nlen) ||
            !usable_code(dist, build_huffman(dist, lengths.data() + nlen, ndist), ndist))
            throw Failure{InflateStatus::BadCodeLengths};
        codes(lit, dist);
    }

    std::span<const uint8_t> in_;
    size_t limit_;
    size_t pos_ = 0;
    uint32_t bit_buf_ = 0;
    int bit_count_ = 0;
    bool fixed_ready_ = false;
    Huffman fixed_lit_, fixed_dist_;
};

}  // namespace

// The low half is the byte sum, the high half the sum of those sums. Starting from 1, the byte
// 0x61 gives 0x00620062. Passing an earlier result as adler continues that checksum.
uint32_t adler32(std::span<const uint8_t> data, uint32_t adler) {
    constexpr uint32_t kMod = 65521;
    constexpr size_t kChunk = 5552;  // the largest run whose sums cannot overflow 32 bits
    uint32_t a = adler & 0xFFFFu, b = adler >> 16;
    size_t i = 0;
    while (i < data.size()) {
        const size_t stop = std::min(data.size(), i + kChunk);
        for (; i < stop; ++i) {
            a += data[i];
            b += a;
        }
        a %= kMod;
        b %= kMod;
    }
    return (b << 16) | a;
}

// Accepts the deflate method with a window size code up to 7 and no preset dictionary; both bytes
// read as one number must divide by 31. 78 9C passes: 0x789C is 30876, or 31 * 996.
bool is_zlib_header(uint8_t cmf, uint8_t flg) {
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (flg & 0x20) == 0 && ((cmf << 8) | flg) % 31 == 0;
}

InflateResult inflate_raw(std::span<const uint8_t> input, size_t max_output) {
    InflateResult result;
    Inflater inflater(input, max_output);
    try {
        inflater.run();
    } catch (const Failure& failure) {
        result.status = failure.status;
    }
    result.consumed = inflater.consumed();
    result.bytes = std::move(inflater.out);
    return result;
}

InflateResult zlib_decompress(std::span<const uint8_t> input, size_t max_output) {
    if (input.size() < 2) return InflateResult{InflateStatus::Truncated, {}, 0};
    if (!is_zlib_header(input[0], input[1])) return InflateResult{InflateStatus::BadHeader, {}, 0};
    InflateResult result = inflate_raw(input.subspan(2), max_output);
    // From here consumed counts from the start of the zlib stream, header included.
    result.consumed += 2;
    if (result.status != InflateStatus::Ok) return result;
    if (input.size() - result.consumed < 4) {
        result.status = InflateStatus::Truncated;
        return result;
    }
    const uint8_t* t = input.data() + result.consumed;
    // The trailer is stored high byte first, unlike the lengths of a stored block.
    const uint32_t stored = (uint32_t{t[0]} << 24) | (uint32_t{t[1]} << 16) | (uint32_t{t[2]} << 8) | t[3];
    result.consumed += 4;
    // On a mismatch the result still carries the decoded bytes, and consumed includes the trailer.
    if (stored != adler32(result.bytes)) result.status = InflateStatus::BadChecksum;
    return result;
}

}  // namespace korvix
