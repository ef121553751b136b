// The host sound sinks behind the audio interface: a WAV file, and the sound card through waveOut
// on Windows.
#include "n64_runtime/n64_audio.hpp"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <vector>

#include "n64_runtime/win32_api.hpp"
#ifdef _WIN32
#include <mmsystem.h>  // after windows.h, which it needs
#endif

namespace n64_rt {

namespace {

constexpr uint32_t kWavHeaderSize = 44;
constexpr uint16_t kChannels = 2, kBitsPerSample = 16, kBlockAlign = kChannels * kBitsPerSample / 8;
// RIFF sizes are 32-bit: the data may not pass this.
constexpr uint64_t kWavDataLimit = std::numeric_limits<uint32_t>::max() - kWavHeaderSize;

void put_le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The AI's big-endian samples in the host's little-endian order, whole stereo frames only.
std::vector<uint8_t> to_little_endian(std::span<const uint8_t> samples) {
    std::vector<uint8_t> out(samples.size() / kBlockAlign * kBlockAlign);
    for (size_t i = 0; i + 1 < out.size(); i += 2) {
        out[i] = samples[i + 1];
        out[i + 1] = samples[i];
    }
    return out;
}

std::vector<uint8_t> wav_header(uint32_t rate, uint32_t data_bytes) {
    std::vector<uint8_t> h(kWavHeaderSize);
    std::memcpy(&h[0], "RIFF", 4);
    put_le32(&h[4], 36 + data_bytes);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    put_le32(&h[16], 16);  // PCM format chunk
    put_le16(&h[20], 1);   // PCM
    put_le16(&h[22], kChannels);
    put_le32(&h[24], rate);
    put_le32(&h[28], rate * kBlockAlign);
    put_le16(&h[32], kBlockAlign);
    put_le16(&h[34], kBitsPerSample);
    std::memcpy(&h[36], "data", 4);
    put_le32(&h[40], data_bytes);
    return h;
}

#ifdef _WIN32

// The sound card. Buffers are queued to the device as the program queues them to the AI, so the
// card plays them at the pace the AI model drains them; the queue is held to a bound, so that a
// card whose clock runs a little slow never lets the sound lag behind the program.
class WaveOutSink final : public AudioSink {
public:
    ~WaveOutSink() override { close(); }
    bool real_time() const override { return device_ != nullptr; }

    void play(const AudioBuffer& buffer) override {
        if (buffer.sample_rate == 0 || buffer.samples.size() < kBlockAlign) return;
        if (buffer.sample_rate != rate_) {
            close();
            open(buffer.sample_rate);
        }
        if (!device_) return;
        reclaim();
        // The AI holds two buffers, so the card normally has about two queued; more than that and
        // a margin means it has fallen behind: drop this buffer rather than lag.
        const uint64_t bytes_per_ms = static_cast<uint64_t>(rate_) * kBlockAlign / 1000 + 1;
        if (queued_bytes_ > 2 * buffer.samples.size() + kLagMarginMs * bytes_per_ms) return;
        auto block = std::make_unique<Block>();
        block->bytes = to_little_endian(buffer.samples);
        block->header.lpData = reinterpret_cast<LPSTR>(block->bytes.data());
        block->header.dwBufferLength = static_cast<DWORD>(block->bytes.size());
        if (waveOutPrepareHeader(device_, &block->header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return;
        if (waveOutWrite(device_, &block->header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
            waveOutUnprepareHeader(device_, &block->header, sizeof(WAVEHDR));
            return;
        }
        queued_bytes_ += block->bytes.size();
        blocks_.push_back(std::move(block));
    }

private:
    struct Block {
        WAVEHDR header{};
        std::vector<uint8_t> bytes;
    };
    static constexpr uint64_t kLagMarginMs = 200;

    void open(uint32_t rate) {
        rate_ = rate;
        WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = kChannels;
        format.nSamplesPerSec = rate;
        format.wBitsPerSample = kBitsPerSample;
        format.nBlockAlign = kBlockAlign;
        format.nAvgBytesPerSec = rate * kBlockAlign;
        if (waveOutOpen(&device_, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) device_ = nullptr;
    }

    // Gives back the blocks the card has finished with.
    void reclaim() {
        while (!blocks_.empty() && (blocks_.front()->header.dwFlags & WHDR_DONE)) {
            waveOutUnprepareHeader(device_, &blocks_.front()->header, sizeof(WAVEHDR));
            queued_bytes_ -= blocks_.front()->bytes.size();
            blocks_.pop_front();
        }
    }

    void close() {
        if (device_) {
            waveOutReset(device_);
            for (auto& block : blocks_) waveOutUnprepareHeader(device_, &block->header, sizeof(WAVEHDR));
            waveOutClose(device_);
            device_ = nullptr;
        }
        blocks_.clear();
        queued_bytes_ = 0;
        rate_ = 0;
    }

    HWAVEOUT device_ = nullptr;
    uint32_t rate_ = 0;
    std::deque<std::unique_ptr<Block>> blocks_;
    uint64_t queued_bytes_ = 0;
};

#endif

}  // namespace

WavFileSink::~WavFileSink() {
    if (file_) std::fclose(file_);
}

void WavFileSink::play(const AudioBuffer& buffer) {
    if (failed_ || buffer.sample_rate == 0) return;
    if (!file_) {
        file_ = std::fopen(path_.c_str(), "wb");
        const std::vector<uint8_t> header = wav_header(buffer.sample_rate, 0);
        if (!file_ || std::fwrite(header.data(), 1, header.size(), file_) != header.size()) {
            failed_ = true;
            return;
        }
    }
    const std::vector<uint8_t> samples = to_little_endian(buffer.samples);
    if (samples.empty() || data_bytes_ + samples.size() > kWavDataLimit) return;
    if (std::fwrite(samples.data(), 1, samples.size(), file_) != samples.size()) {
        failed_ = true;
        return;
    }
    data_bytes_ += static_cast<uint32_t>(samples.size());
    // The two sizes in the header, then back to the end.
    uint8_t size[4];
    put_le32(size, 36 + data_bytes_);
    std::fseek(file_, 4, SEEK_SET);
    std::fwrite(size, 1, 4, file_);
    put_le32(size, data_bytes_);
    std::fseek(file_, 40, SEEK_SET);
    std::fwrite(size, 1, 4, file_);
    std::fseek(file_, 0, SEEK_END);
    std::fflush(file_);
}

std::unique_ptr<AudioSink> make_default_audio_sink() {
    const char* wav = std::getenv(kAudioWavVariable);
    if (wav && *wav) return std::make_unique<WavFileSink>(wav);
#ifdef _WIN32
    return std::make_unique<WaveOutSink>();
#else
    return std::make_unique<NullAudioSink>();
#endif
}

}  // namespace n64_rt
