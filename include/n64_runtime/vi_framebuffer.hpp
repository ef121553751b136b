#pragma once
// The picture the video interface scans out, converted for the host display.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace n64_rt {

struct ViFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB, row by row
};

// VI_CTRL bits 0-1: 2 = 16-bit RGBA 5551, 3 = 32-bit RGBA 8888; anything else shows nothing.
// The frame is cut where it would leave the 8 MiB RDRAM; those pixels stay black.
ViFrame convert_vi_frame(const std::vector<uint8_t>& rdram, uint32_t vi_ctrl, uint32_t origin, uint32_t width,
                         uint32_t height);

// The VI registers the shown picture depends on.
struct ViScanout {
    uint32_t ctrl = 0;
    uint32_t origin = 0;
    uint32_t width = 0;
};

// The picture the window shows and frame capture writes: WIDTH pixels per line (its low 12 bits)
// and lines for a 4:3 picture.
inline ViFrame shown_frame(const std::vector<uint8_t>& rdram, const ViScanout& vi) {
    const uint32_t width = vi.width & 0xFFFu;
    return convert_vi_frame(rdram, vi.ctrl, vi.origin, width, width * 3 / 4);
}

}  // namespace n64_rt
