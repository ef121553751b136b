#pragma once
// The game window's decisions, apart from any window system: what "korvix.ini" asks for, the size
// of the window, where the picture goes inside it, the hot keys, and the scaling of the VI picture
// into the window. The Win32 window (win32_display.cpp) only carries these out.
//
//   resolution      "auto": the VI picture's size times res_scale; "WxH": that client size
//   res_scale       1 to 3; F5 cycles it (the window resizes when the resolution is "auto")
//   fullscreen      a borderless window over the whole screen; Alt+Enter toggles it
//   texture_filter  "nearest" scales by repeating pixels; "n64_3point" and "auto" blend them
//                   (bilinear); F6 cycles the three values
//   aspect_mode     "widescreen" (unstretched): the picture keeps the shape of the VI's size;
//                   "4:3": it is shown at 4:3, as a television shows it; either way it is centred
//                   with black bars and never stretched out of shape; F7 switches
//   Esc             ends the program, as the close box does
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvix/game_settings.hpp"
#include "n64_runtime/vi_framebuffer.hpp"

namespace n64_rt {

struct PixelSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

struct PixelRect {
    uint32_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PixelRect&) const = default;
};

enum class ScaleFilter : uint8_t { Nearest, Smooth };
enum class AspectMode : uint8_t { ViSize, FourThree };

inline constexpr int32_t kMinScale = 1;
inline constexpr int32_t kMaxScale = 3;
// Below this the window would be too small to use; above it no display exists.
inline constexpr uint32_t kMinClientSide = 64;
inline constexpr uint32_t kMaxClientSide = 8192;

// "1920x1080" to its size; {0, 0} for "auto" and anything that is not two sizes in range.
inline PixelSize parse_resolution(std::string_view text) {
    const size_t x = text.find('x');
    if (x == std::string_view::npos) return {};
    uint32_t w = 0, h = 0;
    const char* end_w = text.data() + x;
    const char* end_h = text.data() + text.size();
    const auto rw = std::from_chars(text.data(), end_w, w);
    const auto rh = std::from_chars(end_w + 1, end_h, h);
    if (rw.ec != std::errc{} || rw.ptr != end_w || rh.ec != std::errc{} || rh.ptr != end_h) return {};
    if (w < kMinClientSide || h < kMinClientSide || w > kMaxClientSide || h > kMaxClientSide) return {};
    return {w, h};
}

// The display options the window works from, read from the settings record.
struct DisplayConfig {
    PixelSize resolution;  // {0, 0}: auto
    int32_t scale = 3;
    ScaleFilter filter = ScaleFilter::Smooth;
    AspectMode aspect = AspectMode::ViSize;
    bool fullscreen = true;
    std::string texture_filter = "n64_3point";  // kept so that F6 cycles the stored values
};

inline ScaleFilter filter_for(std::string_view texture_filter) {
    return texture_filter == "nearest" ? ScaleFilter::Nearest : ScaleFilter::Smooth;
}

inline DisplayConfig display_config(const korvix::GameSettings& settings) {
    DisplayConfig c;
    c.resolution = parse_resolution(settings.resolution);
    c.scale = std::clamp(settings.res_scale, kMinScale, kMaxScale);
    c.texture_filter = settings.texture_filter;
    c.filter = filter_for(settings.texture_filter);
    c.aspect = settings.aspect_mode == "4:3" ? AspectMode::FourThree : AspectMode::ViSize;
    c.fullscreen = settings.fullscreen;
    return c;
}

enum class HotKey : uint8_t { None, Scale, Filter, Aspect, Fullscreen, Quit };

// Windows virtual-key codes; plain numbers so that the table is portable and tested.
struct HotKeyBinding {
    uint32_t key;
    bool alt;  // pressed with Alt (a system key)
    HotKey action;
};
inline constexpr std::array<HotKeyBinding, 5> kHotKeys = {{
    {0x74, false, HotKey::Scale},       // F5
    {0x75, false, HotKey::Filter},      // F6
    {0x76, false, HotKey::Aspect},      // F7
    {0x1B, false, HotKey::Quit},        // Esc
    {0x0D, true, HotKey::Fullscreen},   // Alt+Enter
}};

