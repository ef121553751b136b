#pragma once
// The audio interface (AI). A write of AI_LEN queues a buffer of that many bytes at AI_DRAM_ADDR;
// the AI holds two, the one playing and one waiting. The playing buffer drains at the sample rate
// AI_DACRATE gives (VI clock / (DACRATE + 1), four bytes a stereo sample): AI_LEN reads what is
// left of it. Each buffer is handed to the audio sink when it is queued; the AI line in MI_INTR is
// raised when the waiting buffer takes over from the one that ended (the FIFO has room again; a
// buffer started on an idle AI raises nothing), and any write of AI_STATUS clears it.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "n64_runtime/memory_map.hpp"
#include "n64_runtime/mi_device.hpp"
#include "n64_runtime/n64_audio.hpp"
#include "n64_runtime/os_scheduler.hpp"

namespace n64_rt {

class AiDevice {
public:
    AiDevice(std::vector<uint8_t>& rdram, MachineClock& clock, MiDevice& mi);

    void reset();
    void retime();
    void sync();

    uint32_t read32(uint32_t offset);
    void write32(uint32_t offset, uint32_t value);

    AudioSink& sink() { return *sink_; }
    void set_sink(std::unique_ptr<AudioSink> sink);

    // Samples a second at the current AI_DACRATE.
    uint32_t sample_rate() const;

private:
    struct Buffer {
        uint32_t length = 0;      // bytes
        uint32_t rate = 0;        // samples a second
        uint64_t start_ns = 0;    // when it began playing
        uint64_t duration_ns = 0;
    };
    void start(Buffer& buffer, uint64_t at_ns);
    void sync(uint64_t now_ns);
    uint32_t remaining(uint64_t now_ns) const;

    std::vector<uint8_t>& rdram_;
    MachineClock& clock_;
    MiDevice& mi_;
    std::unique_ptr<AudioSink> sink_;
    std::array<uint32_t, ai::kRegisterCount> regs_{};
    Buffer playing_;
    Buffer queued_;
    bool has_playing_ = false;
    bool has_queued_ = false;
};

}  // namespace n64_rt
