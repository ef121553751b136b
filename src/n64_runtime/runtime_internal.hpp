#pragma once
// Pieces shared between the runtime's modules and nothing else.
#include <cstdint>
#include <memory>
#include <vector>

#include "n64_runtime/runtime_core.hpp"

namespace n64_rt {

// Hardware register addresses (physical) that the runtime gives a meaning to.
inline constexpr uint32_t kViCtrl = 0x04400000;
inline constexpr uint32_t kViOrigin = 0x04400004;
inline constexpr uint32_t kViWidth = 0x04400008;
inline constexpr uint32_t kViYScale = 0x04400034;
inline constexpr uint32_t kAiDramAddr = 0x04500000;
inline constexpr uint32_t kAiLen = 0x04500004;
inline constexpr uint32_t kAiStatus = 0x0450000C;
inline constexpr uint32_t kPiDramAddr = 0x04600000;
inline constexpr uint32_t kPiCartAddr = 0x04600004;
inline constexpr uint32_t kPiRdLen = 0x04600008;
inline constexpr uint32_t kPiWrLen = 0x0460000C;
inline constexpr uint32_t kPiStatus = 0x04600010;
// PI_STATUS: reads report the interrupt bit once a DMA is done; writing bit 1 clears it.
inline constexpr uint32_t kPiStatusInterrupt = 0x8;
inline constexpr uint32_t kPiStatusClearInterrupt = 0x2;

// The host window, or a stand-in that shows nothing when there is no window system.
class Display {
public:
    virtual ~Display() = default;
    // Handles pending host events; returns false once the user asked to end the program.
    virtual bool pump(Runtime& runtime) = 0;
};

std::unique_ptr<Display> make_display();

// Audio interface: samples handed to AI DMA are accepted and dropped (no host audio device).
struct AudioState {
    uint64_t bytes_submitted = 0;
};
AudioState& audio_state();
// Returns true when the write was an AI register the audio side handled.
bool audio_mmio_write(uint32_t phys, uint32_t value);
// AI reads: the FIFO drains at once, so the length and busy bits read 0.
bool audio_mmio_read(uint32_t phys, uint32_t& value);
void audio_submit(uint32_t dram_addr, uint32_t length);

// The field clock of one program run: on a thread of its own it waits for each field the capture
// plan names, writes its picture, and stops the program at the plan's last field. It records
// into a log of its own, which the program thread moves into the trace once the run is over.
class FieldClock {
public:
    FieldClock(Runtime& runtime, CapturePlan plan, std::chrono::steady_clock::time_point boot);
    ~FieldClock();  // joins
    // Ends the clock (fields not reached are not captured) and returns its log.
    std::vector<std::string> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Arms a wall-clock limit for one program run on its own thread.
class Watchdog {
public:
    Watchdog(Runtime& runtime, std::chrono::milliseconds limit);
    ~Watchdog();  // disarms and joins
    bool fired() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace n64_rt
