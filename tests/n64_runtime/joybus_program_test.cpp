// programs/joybus.c recompiled: controller 1's injected buttons and stick reach the program through
// SI DMA and the PIF; empty ports and unknown commands answer as absent.
#include <gtest/gtest.h>

#include <initializer_list>

#include "fixture_program.hpp"

namespace {

// Sixteen big-endian words from a block's leading bytes (the rest zero).
std::vector<uint32_t> words(std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> b(bytes);
    // Padding to a full 64 bytes lets the caller compare the whole block, so the expected control
    // byte in byte 63 is zero too.
    b.resize(64, 0);
    std::vector<uint32_t> out;
    // Bytes join with the highest first: FF 01 04 01 becomes 0xFF010401.
    for (size_t i = 0; i < 64; i += 4)
        out.push_back((uint32_t{b[i]} << 24) | (uint32_t{b[i + 1]} << 16) | (uint32_t{b[i + 2]} << 8) | b[i + 3]);
    return out;
}

TEST(JoybusProgram, SeesTheInjectedControllerThroughSiDma) {
    auto& rt = n64_rt::global_runtime();
    ASSERT_TRUE(fixture::load(rt));
    namespace button = n64_rt::button;
    // The state has to be set before the run, because the program reads it over SI while it
    // executes. The stick's -35 comes back as the byte 0xDD.
    rt.controllers().set(0, {button::kA | button::kStart | button::kCRight, 27, -35});
    const std::vector<uint32_t> result = fixture::run(rt, 52);
    // A fatal check, since the loop below indexes up to word 48 + 3 = 51.
    ASSERT_EQ(result.size(), 52u);
    EXPECT_FALSE(rt.abort_current_thread_);

    struct Expect {
        const char* what;
        // Offset in words into the result: three blocks of sixteen words at 0, 16 and 32, then
        // four single words from 48.
        size_t at;
        std::vector<uint32_t> words;
    };
    const Expect expects[] = {
        {"read buttons 0x9001, stick 27/-35; channels 2-4 absent (0x83), control byte cleared", 0,
         words({0xFF, 0x01, 0x04, 0x01, 0x90, 0x01, 0x1B, 0xDD,  //
                0xFF, 0x01, 0x83, 0x00, 0xFF, 0xFF, 0xFF,        //
                0xFF, 0x01, 0x83, 0x00, 0xFF, 0xFF, 0xFF,        //
                0xFF, 0x01, 0x83, 0x00, 0xFF, 0xFF, 0xFF, 0xFE})},
        {"status 05 00, no pak; channel 2 skipped, channel 3 absent", 16,
         words({0x01, 0x03, 0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x81, 0x13, 0xFF, 0xFE})},
        {"an unknown command on channel 1: absent, answer untouched", 32,
         words({0x02, 0x82, 0x77, 0x00, 0xFF, 0xFF, 0xFE})},
        {"SI interrupt after the write, MI_INTR's SI line, cleared by a write, no wait ran out", 48, {0x1000, 2, 0, 0}},
    };
    // The row's text and word number go into the message, so a mismatch points to the block and
    // the word in it.
    for (const Expect& e : expects) {
        for (size_t i = 0; i < e.words.size(); ++i) {
            EXPECT_EQ(result[e.at + i], e.words[i]) << e.what << ": word " << i;
        }
    }
}

}  // namespace
