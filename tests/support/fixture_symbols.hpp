#pragma once
// Symbol look-up in the `.sym` file a MIPS fixture build writes beside its ROM (nm's
// "address kind name" lines).
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace korvix::testing {

// The address of `name`, or 0 when the file or the symbol is missing.
inline uint32_t fixture_symbol_address(const std::string& sym_path, const std::string& name) {
    std::ifstream in(sym_path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string addr, kind, sym;
        if (fields >> addr >> kind >> sym && sym == name) return static_cast<uint32_t>(std::stoull(addr, nullptr, 16));
    }
    return 0;
}

}  // namespace korvix::testing
