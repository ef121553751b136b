/*
 * Finds game ROMs by their content rather than their names. The extension only decides whether a
 * file is opened; read_cart_code then brings the header into big-endian order and returns the
 * four-character code, which the scan compares with each game slot.
 */
#include <array>
#include <cstdint>
#include <fstream>
#include <system_error>

#include "launcher_paths.hpp"

namespace launcher {

namespace {

constexpr size_t kHeaderBytes = 64;
constexpr size_t kCartCodeOffset = 0x3B;
constexpr std::array<uint8_t, 4> kBigEndianMagic = {0x80, 0x37, 0x12, 0x40};
constexpr const char* kRomExtensions[] = {".z64", ".n64", ".v64"};

// Compares the extension byte by byte after lower-casing ASCII letters only, on the native
// characters so that no code-page conversion can fail on an odd file name.
bool is_rom_extension(const fs::path& file) {
    const auto ext = file.extension().native();
    for (const char* wanted : kRomExtensions) {
        size_t i = 0;
        for (; i < ext.size() && wanted[i] != '\0'; ++i) {
            auto c = ext[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<decltype(c)>(c - 'A' + 'a');
            if (c != static_cast<decltype(c)>(wanted[i])) break;
        }
        // Both strings must end together: ".z6" and ".z64x" each match up to a point but fail
        // here.
        if (i == ext.size() && wanted[i] == '\0') return true;
    }
    return false;
}

}  // namespace

std::string read_cart_code(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::array<uint8_t, kHeaderBytes> h{};
    in.read(reinterpret_cast<char*>(h.data()), kHeaderBytes);
    if (static_cast<size_t>(in.gcount()) < kHeaderBytes) return {};

    // The first byte tells the byte order. 37 80 40 12 has each byte pair swapped, 40 12 37 80 has
    // each four-byte word reversed; both become 80 37 12 40.
    if (h[0] == 0x37) {
        if (h[1] != 0x80) return {};
        for (size_t i = 0; i < kHeaderBytes; i += 2) std::swap(h[i], h[i + 1]);
    } else if (h[0] == 0x40) {
        if (h[1] != 0x12) return {};
        for (size_t i = 0; i < kHeaderBytes; i += 4) {
            std::swap(h[i], h[i + 3]);
            std::swap(h[i + 1], h[i + 2]);
        }
    }
    // Also turns away files whose first byte matched neither swapped order.
    for (size_t i = 0; i < kBigEndianMagic.size(); ++i) {
        if (h[i] != kBigEndianMagic[i]) return {};
    }
    return std::string(reinterpret_cast<const char*>(h.data()) + kCartCodeOffset, 4);
}

void scan_rom_directory(const fs::path& dir, LauncherPaths& paths) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::directory_entry& entry = *it;
        // Separate from ec, so an entry that cannot be queried is skipped without ending the scan.
        std::error_code type_ec;
        if (!entry.is_regular_file(type_ec) || !is_rom_extension(entry.path())) continue;
        const std::string code = read_cart_code(entry.path());
        for (const GameSlot& slot : kGameSlots) {
            fs::path& rom = paths.rom_path[game_index(slot.number)];
            // A slot already filled is kept. Of two files with the same code the first one listed
            // wins, and directory order is unspecified.
            if (code == slot.cart_code && rom.empty()) rom = entry.path();
        }
    }
}

}  // namespace launcher
