#pragma once
// The picture the video interface scans out, converted for the host display. Pure: it reads only
// the RDRAM bytes and the VI values it is given, so any thread may call it with a ViState.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace n64_rt {

struct ViFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB, row by row
};

namespace vi_detail {
// 5-bit channel to 8 bits, replicating the top bits into the bottom so white stays white.
inline uint32_t expand5(uint32_t v) { return (v << 3) | (v >> 2); }
}  // namespace vi_detail

// VI_CTRL bits 0-1: 2 = 16-bit RGBA 5551, 3 = 32-bit RGBA 8888; anything else shows nothing.
// The frame is cut where it would leave the 8 MiB RDRAM; those pixels stay black.
inline ViFrame convert_vi_frame(const std::vector<uint8_t>& rdram, uint32_t vi_ctrl, uint32_t origin, uint32_t width,
                                uint32_t height) {
    using vi_detail::expand5;
    ViFrame frame;
    const uint32_t type = vi_ctrl & 3u;
    if ((type != 2 && type != 3) || width == 0 || height == 0 || width > 4096 || height > 4096) return frame;
    frame.width = width;
    frame.height = height;
    frame.pixels.assign(static_cast<size_t>(width) * height, 0);
    const uint64_t base = origin & 0x00FFFFFFu;
    const uint64_t bytes_per_pixel = type == 2 ? 2 : 4;
    for (uint64_t i = 0; i < frame.pixels.size(); ++i) {
        const uint64_t at = base + i * bytes_per_pixel;
        if (at + bytes_per_pixel > rdram.size()) break;
        const uint8_t* p = rdram.data() + at;
        if (type == 2) {
            const uint32_t c = (static_cast<uint32_t>(p[0]) << 8) | p[1];
            frame.pixels[i] = (expand5((c >> 11) & 31) << 16) | (expand5((c >> 6) & 31) << 8) | expand5((c >> 1) & 31);
        } else {
            frame.pixels[i] = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
        }
    }
    return frame;
}

}  // namespace n64_rt
