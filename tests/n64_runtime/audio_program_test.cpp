// programs/audio.c recompiled: two buffers of a known waveform through AI DMA, played into the WAV
// file named by KORVIX_AUDIO_WAV; AI_LEN falls as they play.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fixture_program.hpp"

namespace {

// Reads by byte, so the result does not depend on the host's order. Each byte is widened to
// unsigned before its shift, as a promoted int shifted by 24 could reach the sign bit. There is no
// bounds check: the caller makes sure that four bytes exist at the offset.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

TEST(AudioProgram, WavFileHoldsTheWaveformAtTheDacRate) {
    const std::filesystem::path wav = std::filesystem::current_path() / "audio_program.wav";
    // A file left by an earlier run could otherwise satisfy the checks below. The variable is then
    // set before the default sink is chosen, as that choice depends on it.
    std::filesystem::remove(wav);
#ifdef _WIN32
    _putenv_s(n64_rt::kAudioWavVariable, wav.string().c_str());
#else
    setenv(n64_rt::kAudioWavVariable, wav.string().c_str(), 1);
#endif
    auto& rt = n64_rt::global_runtime();
    ASSERT_TRUE(fixture::load(rt));
    rt.set_audio_sink(nullptr);  // the default sink, which the variable makes a WAV file
    const std::vector<uint32_t> result = fixture::run(rt, 9);
    rt.set_audio_sink(std::make_unique<n64_rt::NullAudioSink>());  // closes the file
    ASSERT_EQ(result.size(), 9u);

    EXPECT_GT(result[0], 0u);
    EXPECT_LE(result[0], 4096u) << "AI_LEN right after the start";
    EXPECT_EQ(result[1], 0x40000000u) << "busy, room for one more";
    EXPECT_EQ(result[2], 4u) << "MI_INTR's AI line";
    EXPECT_EQ(result[3], 0xC0000001u) << "full";
    EXPECT_GE(result[4], 2u) << "AI_LEN fell as the buffers played";
    EXPECT_LE(result[5], 1u) << "AI_LEN rose at most once, when the second buffer started";
    EXPECT_EQ(result[6], 0u);
    EXPECT_EQ(result[7], 0u);
    EXPECT_EQ(result[8], 0u) << "the wait ran out";

    std::ifstream in(wav, std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    // The size is asserted before any field is read. 8192 bytes are 2048 stereo frames of four
    // bytes each.
    ASSERT_EQ(file.size(), 44u + 8192u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes, so 44 header bytes count as 36.
    EXPECT_EQ(le32(file, 4), 36u + 8192u);
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le16(file, 20), 1u) << "PCM";
    EXPECT_EQ(le16(file, 22), 2u) << "stereo";
    // Integer division drops the fraction and gives 32006, the rate the Python check expects too.
    EXPECT_EQ(le32(file, 24), 48681812u / 1521) << "sample rate";
    EXPECT_EQ(le16(file, 34), 16u);
    EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
    EXPECT_EQ(le32(file, 40), 8192u);
    int mismatches = 0;
    for (uint32_t i = 0; i < 2048; ++i) {
        // The unsigned difference wraps and the cast brings back the sign: frame 0 gives -30000 on
        // the left and 29999 on the right, frame 2047 gives 29363 and -29364. Complementary
        // channels expose a swap.
        const auto left = static_cast<int16_t>(i * 29u - 30000u);
        const auto right = static_cast<int16_t>(~left);
        const auto got_left = static_cast<int16_t>(le16(file, 44 + 4 * i));
        const auto got_right = static_cast<int16_t>(le16(file, 46 + 4 * i));
        // The count rises for each wrong frame, but the report stops after eight.
        if ((got_left != left || got_right != right) && ++mismatches <= 8) {
            ADD_FAILURE() << "frame " << i << ": " << got_left << "/" << got_right << ", expected " << left << "/"
                          << right;
        }
    }
    EXPECT_EQ(mismatches, 0);

#ifndef _WIN32
    // Python's wave module reads the file as a WAV file of that format.
    if (std::system("command -v python3 >/dev/null 2>&1") == 0) {
        const std::string cmd =
            "python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); "
            "sys.exit(0 if (w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()) "
            "== (2, 2, 32006, 2048) else 1)\" '" +
            wav.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
#endif
}

}  // namespace
