#pragma once
// The VR4300's system control coprocessor (COP0) as programs see it through MFC0/DMFC0 and
// MTC0/DMTC0: its registers with their writable bits, the Status and Cause fields, and the
// exception codes. Lifted code and the interpreter both reach it through the runtime
// (Runtime::read_cop0 / write_cop0), which adds what moves with time: Count, Random, Cause.IP2
// (the RCP's line through MI) and IP7 (Count reaching Compare).
//
// Exceptions (Runtime::take_exception in os_scheduler.cpp) and interrupts are delivered only once
// code exists at the vector: bare-metal programs that never install one run as if COP0 only
// stored values.
#include <array>
#include <cstdint>

namespace n64_rt {

namespace cop0 {

enum Reg : unsigned {
    kIndex = 0,
    kRandom = 1,
    kEntryLo0 = 2,
    kEntryLo1 = 3,
    kContext = 4,
    kPageMask = 5,
    kWired = 6,
    kBadVAddr = 8,
    kCount = 9,
    kEntryHi = 10,
    kCompare = 11,
    kStatus = 12,
    kCause = 13,
    kEpc = 14,
    kPrId = 15,
    kConfig = 16,
    kLlAddr = 17,
    kWatchLo = 18,
    kWatchHi = 19,
    kXContext = 20,
    kTagLo = 28,
    kTagHi = 29,
    kErrorEpc = 30,
};

inline constexpr uint32_t kStatusIe = 1u << 0;
inline constexpr uint32_t kStatusExl = 1u << 1;
inline constexpr uint32_t kStatusErl = 1u << 2;
inline constexpr uint32_t kStatusImMask = 0xFF00u;
inline constexpr uint32_t kStatusKx = 1u << 7;  // 64-bit kernel addressing: TLB misses refill through the XTLB vector
inline constexpr uint32_t kStatusBev = 1u << 22;
inline constexpr uint32_t kStatusCu1 = 1u << 29;

inline constexpr uint32_t kCauseIpMask = 0xFF00u;
inline constexpr uint32_t kCauseSoftware = 0x0300u;  // IP0, IP1: written by the program
inline constexpr uint32_t kCauseIp2 = 1u << 10;      // the RCP, through MI_INTR & MI_INTR_MASK
inline constexpr uint32_t kCauseIp7 = 1u << 15;      // the timer: Count reached Compare
inline constexpr uint32_t kCauseCodeShift = 2;
inline constexpr uint32_t kCauseCodeMask = 0x7Cu;
inline constexpr uint32_t kCauseCeShift = 28;
inline constexpr uint32_t kCauseBd = 1u << 31;

// Status as our boot code leaves it (tools/rom_builder/ipl3.S): both coprocessors usable, the FPU
// in its 32-bit register mode, interrupts off.
inline constexpr uint32_t kBootStatus = 0x30000000u;
// The VR4300's implementation and revision, and its Config at reset (big-endian, 32-bit
// transfers, cached KSEG0).
inline constexpr uint32_t kPrIdValue = 0x00000B22u;
inline constexpr uint32_t kConfigValue = 0x7006E463u;

// The general exception vector (BEV = 0); the TLB refill vector is at offset 0, and at 0x80 for
// 64-bit addressing (the XTLB refill). With BEV set the vectors lie in the PIF ROM, where no
// program code runs: nothing is delivered then.
inline constexpr uint32_t kGeneralVector = 0x80000180u;
inline constexpr uint32_t kRefillVector = 0x80000000u;
inline constexpr uint32_t kXRefillVector = 0x80000080u;

// Context and XContext: the faulting page pair's VPN2 under the page table base the program wrote.
inline constexpr uint64_t kContextBadVpn2 = 0x7FFFF0u;        // bits 22:4, address bits 31:13
inline constexpr uint64_t kXContextBadVpn2 = 0x1FFFFFFF0ull;  // bits 32:4: R (32:31), VPN2 (30:4)

// Where a synchronous exception is raised: the address of the instruction, with bit 0 set when it
// sits in a branch delay slot, where EPC is the branch's address and Cause.BD is set.
constexpr bool site_in_delay_slot(uint32_t site) { return (site & 1u) != 0; }
constexpr uint32_t site_pc(uint32_t site) { return site & ~3u; }
constexpr uint32_t site_epc(uint32_t site) { return site_in_delay_slot(site) ? site_pc(site) - 4 : site_pc(site); }

}  // namespace cop0

// Exception codes of Cause.
enum class Exception : uint8_t {
    Interrupt = 0,
    TlbModified = 1,
    TlbLoad = 2,
    TlbStore = 3,
    AddressLoad = 4,
    AddressStore = 5,
    Syscall = 8,
    Breakpoint = 9,
    CopUnusable = 11,
    Overflow = 12,
    Trap = 13,
    FloatingPoint = 15,
    Watch = 23,
};

// The stored registers. What moves with time (Count, Random, the IP bits of the lines) is the
// runtime's to add when it reads them.
class Cop0 {
public:
    Cop0() { reset(); }

    void reset() {
        regs_.fill(0);
        regs_[cop0::kStatus] = cop0::kBootStatus;
        regs_[cop0::kPrId] = cop0::kPrIdValue;
        regs_[cop0::kConfig] = cop0::kConfigValue;
        regs_[cop0::kCompare] = 0;
        count_offset_ = 0;
    }

    uint64_t reg(unsigned n) const { return regs_[n & 31]; }
    uint32_t status() const { return static_cast<uint32_t>(regs_[cop0::kStatus]); }
    uint32_t cause() const { return static_cast<uint32_t>(regs_[cop0::kCause]); }
    void set_status(uint32_t v) { regs_[cop0::kStatus] = v; }
    void set_cause(uint32_t v) { regs_[cop0::kCause] = v; }
    void set(unsigned n, uint64_t v) { regs_[n & 31] = v; }

    // A program's write of register `n`: only the bits it may change.
    void write(unsigned n, uint64_t value) {
        n &= 31;
        const uint64_t mask = writable(n);
        regs_[n] = (regs_[n] & ~mask) | (value & mask);
    }

    // Count as the program sees it: the machine's tick count plus what its writes moved it by.
    uint32_t count(uint32_t machine_count) const { return machine_count + count_offset_; }
    void write_count(uint32_t machine_count, uint32_t value) { count_offset_ = value - machine_count; }

private:
    static constexpr uint64_t writable(unsigned n) {
        switch (n) {
        case cop0::kIndex: return 0x3F;
        case cop0::kRandom:
        case cop0::kBadVAddr:
        case cop0::kPrId:
        case cop0::kCount: return 0;  // Count goes through write_count
        case cop0::kEntryLo0:
        case cop0::kEntryLo1: return 0x3FFFFFFF;
        case cop0::kContext: return ~uint64_t{0x7FFFFF};
        case cop0::kXContext: return ~uint64_t{0x1FFFFFFFF};
        case cop0::kPageMask: return 0x01FFE000;
        case cop0::kWired: return 0x3F;
        case cop0::kEntryHi: return 0xC00000FFFFFFE0FFull;
        case cop0::kCause: return cop0::kCauseSoftware;
        case cop0::kConfig: return 0x0F00800F;
        case cop0::kStatus:
        case cop0::kLlAddr:
        case cop0::kWatchLo:
        case cop0::kWatchHi:
        case cop0::kTagLo:
        case cop0::kTagHi: return 0xFFFFFFFF;
        default: return ~uint64_t{0};  // EPC, ErrorEPC, Compare and the unused numbers
        }
    }

    std::array<uint64_t, 32> regs_{};
    uint32_t count_offset_ = 0;
};

}  // namespace n64_rt
