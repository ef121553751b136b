// Writes a PNG of the given size with the toolkit's writer, for png_writer_test.py to decode:
//   png_probe <out.png> <width> <height>
// Pixel (x, y) is ((x * 7 + y) & 0xFF) << 16 | ((x ^ (y * 3)) & 0xFF) << 8 | ((x * y) & 0xFF).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "n64_runtime/png_writer.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: png_probe <out.png> <width> <height>\n", stderr);
        return 2;
    }
    const uint32_t width = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const uint32_t height = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    std::vector<uint32_t> pixels;
    pixels.reserve(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            pixels.push_back((((x * 7 + y) & 0xFFu) << 16) | (((x ^ (y * 3)) & 0xFFu) << 8) | ((x * y) & 0xFFu));
        }
    }
    return n64_rt::write_png_file(argv[1], width, height, pixels) ? 0 : 1;
}
