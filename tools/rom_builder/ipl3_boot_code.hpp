#pragma once
// The words of ipl3.S, assembled (a test assembles the source and compares). Placed at ROM offset
// 0x40 by the builder, which also fills the parameter words at the end of the area.
#include <cstdint>

namespace korvix::tools {

inline constexpr uint32_t kIpl3Offset = 0x40;
inline constexpr uint32_t kIpl3CopyLengthOffset = 0xFF4;   // bytes the boot code copies from 0x1000
inline constexpr uint32_t kIpl3EntryAdjustOffset = 0xFF8;  // subtracted from the header's entry point
inline constexpr uint32_t kIpl3CopyLimit = 0x100000;

inline constexpr uint32_t kIpl3BootCode[] = {
    0x3C083000u, 0x40886000u, 0x40806800u, 0x4080E000u, 0x4080E800u, 0x3C088000u, 0x35094000u, 0xBD080000u,
    0x25080020u, 0x1509FFFDu, 0x00000000u, 0x3C088000u, 0x35092000u, 0xBD090000u, 0x25080010u, 0x1509FFFDu,
    0x00000000u, 0x3C10B000u, 0x8E080008u, 0x8E090FF8u, 0x8E110FF4u, 0x01099023u, 0x3C13A460u, 0x8E680010u,
    0x31080003u, 0x1500FFFDu, 0x00000000u, 0x12200010u, 0x00000000u, 0x3C081FFFu, 0x3508FFFFu, 0x02484024u,
    0xAE680000u, 0x3C081000u, 0x35081000u, 0xAE680004u, 0x2628FFFFu, 0xAE68000Cu, 0x8E680010u, 0x31080003u,
    0x1500FFFDu, 0x00000000u, 0x34080002u, 0xAE680010u, 0x3C08A000u, 0x34090001u, 0xAD090300u, 0xAD000304u,
    0x3C09B000u, 0xAD090308u, 0xAD00030Cu, 0x3C090080u, 0xAD090318u, 0x3C08A440u, 0x3409020Du, 0xAD090018u,
    0x34090002u, 0xAD09000Cu, 0x3C1D8080u, 0x27BDFFF0u, 0x0240F809u, 0x00000000u, 0x1000FFFFu, 0x00000000u,
};

}  // namespace korvix::tools
