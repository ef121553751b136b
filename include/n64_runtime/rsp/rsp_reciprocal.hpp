#pragma once
// The RSP's reciprocal and inverse square root: the two 512-entry ROMs computed from their
// definition, and the normalise-look-up-denormalise steps VRCP/VRCPL and VRSQ/VRSQL take.
//
// Both ROMs hold the 16 bits below an implicit leading one of a 17-bit result:
//  - reciprocal, entry i: 2^34 / (512 + i), plus one and shifted down by 8 (the value for i = 0,
//    2^17, does not fit and the entry holds 0xFFFF);
//  - inverse square root, entry i: the largest b with a * b^2 < 2^44, halved, where a is 512 + i,
//    itself halved when i is odd (bit 0 of the index is the parity of the input's exponent, so
//    an odd index stands for an input with an even exponent).
#include <array>
#include <bit>
#include <cstdint>

namespace n64_rt::rsp {

namespace recip_detail {

constexpr uint64_t isqrt(uint64_t n) {
    uint64_t x = n, y = (x + 1) / 2;
    while (y < x) {
        x = y;
        y = (x + n / x) / 2;
    }
    return x;
}

}  // namespace recip_detail

inline constexpr std::array<uint16_t, 512> kRcpRom = [] {
    std::array<uint16_t, 512> rom{};
    for (uint32_t i = 0; i < 512; ++i) {
        const uint64_t value = (((uint64_t{1} << 34) / (512 + i)) + 1) >> 8;
        rom[i] = value > 0x1FFFF ? 0xFFFF : static_cast<uint16_t>(value);
    }
    return rom;
}();

inline constexpr std::array<uint16_t, 512> kRsqRom = [] {
    std::array<uint16_t, 512> rom{};
    for (uint32_t i = 0; i < 512; ++i) {
        const uint64_t a = (512 + i) >> (i & 1);
        const uint64_t b = recip_detail::isqrt(((uint64_t{1} << 44) - 1) / a);
        rom[i] = static_cast<uint16_t>(b >> 1);
    }
    return rom;
}();

// The 32-bit results; `input` is the 16-bit operand sign-extended, or the 32-bit double-precision
// operand. Negative inputs are made positive by two's complement above -32768 and by one's
// complement at and below it, and the result is complemented back (one's complement): the
// hardware's rounding, not a mathematically exact negation.
inline uint32_t rsp_reciprocal(int32_t input, bool square_root) {
    const uint32_t mask = static_cast<uint32_t>(input >> 31);
    uint32_t data = static_cast<uint32_t>(input) ^ mask;
    if (input > -32768) data -= mask;
    if (data == 0) return 0x7FFFFFFFu;
    if (input == -32768) return 0xFFFF0000u;
    const unsigned shift = static_cast<unsigned>(std::countl_zero(data));
    uint32_t index = static_cast<uint32_t>(((uint64_t{data} << shift) & 0x7FC00000u) >> 22);
    uint32_t result;
    if (square_root) {
        index = (index & 0x1FEu) | (shift & 1u);
        result = (0x10000u | kRsqRom[index]) << 14;
        result >>= (31 - shift) >> 1;
    } else {
        result = (0x10000u | kRcpRom[index]) << 14;
        result >>= 31 - shift;
    }
    return result ^ mask;
}

}  // namespace n64_rt::rsp
