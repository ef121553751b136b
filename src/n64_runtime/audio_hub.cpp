// Audio interface registers. DMA to the DAC completes at once, so games never wait on the FIFO.
#include "runtime_internal.hpp"

namespace n64_rt {

AudioState& audio_state() {
    static AudioState state;
    return state;
}

bool audio_mmio_write(uint32_t phys, uint32_t value) {
    if (phys != kAiLen) return false;
    // AI_LEN starts the transfer from the address latched in AI_DRAM_ADDR.
    const uint32_t dram = global_runtime().on_mmio_read32(kAiDramAddr);
    audio_submit(dram & 0x00FFFFF8u, value & 0x0003FFF8u);
    return true;
}

bool audio_mmio_read(uint32_t phys, uint32_t& value) {
    if (phys == kAiLen || phys == kAiStatus) {
        value = 0;
        return true;
    }
    return false;
}

}  // namespace n64_rt