inline HotKey hot_key(uint32_t key, bool alt) {
    for (const HotKeyBinding& b : kHotKeys) {
        if (b.key == key && b.alt == alt) return b.action;
    }
    return HotKey::None;
}

// Applies a hot key to the options; true when it changed them.
inline bool apply_hot_key(HotKey key, DisplayConfig& c) {
    switch (key) {
    case HotKey::Scale: c.scale = c.scale >= kMaxScale ? kMinScale : c.scale + 1; return true;
    case HotKey::Filter: {
        const auto& choices = korvix::kFilterChoices;
        size_t at = 0;
        while (at < choices.size() && c.texture_filter != choices[at].stored) ++at;
        c.texture_filter = choices[at >= choices.size() ? 0 : (at + 1) % choices.size()].stored;
        c.filter = filter_for(c.texture_filter);
        return true;
    }
    case HotKey::Aspect:
        c.aspect = c.aspect == AspectMode::ViSize ? AspectMode::FourThree : AspectMode::ViSize;
        return true;
    case HotKey::Fullscreen: c.fullscreen = !c.fullscreen; return true;
    default: return false;
    }
}

// The shape the picture is shown at.
inline PixelSize picture_aspect(PixelSize vi, AspectMode aspect) {
    if (aspect == AspectMode::FourThree) return {4, 3};
    return vi.width && vi.height ? vi : PixelSize{4, 3};
}

// The largest size of `shape` (an aspect) that fits in `area`.
inline PixelSize fit(PixelSize shape, PixelSize area) {
    if (!shape.width || !shape.height || !area.width || !area.height) return {};
    const uint64_t by_width = static_cast<uint64_t>(area.width) * shape.height / shape.width;
    if (by_width <= area.height) return {area.width, static_cast<uint32_t>(std::max<uint64_t>(by_width, 1))};
    const uint64_t by_height = static_cast<uint64_t>(area.height) * shape.width / shape.height;
    return {static_cast<uint32_t>(std::max<uint64_t>(by_height, 1)), area.height};
}

// The client size of a window (not full screen) for a picture of size `vi`. `screen` is the
// usable screen area: an "auto" size that would not fit is shrunk to fit, keeping its shape.
inline PixelSize window_client_size(const DisplayConfig& c, PixelSize vi, PixelSize screen) {
    PixelSize size = c.resolution;
    if (!size.width) {
        const PixelSize shape = picture_aspect(vi, c.aspect);
        const PixelSize base = vi.width && vi.height ? PixelSize{vi.width, vi.width * shape.height / shape.width}
                                                     : PixelSize{320, 240};
        size = {base.width * static_cast<uint32_t>(c.scale), std::max(base.height, 1u) * static_cast<uint32_t>(c.scale)};
        if (screen.width && screen.height && (size.width > screen.width || size.height > screen.height)) {
            size = fit(size, screen);
        }
    }
    size.width = std::clamp(size.width, kMinClientSide, kMaxClientSide);
    size.height = std::clamp(size.height, kMinClientSide, kMaxClientSide);
    return size;
}

// Where the picture goes in a client area: centred, as large as its shape allows.
inline PixelRect picture_rect(PixelSize client, PixelSize vi, AspectMode aspect) {
    const PixelSize size = fit(picture_aspect(vi, aspect), client);
    return {(client.width - size.width) / 2, (client.height - size.height) / 2, size.width, size.height};
}

// A client area's pixels (0x00RRGGBB, top row first), black outside the picture.
struct ClientImage {
    PixelSize size;
    std::vector<uint32_t> pixels;
    std::vector<uint32_t> scratch;  // kept between pictures, as the pixels are: no allocation a field
};

