// RDP command lists as a program could send them: any words, run on one band and on three. The
// rasterizer must neither fault nor depend on the number of bands, so both RDRAMs must agree.
// Scissor corners are kept within 64x64 pixels so that a primitive stays small.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.hpp"
#include "n64_runtime/rdp/rdp_bands.hpp"

namespace {

constexpr uint32_t kRam = 1u << 20;

std::vector<uint64_t> list_from(const uint8_t* data, size_t size) {
    std::vector<uint64_t> words;
    // A picture to draw into first: 16-bit colour image, Z image, texture image, scissor.
    words.push_back((uint64_t{0x3F} << 56) | (uint64_t{2} << 51) | (uint64_t{63} << 32) | 0x10000);
    words.push_back((uint64_t{0x3E} << 56) | 0x20000);
    words.push_back((uint64_t{0x3D} << 56) | (uint64_t{2} << 51) | (uint64_t{31} << 32) | 0x30000);
    words.push_back((uint64_t{0x2D} << 56) | (uint64_t{256} << 12) | 256);
    for (size_t at = 0; at + 8 <= size; at += 8) {
        uint64_t w = 0;
        for (size_t i = 0; i < 8; ++i) w = (w << 8) | data[at + i];
        if (n64_rt::rdp::command_id(w) == 0x2D) w &= 0xFF0FF0FF030FF0FFull;  // corners below 64 pixels
        words.push_back(w);
    }
    // Whole commands only.
    size_t at = 0;
    while (at < words.size()) {
        const size_t n = n64_rt::rdp::Core::length(words[at]);
        if (at + n > words.size()) break;
        at += n;
    }
    words.resize(at);
    return words;
}

std::vector<uint8_t> draw(const std::vector<uint64_t>& words, unsigned bands) {
    std::vector<uint8_t> ram(kRam, 0);
    for (uint32_t i = 0; i < 0x1000; ++i) ram[0x30000 + i] = static_cast<uint8_t>(i * 131 + (i >> 5));
    n64_rt::rdp::Bands b(n64_rt::rdp::Memory{ram.data(), kRam}, bands);
    b.run(words.data(), words.size());
    return ram;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint64_t> words = list_from(data, size);
    if (draw(words, 1) != draw(words, 3)) korvix::fuzz::fail("the picture depends on the number of bands");
    return 0;
}
