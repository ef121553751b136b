#pragma once
// Test ROM builder: writes cartridge images from code bytes and header fields. The IPL3 area holds
// boot code of our own (ipl3.S) or, on request, filler; either way its last word is solved so that
// the area's checksum selects the chosen CIC variant.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ipl3_boot_code.hpp"
#include "korvix/crc32.hpp"
#include "n64_analyzer/rom_loader.hpp"

namespace korvix::tools {

// The checksum each CIC variant is identified by (the loader's own table).
inline uint32_t cic_checksum(CicVariant cic) {
    for (const CicRow& row : kCicTable)
        if (row.cic == cic) return row.checksum;
    return 0x12345678u;  // matches no variant
}

// What fills the IPL3 area: boot code that loads and starts the program on an emulator or console,
// or deterministic filler that only carries the checksum (for tests of unknown boot code).
enum class BootCode { Ipl3, Filler };

// The amount the chosen variant subtracts from the header's entry point (the loader's table).
inline uint32_t cic_entry_adjust(uint32_t checksum) {
    for (const CicRow& row : kCicTable)
        if (row.checksum == checksum) return row.entry_adjust;
    return 0;
}

struct RomSpec {
    std::string title = "TESSARO TEST";
    std::string cart_code = "NTSE";  // 4 bytes at 0x3B
    uint8_t version = 0;
    uint32_t entry_point = 0x80000400;  // the header word at 0x08 (before any CIC adjustment)
    CicVariant cic = CicVariant::Cic6102;
    std::optional<uint32_t> ipl3_checksum;  // overrides `cic` when set
    RomByteOrder byte_order = RomByteOrder::BigEndian;
    std::vector<uint8_t> code;  // placed at ROM offset 0x1000
    size_t min_size = 0;        // pad the image with zeros up to this size
    BootCode boot_code = BootCode::Ipl3;
};

inline std::vector<uint8_t> words_to_bytes(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> out;
    out.reserve(words.size() * 4);
    for (uint32_t w : words) {
        out.push_back(static_cast<uint8_t>(w >> 24));
        out.push_back(static_cast<uint8_t>(w >> 16));
        out.push_back(static_cast<uint8_t>(w >> 8));
        out.push_back(static_cast<uint8_t>(w));
    }
    return out;
}

inline void put_u32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    bytes[offset] = static_cast<uint8_t>(value >> 24);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 16);
    bytes[offset + 2] = static_cast<uint8_t>(value >> 8);
    bytes[offset + 3] = static_cast<uint8_t>(value);
}

// Chooses the last word of the IPL3 area (0xFFC..0xFFF) so that the CRC-32 of 0x40..0xFFF is
// `target`. CRC-32 is affine in those 32 bits, so this is a 32x32 linear system over GF(2).
inline void force_ipl3_checksum(std::vector<uint8_t>& bytes, uint32_t target) {
    constexpr size_t kFrom = 0x40, kLast = 0xFFC, kSize = 0x1000 - 0x40;
    auto crc_with = [&](uint32_t last) {
        put_u32(bytes, kLast, last);
        return crc32(bytes.data() + kFrom, kSize);
    };
    const uint32_t base = crc_with(0);
    uint32_t column[32];
    for (int bit = 0; bit < 32; ++bit) column[bit] = crc_with(1u << bit) ^ base;
    // Solve sum(x_bit * column[bit]) = target ^ base by elimination on an augmented basis.
    uint32_t basis_value[32] = {};
    uint32_t basis_combo[32] = {};
    bool used[32] = {};
    for (int bit = 0; bit < 32; ++bit) {
        uint32_t v = column[bit], combo = 1u << bit;
        for (int p = 31; p >= 0; --p) {
            if (!((v >> p) & 1u)) continue;
            if (!used[p]) { used[p] = true; basis_value[p] = v; basis_combo[p] = combo; break; }
            v ^= basis_value[p];
            combo ^= basis_combo[p];
        }
    }
    uint32_t want = target ^ base, solution = 0;
    for (int p = 31; p >= 0; --p) {
        if (!((want >> p) & 1u)) continue;
        if (!used[p]) throw std::runtime_error("IPL3 checksum cannot be forced");
        want ^= basis_value[p];
        solution ^= basis_combo[p];
    }
    if (crc_with(solution) != target) throw std::runtime_error("IPL3 checksum forcing failed");
}

// The image in big-endian order, then stored in the requested byte order.
inline std::vector<uint8_t> build_rom(const RomSpec& spec) {
    std::vector<uint8_t> rom(std::max<size_t>(0x1000 + spec.code.size(), std::max<size_t>(spec.min_size, 0x1000)), 0);
    put_u32(rom, 0x00, 0x80371240u);
    put_u32(rom, 0x04, 0x0000000Fu);
    put_u32(rom, 0x08, spec.entry_point);
    put_u32(rom, 0x0C, 0x0000144Cu);
    std::string title = spec.title;
    title.resize(20, ' ');
    std::memcpy(rom.data() + 0x20, title.data(), 20);
    std::string code = spec.cart_code;
    code.resize(4, '\0');
    std::memcpy(rom.data() + 0x3B, code.data(), 4);
    rom[0x3F] = spec.version;
    const uint32_t checksum = spec.ipl3_checksum ? *spec.ipl3_checksum : cic_checksum(spec.cic);
    if (spec.boot_code == BootCode::Ipl3) {
        for (size_t i = 0; i < std::size(kIpl3BootCode); ++i) put_u32(rom, kIpl3Offset + 4 * i, kIpl3BootCode[i]);
        // The same amount the runtime's loader copies, rounded up to the PI's even DMA length.
        const size_t segment = std::min<size_t>(rom.size() - 0x1000, kIpl3CopyLimit);
        put_u32(rom, kIpl3CopyLengthOffset, static_cast<uint32_t>((segment + 1) & ~size_t{1}));
        put_u32(rom, kIpl3EntryAdjustOffset, cic_entry_adjust(checksum));
    } else {
        uint32_t state = 0x2545F491u;
        for (size_t o = 0x40; o < 0x1000; ++o) {
            state = state * 1103515245u + 12345u;
            rom[o] = static_cast<uint8_t>(state >> 16);
        }
    }
    force_ipl3_checksum(rom, checksum);
    if (!spec.code.empty()) std::memcpy(rom.data() + 0x1000, spec.code.data(), spec.code.size());

    if (spec.byte_order == RomByteOrder::ByteSwapped) {
        for (size_t i = 0; i + 1 < rom.size(); i += 2) std::swap(rom[i], rom[i + 1]);
    } else if (spec.byte_order == RomByteOrder::LittleEndian) {
        for (size_t i = 0; i + 3 < rom.size(); i += 4) {
            std::swap(rom[i], rom[i + 3]);
            std::swap(rom[i + 1], rom[i + 2]);
        }
    }
    return rom;
}

inline std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace korvix::tools
