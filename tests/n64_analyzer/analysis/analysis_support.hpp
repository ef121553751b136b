#pragma once
// Images and symbol tables for the analysis tests.
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "korvix/format.hpp"
#include "n64_analyzer/rom_loader.hpp"
#include "rom_builder.hpp"

namespace korvix::testing {

// A big-endian image whose boot segment holds `code` at `entry`; header bytes stay zero because
// discovery reads only `entry_point`, `cic` and the bytes from 0x1000 on.
inline RomImage make_image(uint32_t entry, const std::vector<uint8_t>& code, CicVariant cic = CicVariant::Cic6102) {
    RomImage rom;
    rom.entry_point = entry;
    rom.cic = cic;
    rom.bytes.assign(0x1000, 0);
    rom.bytes.insert(rom.bytes.end(), code.begin(), code.end());
    return rom;
}

// Places `words` at `vaddr` inside an image made by make_image.
inline void put_words(RomImage& rom, uint32_t vaddr, const std::vector<uint32_t>& words) {
    size_t offset = vaddr - rom.entry_point + 0x1000;
    for (uint32_t w : words) {
        tools::put_u32(rom.bytes, offset, w);
        offset += 4;
    }
}

inline std::string fixture_path(const std::string& file) { return std::string(KORVIX_FIXTURE_DIR) + "/" + file; }

inline RomImage load_fixture_rom(const std::string& name) {
    auto rom = load_rom_file(fixture_path(name + ".z64"));
    if (!rom) throw std::runtime_error("cannot load fixture " + name);
    return *rom;
}

// nm -n output: address -> (type letter, name).
struct Symbol {
    char type = 0;
    std::string name;
};
inline std::multimap<uint32_t, Symbol> read_symbols(const std::string& name) {
    std::ifstream in(fixture_path(name + ".sym"));
    if (!in) throw std::runtime_error("cannot read symbols of " + name);
    std::multimap<uint32_t, Symbol> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string address;
        Symbol symbol;
        if (fields >> address >> symbol.type >> symbol.name) {
            out.emplace(static_cast<uint32_t>(std::stoull(address, nullptr, 16)), symbol);
        }
    }
    return out;
}

inline uint32_t symbol_address(const std::multimap<uint32_t, Symbol>& symbols, const std::string& name) {
    for (const auto& [address, symbol] : symbols)
        if (symbol.name == name) return address;
    throw std::runtime_error("no symbol " + name);
}

}  // namespace korvix::testing
