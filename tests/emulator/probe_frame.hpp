#pragma once
// Reads a frame the probe video plugin wrote (binary PPM, 8 bits a channel) as the runtime's
// ViFrame, so both pictures compare pixel for pixel. An unreadable or short file gives an empty frame.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "n64_runtime/vi_framebuffer.hpp"

namespace korvix::testing {

inline n64_rt::ViFrame read_probe_frame(const std::filesystem::path& path) {
    n64_rt::ViFrame frame;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    unsigned max = 0;
    if (!(in >> magic >> frame.width >> frame.height >> max) || magic != "P6" || max != 255) return {};
    in.get();
    frame.pixels.resize(static_cast<size_t>(frame.width) * frame.height);
    for (uint32_t& pixel : frame.pixels) {
        unsigned char rgb[3] = {};
        in.read(reinterpret_cast<char*>(rgb), 3);
        pixel = (uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2];
    }
    return in ? frame : n64_rt::ViFrame{};
}

}  // namespace korvix::testing
