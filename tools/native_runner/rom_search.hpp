#pragma once
// The generated runner's ROM search, for the native runner: the cartridge code of a ROM file in
// any of the three byte orders, the ROM extensions, and the folders searched when no ROM is given.
#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace korvix::native {

// The four-character cartridge code at header offset 0x3B, or empty for a file that is no ROM.
inline std::string read_n64_cart_code(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::array<unsigned char, 64> header{};
    in.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
    if (in.gcount() < static_cast<std::streamsize>(header.size())) return {};
    const std::array<unsigned char, 4> magic = {header[0], header[1], header[2], header[3]};
    if (magic == std::array<unsigned char, 4>{0x37, 0x80, 0x40, 0x12}) {
        for (size_t i = 0; i + 1 < header.size(); i += 2) std::swap(header[i], header[i + 1]);
    } else if (magic == std::array<unsigned char, 4>{0x40, 0x12, 0x37, 0x80}) {
        for (size_t i = 0; i + 3 < header.size(); i += 4) {
            std::swap(header[i], header[i + 3]);
            std::swap(header[i + 1], header[i + 2]);
        }
    } else if (magic != std::array<unsigned char, 4>{0x80, 0x37, 0x12, 0x40}) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(header.data() + 0x3B), 4);
}

// The runner knows its cartridge code in name form (korvix_cli's file names): every byte other
// than an ASCII letter or digit is '_', so a homebrew code of four NUL bytes is "____".
inline std::string cart_code_name_form(std::string code) {
    for (char& c : code)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) c = '_';
    return code;
}

inline bool is_n64_rom_ext(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".z64" || ext == ".n64" || ext == ".v64";
}

// The first ROM file of cartridge `cart_code` (name form) in the executable's folder, the current folder,
// then N64_ROMs three, one and zero levels above the executable's folder. File-system errors
// count as absence: the search never throws.
inline std::filesystem::path find_rom_auto(const std::filesystem::path& exe_dir, std::string_view cart_code) {
    std::error_code ec;
    const std::vector<std::filesystem::path> dirs = {
        exe_dir,
        std::filesystem::current_path(ec),
        exe_dir / ".." / ".." / ".." / "N64_ROMs",
        exe_dir / ".." / "N64_ROMs",
        exe_dir / "N64_ROMs",
    };
    for (const auto& dir : dirs) {
        std::error_code dir_ec;
        if (dir.empty() || !std::filesystem::is_directory(dir, dir_ec)) continue;
        std::filesystem::directory_iterator it(dir, dir_ec);
        for (const std::filesystem::directory_iterator end; !dir_ec && it != end; it.increment(dir_ec)) {
            std::error_code entry_ec;
            if (!it->is_regular_file(entry_ec) || !is_n64_rom_ext(it->path())) continue;
            if (cart_code_name_form(read_n64_cart_code(it->path())) != cart_code) continue;
            std::filesystem::path found = std::filesystem::weakly_canonical(it->path(), entry_ec);
            return entry_ec ? it->path() : found;
        }
    }
    return {};
}

}  // namespace korvix::native
