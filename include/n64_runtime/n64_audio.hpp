#pragma once
// Where the audio interface's buffers go on the host. A runtime starts with the sink
// make_default_audio_sink chooses: a WAV file when the environment variable KORVIX_AUDIO_WAV names
// one (tests, headless runs), else the sound card on Windows (waveOut), else a sink that only
// counts. Runtime::set_audio_sink puts another in its place.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <utility>

namespace n64_rt {

// One AI buffer as the program handed it over: 16-bit signed samples, big-endian, stereo
// interleaved (left, right), at `sample_rate` samples a second.
struct AudioBuffer {
    std::span<const uint8_t> samples;
    uint32_t sample_rate = 0;
};

class AudioSink {
public:
    virtual ~AudioSink() = default;
    // Called on the program's thread when a buffer is queued; the bytes are valid during the call.
    virtual void play(const AudioBuffer& buffer) = 0;
    // A sound device that plays as it goes: machine time is then held to the wall clock.
    virtual bool real_time() const { return false; }
};

// Plays nothing; counts bytes and buffers.
class NullAudioSink final : public AudioSink {
public:
    void play(const AudioBuffer& buffer) override {
        bytes_ += buffer.samples.size();
        ++buffers_;
    }
    uint64_t bytes() const { return bytes_; }
    uint64_t buffers() const { return buffers_; }

private:
    uint64_t bytes_ = 0;
    uint64_t buffers_ = 0;
};

// Writes what is played to a 16-bit stereo PCM WAV file, created at the first buffer and at its
// sample rate (later buffers at another rate are written as they are). The header is brought up to
// date after every buffer, so the file is whole even if the program is killed. Writing stops at the
// format's 4 GiB limit.
class WavFileSink final : public AudioSink {
public:
    explicit WavFileSink(std::string path) : path_(std::move(path)) {}
    ~WavFileSink() override;
    WavFileSink(const WavFileSink&) = delete;
    WavFileSink& operator=(const WavFileSink&) = delete;

    void play(const AudioBuffer& buffer) override;
    // Sample bytes written so far.
    uint64_t data_bytes() const { return data_bytes_; }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
    uint32_t data_bytes_ = 0;
};

// The environment variable that sends the sound to a WAV file.
inline constexpr const char* kAudioWavVariable = "KORVIX_AUDIO_WAV";

// The sink a runtime starts with.
std::unique_ptr<AudioSink> make_default_audio_sink();

}  // namespace n64_rt
