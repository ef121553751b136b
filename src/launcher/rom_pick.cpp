/*
 * Accepts a picked ROM only when its cartridge code equals the expected one exactly; a file
 * yielding no code is reported as UNKNOWN.
 */
#include "korvix/format.hpp"
#include "launcher_paths.hpp"

namespace launcher {

RomPickDecision decide_picked_rom(const fs::path& chosen, std::string_view expected) {
    const std::string code = read_cart_code(chosen);
    if (code == expected) return {true, {}};
    return {false, korvix::format("Selected ROM has cartridge ID '{}', expected '{}'.",
                                  code.empty() ? std::string("UNKNOWN") : code, expected)};
}

}  // namespace launcher
