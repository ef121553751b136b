#pragma once
// Runs a recompiled fixture program on the global runtime and reads its result area: the driver of
// the device program tests, which set up the host side (input, sound) before the run.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "fixture_symbols.hpp"
#include "n64_runtime/runtime_core.hpp"

extern const std::unordered_map<uint32_t, n64_rt::RecompFunc> kRecompFunctionTable;

namespace fixture {

inline std::string base_path() { return std::string(KORVIX_FIXTURE_DIR) + "/" + KORVIX_PROGRAM; }

inline uint32_t symbol_address(const std::string& name) {
    return korvix::testing::fixture_symbol_address(base_path() + ".sym", name);
}

// Loads the program; the caller sets up the host side, then calls run().
inline bool load(n64_rt::Runtime& rt) {
    rt.reset();
    if (!rt.load_rom(base_path() + ".z64")) return false;
    rt.register_function_table(kRecompFunctionTable);
    rt.watchdog_limit = std::chrono::milliseconds(60000);
    return true;
}

// Runs the program to its end and returns the first `count` words of its result area.
inline std::vector<uint32_t> run(n64_rt::Runtime& rt, size_t count) {
    rt.boot_and_run_entry();
    rt.run_frame_loop();
    std::vector<uint32_t> words;
    const uint32_t result = symbol_address("result") & 0x1FFFFFFFu;
    if (result == 0) return words;
    const std::vector<uint8_t>& ram = rt.rdram();
    for (size_t i = 0; i < count && result + 4 * i + 4 <= ram.size(); ++i) {
        const size_t at = result + 4 * i;
        words.push_back((static_cast<uint32_t>(ram[at]) << 24) | (static_cast<uint32_t>(ram[at + 1]) << 16) |
                        (static_cast<uint32_t>(ram[at + 2]) << 8) | ram[at + 3]);
    }
    return words;
}

}  // namespace fixture
