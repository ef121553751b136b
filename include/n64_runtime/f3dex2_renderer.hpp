#pragma once
// The RSP and the RDP as the CPU reaches them: SP DMEM and IMEM, the SP and DP registers. No task
// runs on them yet (display lists are not rendered, audio lists not mixed): memory and registers
// keep what the program writes.
#include <array>
#include <cstdint>
#include <unordered_map>

#include "n64_runtime/memory_map.hpp"

namespace n64_rt {

class RspDevice {
public:
    void reset();
    uint32_t read32(uint32_t offset) const;
    void write32(uint32_t offset, uint32_t value);

private:
    std::array<uint32_t, sp::kMemSize / 4> memory_{};  // DMEM then IMEM, one word per entry
    std::unordered_map<uint32_t, uint32_t> registers_;
};

}  // namespace n64_rt
