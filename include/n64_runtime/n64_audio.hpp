#pragma once
// Where the audio interface's buffers go on the host. The reference runtime plays nothing: its
// sink counts what it was given. A host sink (a WAV file, the sound card) takes its place through
// Runtime::set_audio_sink.
#include <cstdint>
#include <memory>
#include <span>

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

// The sink a runtime starts with.
std::unique_ptr<AudioSink> make_default_audio_sink();

}  // namespace n64_rt
