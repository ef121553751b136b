// The RSP and RDP as the CPU sees them. No task runs yet: SP memory and the registers keep what the
// program writes; a renderer for display lists starts from here.
#include "n64_runtime/f3dex2_renderer.hpp"

namespace n64_rt {

void RspDevice::reset() {
    memory_.fill(0);
    registers_.clear();
}

uint32_t RspDevice::read32(uint32_t offset) const {
    if (offset < sp::kMemSize) return memory_[offset / 4];
    auto it = registers_.find(offset & ~3u);
    return it == registers_.end() ? 0 : it->second;
}

void RspDevice::write32(uint32_t offset, uint32_t value) {
    if (offset < sp::kMemSize) {
        memory_[offset / 4] = value;
        return;
    }
    registers_[offset & ~3u] = value;
}

}  // namespace n64_rt
