#pragma once
// The RSP's architectural state: the scalar unit's registers and PC, the vector unit's registers,
// accumulator, flags and divide latches, and the port through which the core reaches its COP0
// registers. The core works on the 8 KiB of SP memory as the bus sees it: big-endian bytes, DMEM
// at 0 and IMEM at 0x1000. It knows nothing of MMIO; the device that owns it provides the port.
#include <cstdint>

namespace n64_rt::rsp {

inline constexpr uint32_t kDmemSize = 0x1000;
inline constexpr uint32_t kImemOffset = 0x1000;
inline constexpr uint32_t kSpMemSize = 0x2000;
inline constexpr uint32_t kDmemMask = 0xFFF;   // scalar and vector loads and stores wrap at 4 KiB
inline constexpr uint32_t kPcMask = 0xFFC;     // the PC is 12 bits, word-aligned
inline constexpr uint32_t kImemWords = 0x400;

// COP0 registers 0-7 are the SP registers (MEM_ADDR, DRAM_ADDR, RD_LEN, WR_LEN, STATUS, DMA_FULL,
// DMA_BUSY, SEMAPHORE), 8-15 the DP command registers (START, END, CURRENT, STATUS, CLOCK,
// BUFBUSY, PIPEBUSY, TMEM).
inline constexpr unsigned kCop0Registers = 16;

// What the core needs from its device: COP0 reads and writes (which may start a DMA, change IMEM
// or halt the core) and BREAK.
class Cop0Port {
public:
    virtual uint32_t read_cop0(unsigned reg) = 0;
    virtual void write_cop0(unsigned reg, uint32_t value) = 0;
    virtual void on_break() = 0;

protected:
    ~Cop0Port() = default;
};

// Eight 16-bit lanes; lane 0 is element 0, the most significant in memory order. Flags are kept
// as lane masks (0 or 0xFFFF) so that vector code can use them directly.
struct alignas(16) Lanes {
    uint16_t e[8];
};

// The register file has a 33rd scalar entry: the decoder sends writes to $zero there, so no
// instruction needs a test for it and $zero stays 0.
inline constexpr unsigned kZeroSink = 32;

struct ScalarState {
    uint32_t r[33] = {};
};

struct VectorState {
    Lanes v[32] = {};
    Lanes acc_hi = {}, acc_md = {}, acc_lo = {};  // bits 47-32, 31-16 and 15-0 of each lane's accumulator
    Lanes vco_carry = {}, vco_ne = {};            // VCO bits 0-7 and 8-15
    Lanes vcc_lt = {}, vcc_clip = {};             // VCC bits 0-7 (compare) and 8-15 (clip)
    Lanes vce = {};                               // VCE bits 0-7
    uint16_t div_in = 0;   // the high half VRCPH/VRSQH latched
    uint16_t div_out = 0;  // the high half of the last reciprocal
    bool div_dp = false;   // the next VRCPL/VRSQL takes a 32-bit input
};

// Byte `b` (0-15, big-endian) of a vector register.
inline uint8_t reg_byte(const Lanes& v, unsigned b) {
    const uint16_t lane = v.e[(b >> 1) & 7];
    return static_cast<uint8_t>((b & 1) ? lane : lane >> 8);
}
inline void set_reg_byte(Lanes& v, unsigned b, uint8_t value) {
    uint16_t& lane = v.e[(b >> 1) & 7];
    lane = (b & 1) ? static_cast<uint16_t>((lane & 0xFF00u) | value) : static_cast<uint16_t>((lane & 0x00FFu) | (value << 8));
}

// Flag registers as CFC2/CTC2 see them: bit n for element n.
inline uint16_t mask_bits(const Lanes& m) {
    uint16_t bits = 0;
    for (unsigned i = 0; i < 8; ++i) bits |= static_cast<uint16_t>((m.e[i] ? 1u : 0u) << i);
    return bits;
}
inline void set_mask_bits(Lanes& m, unsigned bits) {
    for (unsigned i = 0; i < 8; ++i) m.e[i] = ((bits >> i) & 1u) ? 0xFFFF : 0;
}

}  // namespace n64_rt::rsp
