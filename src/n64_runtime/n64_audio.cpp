// The sample sink behind the audio interface: there is no host audio device, samples are counted.
#include "runtime_internal.hpp"

namespace n64_rt {

void audio_submit(uint32_t dram_addr, uint32_t length) {
    (void)dram_addr;
    audio_state().bytes_submitted += length;
}

}  // namespace n64_rt
