// Expected result words of programs/pi_fold.c behind programs/pi_entry.S: the sixteen words the
// DMA copies, their sum, their rotate-left-5 / xor fold, and the marker stored last.
#include <cstdint>
#include <vector>

std::vector<uint32_t> expected_result() {
    const std::vector<uint32_t> source = {
        0x00000001u, 0x00000002u, 0x00000004u, 0x00000008u, 0x10203040u, 0x50607080u, 0x90A0B0C0u, 0xD0E0F000u,
        0xDEADBEEFu, 0xCAFEF00Du, 0x8BADF00Du, 0x0BADC0DEu, 0x12345678u, 0x9ABCDEF0u, 0xFFFFFFFFu, 0x80000000u,
    };
    std::vector<uint32_t> words = source;
    uint32_t sum = 0, fold = 0;
    for (uint32_t w : source) {
        sum += w;
        fold = ((fold << 5) | (fold >> 27)) ^ w;
    }
    words.push_back(sum);
    words.push_back(fold);
    words.push_back(0x600DF00Du);
    return words;
}