namespace layout_detail {
// Source position of each destination column or row in 16.16 fixed point, pixel centres aligned.
inline std::vector<int64_t> sample_positions(uint32_t dst, uint32_t src) {
    std::vector<int64_t> at(dst);
    for (uint32_t i = 0; i < dst; ++i) {
        at[i] = ((2 * static_cast<int64_t>(i) + 1) * src * 65536) / (2 * static_cast<int64_t>(dst)) - 32768;
    }
    return at;
}
inline uint32_t lerp_pixel(uint32_t a, uint32_t b, uint32_t t) {  // t in 0..256
    // Red and blue together, green apart: in 32 bits each product still has room (red times 256
    // ends at bit 31, blue times 256 below bit 16), and the loops vectorise.
    const uint32_t rb = ((a & 0xFF00FFu) * (256 - t) + (b & 0xFF00FFu) * t) >> 8;
    const uint32_t g = ((a & 0xFF00u) * (256 - t) + (b & 0xFF00u) * t) >> 8;
    return (rb & 0xFF00FFu) | (g & 0xFF00u);
}
// One destination column or row of a bilinear scale: the two source indices and the weight.
struct Tap {
    uint32_t first, second, weight;
};
inline std::vector<Tap> taps(uint32_t dst, uint32_t src) {
    std::vector<Tap> out(dst);
    const std::vector<int64_t> at = sample_positions(dst, src);
    for (uint32_t i = 0; i < dst; ++i) {
        const int64_t whole = at[i] >> 16;
        const auto clamp_index = [&](int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, src - 1)); };
        out[i] = {clamp_index(whole), clamp_index(whole + 1), static_cast<uint32_t>((at[i] & 0xFFFF) >> 8)};
    }
    return out;
}
}  // namespace layout_detail

// Scales `frame` into `rect` of a client area of `client`. Nearest repeats source pixels; Smooth
// blends the four nearest (bilinear), so edges between colours get colours of their own.
inline void compose_into(ClientImage& image, const ViFrame& frame, PixelSize client, PixelRect rect,
                         ScaleFilter filter) {
    image.size = client;
    image.pixels.assign(static_cast<size_t>(client.width) * client.height, 0);
    if (frame.pixels.empty() || !rect.width || !rect.height || rect.x + rect.width > client.width ||
        rect.y + rect.height > client.height) {
        return;
    }
    const uint32_t sw = frame.width, sh = frame.height;
    if (filter == ScaleFilter::Nearest) {
        std::vector<uint32_t> columns(rect.width);
        for (uint32_t i = 0; i < rect.width; ++i) columns[i] = static_cast<uint32_t>(uint64_t{i} * sw / rect.width);
        for (uint32_t j = 0; j < rect.height; ++j) {
            const uint32_t sy = static_cast<uint32_t>(uint64_t{j} * sh / rect.height);
            const uint32_t* row = frame.pixels.data() + static_cast<size_t>(sy) * sw;
            uint32_t* out = image.pixels.data() + static_cast<size_t>(rect.y + j) * client.width + rect.x;
            for (uint32_t i = 0; i < rect.width; ++i) out[i] = row[columns[i]];
        }
        return;
    }
    // Separable: each source row is scaled across once, then output rows blend two of those.
    const std::vector<layout_detail::Tap> xs = layout_detail::taps(rect.width, sw);
    const std::vector<layout_detail::Tap> ys = layout_detail::taps(rect.height, sh);
    std::vector<uint32_t>& across = image.scratch;
    across.resize(static_cast<size_t>(sh) * rect.width);
    for (uint32_t y = 0; y < sh; ++y) {
        const uint32_t* row = frame.pixels.data() + static_cast<size_t>(y) * sw;
        uint32_t* out = across.data() + static_cast<size_t>(y) * rect.width;
        for (uint32_t i = 0; i < rect.width; ++i) {
            out[i] = layout_detail::lerp_pixel(row[xs[i].first], row[xs[i].second], xs[i].weight);
        }
    }
    for (uint32_t j = 0; j < rect.height; ++j) {
        const uint32_t* top = across.data() + static_cast<size_t>(ys[j].first) * rect.width;
        const uint32_t* bottom = across.data() + static_cast<size_t>(ys[j].second) * rect.width;
        uint32_t* out = image.pixels.data() + static_cast<size_t>(rect.y + j) * client.width + rect.x;
        const uint32_t t = ys[j].weight;
        for (uint32_t i = 0; i < rect.width; ++i) out[i] = layout_detail::lerp_pixel(top[i], bottom[i], t);
    }
}

inline ClientImage compose_client_image(const ViFrame& frame, PixelSize client, PixelRect rect, ScaleFilter filter) {
    ClientImage image;
    compose_into(image, frame, client, rect, filter);
    return image;
}

}  // namespace n64_rt
