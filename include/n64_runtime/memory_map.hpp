#pragma once
// The N64's physical memory map as the runtime models it: one place for every base, size, register
// offset and register bit. Devices and the dispatch in runtime_core.cpp read these names only.
#include <array>
#include <cstdint>

namespace n64_rt {

inline constexpr uint32_t kRdramSize = 0x800000;         // 8 MiB with the expansion pak
inline constexpr uint32_t kRegistersBase = 0x04000000;   // RCP memory and registers, 1 MiB per device
inline constexpr uint32_t kRegistersEnd = 0x05000000;
inline constexpr uint32_t kSramBase = 0x08000000;        // cartridge domain 2: SRAM / FlashRAM
inline constexpr uint32_t kSramSize = 0x20000;
inline constexpr uint32_t kCartBase = 0x10000000;        // cartridge domain 1: ROM byte 0
inline constexpr uint32_t kPifRomBase = 0x1FC00000;
inline constexpr uint32_t kPifRamBase = 0x1FC007C0;
inline constexpr uint32_t kPifRamSize = 64;

// The big-endian word at `p`: four bytes of RDRAM or SP memory as the CPU reads them.
constexpr uint32_t be32_at(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Which device answers in each 1 MiB window of the register space.
enum class Device : uint8_t { None, Rsp, DpCommand, DpSpan, Mi, Vi, Ai, Pi, Ri, Si };

struct DeviceWindow {
    uint32_t base;
    Device device;
};

inline constexpr DeviceWindow kDeviceWindows[] = {
    {0x04000000, Device::Rsp},  // SP DMEM, IMEM and registers
    {0x04100000, Device::DpCommand},
    {0x04200000, Device::DpSpan},
    {0x04300000, Device::Mi},
    {0x04400000, Device::Vi},
    {0x04500000, Device::Ai},
    {0x04600000, Device::Pi},
    {0x04700000, Device::Ri},
    {0x04800000, Device::Si},
};

inline constexpr uint32_t kDeviceWindowShift = 20;

inline constexpr bool windows_aligned() {
    for (const DeviceWindow& w : kDeviceWindows)
        if (w.base < kRegistersBase || w.base >= kRegistersEnd || (w.base & ((1u << kDeviceWindowShift) - 1)) != 0)
            return false;
    return true;
}
static_assert(windows_aligned(), "every device window starts on a 1 MiB boundary of the register space");

// The window table indexed by (phys - kRegistersBase) >> kDeviceWindowShift.
inline constexpr std::array<Device, 16> kDeviceByWindow = [] {
    std::array<Device, 16> table{};
    for (const DeviceWindow& w : kDeviceWindows) table[(w.base - kRegistersBase) >> kDeviceWindowShift] = w.device;
    return table;
}();

// The offset of `phys` inside its device's window: what the register offsets below are.
inline constexpr uint32_t window_offset(uint32_t phys) { return phys & ((1u << kDeviceWindowShift) - 1); }

inline constexpr Device device_at(uint32_t phys) {
    if (phys < kRegistersBase || phys >= kRegistersEnd) return Device::None;
    return kDeviceByWindow[(phys - kRegistersBase) >> kDeviceWindowShift];
}

// Register offsets inside each device window, and their bits.
namespace sp {
inline constexpr uint32_t kDmem = 0x0000, kImem = 0x1000, kMemSize = 0x2000;
inline constexpr uint32_t kMemMirrorEnd = 0x40000;  // DMEM and IMEM repeat every 8 KiB up to here
inline constexpr uint32_t kMemAddr = 0x40000, kDramAddr = 0x40004, kRdLen = 0x40008, kWrLen = 0x4000C,
                          kStatus = 0x40010, kDmaFull = 0x40014, kDmaBusy = 0x40018, kSemaphore = 0x4001C;
inline constexpr uint32_t kRegisterCount = 8;  // MEM_ADDR .. SEMAPHORE, also the RSP's COP0 0-7
inline constexpr uint32_t kPc = 0x80000, kIbist = 0x80004;
inline constexpr uint32_t kMemAddrMask = 0x1FF8;     // bit 12 IMEM, 8-byte aligned
inline constexpr uint32_t kDramAddrMask = 0xFFFFF8;  // 8-byte aligned
// RD_LEN (RDRAM to SP memory) and WR_LEN (SP memory to RDRAM): length - 1 in bits 0-11 (moved in
// 8-byte units), count - 1 in bits 12-19, skip (bytes between lines in RDRAM) in bits 20-31.
inline constexpr uint32_t kLenLengthMask = 0xFFF, kLenCountShift = 12, kLenCountMask = 0xFF, kLenSkipShift = 20;
// SP_STATUS reads.
inline constexpr uint32_t kStatusHalt = 1u << 0, kStatusBroke = 1u << 1, kStatusDmaBusy = 1u << 2,
                          kStatusDmaFull = 1u << 3, kStatusIoFull = 1u << 4, kStatusSstep = 1u << 5,
                          kStatusIntrOnBreak = 1u << 6;
inline constexpr uint32_t status_signal(unsigned n) { return 1u << (7 + n); }  // libultra: 0 yield, 1 yielded, 2 task done
// SP_STATUS writes: clear/set pairs.
inline constexpr uint32_t kClearHalt = 1u << 0, kSetHalt = 1u << 1, kClearBroke = 1u << 2, kClearIntr = 1u << 3,
                          kSetIntr = 1u << 4, kClearSstep = 1u << 5, kSetSstep = 1u << 6,
                          kClearIntrOnBreak = 1u << 7, kSetIntrOnBreak = 1u << 8;
inline constexpr uint32_t clear_signal(unsigned n) { return 1u << (9 + 2 * n); }
inline constexpr uint32_t set_signal(unsigned n) { return 1u << (10 + 2 * n); }
}  // namespace sp

namespace dp {
// The DP command registers by index (offset / 4), as the CPU's window and the RSP's COP0
// registers 8..15 reach them.
enum Register : unsigned { kStart = 0, kEnd = 1, kCurrent = 2, kStatus = 3, kClock = 4, kBufBusy = 5, kPipeBusy = 6,
                           kTmem = 7 };
inline constexpr unsigned kRegisterCount = 8;
inline constexpr uint32_t kAddressMask = 0x00FFFFF8;
// DPC_STATUS reads.
inline constexpr uint32_t kStatusXbus = 1u << 0;
inline constexpr uint32_t kStatusFreeze = 1u << 1;
inline constexpr uint32_t kStatusFlush = 1u << 2;
inline constexpr uint32_t kStatusStartGclk = 1u << 3;
inline constexpr uint32_t kStatusTmemBusy = 1u << 4;
inline constexpr uint32_t kStatusPipeBusy = 1u << 5;
inline constexpr uint32_t kStatusCmdBusy = 1u << 6;
inline constexpr uint32_t kStatusCbufReady = 1u << 7;
inline constexpr uint32_t kStatusDmaBusy = 1u << 8;
inline constexpr uint32_t kStatusEndValid = 1u << 9;
inline constexpr uint32_t kStatusStartValid = 1u << 10;
// DPC_STATUS writes: clear/set pairs, then counter clears.
inline constexpr uint32_t kClearXbus = 1u << 0, kSetXbus = 1u << 1, kClearFreeze = 1u << 2, kSetFreeze = 1u << 3,
                          kClearFlush = 1u << 4, kSetFlush = 1u << 5, kClearTmemCounter = 1u << 6,
                          kClearPipeCounter = 1u << 7, kClearCmdCounter = 1u << 8, kClearClockCounter = 1u << 9;
}  // namespace dp

namespace mi {
inline constexpr uint32_t kMode = 0x00, kVersion = 0x04, kIntr = 0x08, kIntrMask = 0x0C;
// Interrupt lines, the bit numbers of MI_INTR and MI_INTR_MASK.
enum class Line : uint8_t { Sp = 0, Si = 1, Ai = 2, Vi = 3, Pi = 4, Dp = 5 };
inline constexpr unsigned kLineCount = 6;
inline constexpr uint32_t bit(Line line) { return 1u << static_cast<unsigned>(line); }
// MI_INTR_MASK writes: bit 2n clears mask bit n, bit 2n+1 sets it.
inline constexpr uint32_t mask_clear_bit(Line line) { return 1u << (2 * static_cast<unsigned>(line)); }
inline constexpr uint32_t mask_set_bit(Line line) { return 1u << (2 * static_cast<unsigned>(line) + 1); }
// MI_MODE: bits 0-6 init length, 7 init mode, 8 ebus test, 9 RDRAM register mode; writes use
// clear/set pairs for the three modes and bit 11 clears the DP interrupt.
inline constexpr uint32_t kModeClearDpIntr = 1u << 11;
// The RCP revision most consoles report.
inline constexpr uint32_t kVersionValue = 0x02020102;
}  // namespace mi

namespace vi {
inline constexpr uint32_t kCtrl = 0x00, kOrigin = 0x04, kWidth = 0x08, kVIntr = 0x0C, kVCurrent = 0x10,
                          kBurst = 0x14, kVSync = 0x18, kHSync = 0x1C, kLeap = 0x20, kHStart = 0x24,
                          kVStart = 0x28, kVBurst = 0x2C, kXScale = 0x30, kYScale = 0x34;
inline constexpr uint32_t kRegisterCount = 14;
inline constexpr uint32_t kCtrlTypeMask = 0x3;  // 0 blank, 2 RGBA 5551, 3 RGBA 8888
// NTSC: 525 half-lines a field, 60 fields a second.
inline constexpr uint32_t kNtscHalfLines = 525;
inline constexpr uint64_t kFieldsPerSecond = 60;
inline constexpr uint32_t kVIntrReset = 0x3FF;  // past every line: no interrupt until set
}  // namespace vi

namespace ai {
inline constexpr uint32_t kDramAddr = 0x00, kLen = 0x04, kControl = 0x08, kStatus = 0x0C, kDacRate = 0x10,
                          kBitRate = 0x14;
inline constexpr uint32_t kRegisterCount = 6;
inline constexpr uint32_t kDramAddrMask = 0x00FFFFF8;
inline constexpr uint32_t kLenMask = 0x0003FFF8;
inline constexpr uint32_t kStatusFull = 1u << 31;
inline constexpr uint32_t kStatusBusy = 1u << 30;
inline constexpr uint32_t kStatusFullMirror = 1u << 0;
inline constexpr uint64_t kNtscViClockHz = 48681812;
inline constexpr uint32_t kBytesPerSample = 4;  // 16-bit stereo
}  // namespace ai

namespace pi {
inline constexpr uint32_t kDramAddr = 0x00, kCartAddr = 0x04, kRdLen = 0x08, kWrLen = 0x0C, kStatus = 0x10;
inline constexpr uint32_t kDramAddrMask = 0x00FFFFFF;
inline constexpr uint32_t kLenMask = 0x00FFFFFF;
// PI_STATUS reads.
inline constexpr uint32_t kStatusDmaBusy = 1u << 0;
inline constexpr uint32_t kStatusIoBusy = 1u << 1;
inline constexpr uint32_t kStatusError = 1u << 2;
inline constexpr uint32_t kStatusInterrupt = 1u << 3;
// PI_STATUS writes.
inline constexpr uint32_t kStatusReset = 1u << 0;
inline constexpr uint32_t kStatusClearInterrupt = 1u << 1;
}  // namespace pi

namespace si {
inline constexpr uint32_t kDramAddr = 0x00, kPifAddrRd64b = 0x04, kPifAddrWr64b = 0x10, kStatus = 0x18;
inline constexpr uint32_t kDramAddrMask = 0x00FFFFF8;
inline constexpr uint32_t kStatusDmaBusy = 1u << 0;
inline constexpr uint32_t kStatusIoBusy = 1u << 1;
inline constexpr uint32_t kStatusInterrupt = 1u << 12;
}  // namespace si

}  // namespace n64_rt
