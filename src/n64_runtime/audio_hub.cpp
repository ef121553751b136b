// The audio interface: AI registers and the two-deep buffer queue, drained by the machine clock.
#include "n64_runtime/audio_hub.hpp"

#include <algorithm>

namespace n64_rt {

namespace {
constexpr uint64_t kNsPerSecond = 1000000000;
}

AiDevice::AiDevice(std::vector<uint8_t>& rdram, MachineClock& clock, MiDevice& mi)
    : rdram_(rdram), clock_(clock), mi_(mi), sink_(make_default_audio_sink()) {}

void AiDevice::reset() {
    regs_.fill(0);
    playing_ = {};
    queued_ = {};
    has_playing_ = false;
    has_queued_ = false;
}

void AiDevice::retime() {
    // The clock went back to 0: what was playing starts again from there.
    if (has_playing_) playing_.start_ns = 0;
    if (has_playing_ && has_queued_) clock_.set_deadline(Deadline::Ai, playing_.duration_ns);
}

void AiDevice::set_sink(std::unique_ptr<AudioSink> sink) {
    sink_ = sink ? std::move(sink) : make_default_audio_sink();
}

uint32_t AiDevice::sample_rate() const {
    return static_cast<uint32_t>(ai::kNtscViClockHz / ((regs_[ai::kDacRate / 4] & 0x3FFFu) + 1));
}

void AiDevice::start(Buffer& buffer, uint64_t at_ns) {
    buffer.start_ns = at_ns;
    buffer.duration_ns = buffer.rate == 0 ? 0
                                          : static_cast<uint64_t>(buffer.length / ai::kBytesPerSample) * kNsPerSecond /
                                                buffer.rate;
}

void AiDevice::sync() { sync(clock_.now_ns()); }

void AiDevice::sync(uint64_t now_ns) {
    while (has_playing_ && now_ns >= playing_.start_ns + playing_.duration_ns) {
        const uint64_t end = playing_.start_ns + playing_.duration_ns;
        has_playing_ = has_queued_;
        has_queued_ = false;
        if (!has_playing_) break;
        playing_ = queued_;
        start(playing_, end);
        // The interrupt says the FIFO has room again: the queued buffer took over from the one
        // that ended. A buffer started on an idle AI raises nothing (as mupen64plus has it).
        mi_.raise(mi::Line::Ai);
    }
    // The interrupt comes when the queued buffer takes over: a deadline at the playing one's end.
    clock_.set_deadline(Deadline::Ai,
                        has_playing_ && has_queued_ ? playing_.start_ns + playing_.duration_ns : MachineClock::kNever);
}

uint32_t AiDevice::remaining(uint64_t now_ns) const {
    if (!has_playing_) return 0;
    const uint64_t elapsed = now_ns > playing_.start_ns ? now_ns - playing_.start_ns : 0;
    const uint64_t played = elapsed * playing_.rate / kNsPerSecond * ai::kBytesPerSample;
    return played >= playing_.length ? 0 : static_cast<uint32_t>(playing_.length - played);
}

uint32_t AiDevice::read32(uint32_t offset) {
    // One reading of the clock for both steps, so that AI_LEN never reads 0 at the end of the
    // playing buffer with the queued one about to take over.
    const uint64_t now = clock_.now_ns();
    sync(now);
    switch (offset) {
    case ai::kLen: return remaining(now);
    case ai::kStatus: {
        const bool full = has_playing_ && has_queued_;
        return (full ? ai::kStatusFull | ai::kStatusFullMirror : 0u) | (has_playing_ ? ai::kStatusBusy : 0u);
    }
    default: return offset < ai::kRegisterCount * 4 ? regs_[offset / 4] : 0;
    }
}

void AiDevice::write32(uint32_t offset, uint32_t value) {
    const uint64_t now = clock_.now_ns();
    sync(now);
    if (offset >= ai::kRegisterCount * 4) return;
    switch (offset) {
    case ai::kStatus:
        mi_.clear(mi::Line::Ai);
        return;
    case ai::kLen: {
        const uint32_t length = value & ai::kLenMask;
        regs_[offset / 4] = length;
        if (length == 0 || (has_playing_ && has_queued_)) return;  // nothing, or no room
        const uint32_t dram = regs_[ai::kDramAddr / 4] & ai::kDramAddrMask;
        Buffer buffer{length, sample_rate(), 0, 0};
        if (dram < rdram_.size()) {
            const size_t count = std::min<size_t>(length, rdram_.size() - dram);
            sink_->play(AudioBuffer{std::span<const uint8_t>(rdram_.data() + dram, count), buffer.rate});
        }
        if (!has_playing_) {
            playing_ = buffer;
            has_playing_ = true;
            start(playing_, now);
        } else {
            queued_ = buffer;
            has_queued_ = true;
            clock_.set_deadline(Deadline::Ai, playing_.start_ns + playing_.duration_ns);
        }
        return;
    }
    default: regs_[offset / 4] = value; return;
    }
}

}  // namespace n64_rt
