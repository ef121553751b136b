#pragma once
// The host frames of lifted code that a guest's exception return can go back to. Every call from
// lifted or interpreted code into a function (call_vaddr) pushes where the caller goes on (its
// return address) and the guest stack pointer at the call; delivering an exception pushes the
// interrupted instruction's continuation the same way. ERET restores a context (EPC and $sp); the
// newest frame holding exactly that pair is where the host goes back to: every frame above it
// returns (the stop flag is set, `unwinding`), and its owner clears the flag and goes on.
#include <array>
#include <cstdint>

namespace n64_rt {

struct HostFrame {
    uint32_t continuation = 0;
    uint32_t sp = 0;
};

class HostFrames {
public:
    // Deeper calls still count, but are not recorded (and so cannot be returned to).
    static constexpr uint32_t kCapacity = 4096;
    static constexpr uint32_t kNone = ~0u;

    [[gnu::always_inline]] uint32_t push(uint32_t continuation, uint32_t sp) {
        const uint32_t at = depth_++;
        if (at < kCapacity) frames_[at] = {continuation, sp};
        return at;
    }
    [[gnu::always_inline]] void pop(uint32_t at) { depth_ = at; }

    // The newest recorded frame with this continuation and stack pointer, or kNone.
    uint32_t find(uint32_t continuation, uint32_t sp) const {
        for (uint32_t i = depth_ < kCapacity ? depth_ : kCapacity; i-- > 0;)
            if (frames_[i].continuation == continuation && frames_[i].sp == sp) return i;
        return kNone;
    }

    uint32_t depth() const { return depth_; }
    void reset() {
        depth_ = 0;
        target_ = kNone;
    }

    // The frame an exception return unwinds to (kNone: no unwinding).
    uint32_t target() const { return target_; }
    void set_target(uint32_t at) { target_ = at; }

private:
    uint32_t depth_ = 0;
    uint32_t target_ = kNone;
    std::array<HostFrame, kCapacity> frames_{};
};

}  // namespace n64_rt
