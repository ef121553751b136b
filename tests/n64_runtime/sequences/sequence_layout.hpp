#pragma once
// Where the random instruction sequences live and what they may touch; shared by their generator
// and the test that runs them.
#include <cstdint>

namespace n64_rt {
struct CpuContext;
}

namespace seq {

inline constexpr uint32_t kCodeVaddr = 0x80200000;  // every sequence runs from here, one after another
inline constexpr uint32_t kDataVaddr = 0x80100000;  // loads and stores stay inside this window
inline constexpr uint32_t kDataSize = 4096;
inline constexpr uint8_t kBaseReg = 26;    // k0: holds kDataVaddr, never written
inline constexpr uint8_t kLoopReg = 27;    // k1: the one backward branch's counter, only decremented
inline constexpr uint8_t kReturnReg = 31;  // ra: the return address both runs end at
inline constexpr uint32_t kReturnVaddr = 0x80001000;

struct Case {
    const uint32_t* words;
    uint32_t count;
    void (*lifted)(n64_rt::CpuContext&);
};

}  // namespace seq
