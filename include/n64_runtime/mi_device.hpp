#pragma once
// The MIPS interface: the RCP's interrupt lines as MI_INTR shows them, the mask, the mode and the
// version. Devices raise and clear their own line; nothing here interrupts the CPU (see
// runtime_core.hpp), programs see the lines by reading MI_INTR.
#include <cstdint>

#include "n64_runtime/memory_map.hpp"

namespace n64_rt {

class MiDevice {
public:
    void reset() {
        mode_ = 0;
        intr_ = 0;
        mask_ = 0;
    }

    void raise(mi::Line line) { intr_ |= mi::bit(line); }
    void clear(mi::Line line) { intr_ &= ~mi::bit(line); }
    uint32_t intr() const { return intr_; }
    uint32_t mask() const { return mask_; }
    // True when a raised line is also unmasked: what the CPU's interrupt pin would see.
    bool pending() const { return (intr_ & mask_) != 0; }

    uint32_t read32(uint32_t offset) const {
        switch (offset) {
        case mi::kMode: return mode_;
        case mi::kVersion: return mi::kVersionValue;
        case mi::kIntr: return intr_;
        case mi::kIntrMask: return mask_;
        default: return 0;
        }
    }

    void write32(uint32_t offset, uint32_t value) {
        switch (offset) {
        case mi::kMode:
            // Init length and the three mode bits as clear/set pairs (7/8 init, 9/10 ebus, 12/13 RDRAM).
            mode_ = (mode_ & ~0x7Fu) | (value & 0x7Fu);
            apply_pair(value, 7, 8, 7);
            apply_pair(value, 9, 10, 8);
            apply_pair(value, 12, 13, 9);
            if (value & mi::kModeClearDpIntr) clear(mi::Line::Dp);
            break;
        case mi::kIntrMask:
            for (unsigned n = 0; n < mi::kLineCount; ++n) {
                const auto line = static_cast<mi::Line>(n);
                if (value & mi::mask_clear_bit(line)) mask_ &= ~mi::bit(line);
                if (value & mi::mask_set_bit(line)) mask_ |= mi::bit(line);
            }
            break;
        default: break;  // MI_INTR and MI_VERSION are read-only
        }
    }

private:
    void apply_pair(uint32_t value, unsigned clear_bit, unsigned set_bit, unsigned mode_bit) {
        if (value & (1u << clear_bit)) mode_ &= ~(1u << mode_bit);
        if (value & (1u << set_bit)) mode_ |= 1u << mode_bit;
    }

    uint32_t mode_ = 0;
    uint32_t intr_ = 0;
    uint32_t mask_ = 0;
};

}  // namespace n64_rt
