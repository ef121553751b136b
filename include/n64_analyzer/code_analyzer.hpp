#pragma once
// Function discovery over the boot segment, with the register tracker that finds code pointers
// and jump tables.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "n64_analyzer/vr4300_decoder.hpp"

namespace korvix {

struct RomImage;
class FaultLog;

inline constexpr uint32_t kBootSegmentLimit = 0x100000;  // 1 MiB
inline constexpr uint32_t kJumpTableWindow = 0x4000;     // in-function jump window from `start`
inline constexpr uint32_t kJumpTableMaxEntries = 64;     // per register
inline constexpr std::array<uint32_t, 13> kExtraFunctionSeeds = {
    0x80040238, 0x800611DC, 0x800355D8, 0x80035618, 0x80035648, 0x8003567C, 0x800356A8,
    0x8003571C, 0x80035810, 0x80035858, 0x800358A0, 0x80035964, 0x80035994,
};

struct FunctionInfo {
    uint32_t start = 0;
    uint32_t end = 0;           // one past the highest walked instruction
    uint64_t rom_offset = 0;    // 0 when `start` is outside the boot segment or the ROM
    std::string name;           // "func_XXXXXXXX", or the libultra name once identified
    bool is_leaf = true;
    int32_t frame_size = 0;
    std::set<uint32_t> callees;
    std::set<uint32_t> labels;
    std::vector<uint32_t> jump_table_targets;
};

struct FunctionMap {
    uint32_t boot_start = 0;
    uint32_t boot_end = 0;
    std::map<uint32_t, FunctionInfo> functions;
    uint64_t instructions_decoded = 0;
    uint64_t invalid_instructions = 0;
};

// Boot-segment geometry of an image: size capped at kBootSegmentLimit, and the walkable test
// (at or above entry_point, word aligned, inside the segment and inside the ROM).
struct BootSegment {
    uint32_t start = 0;
    uint32_t size = 0;
    uint64_t rom_size = 0;

    static BootSegment of(const RomImage& rom);
    bool walkable(uint32_t vaddr) const;
    uint64_t rom_offset(uint32_t vaddr) const { return static_cast<uint64_t>(static_cast<uint32_t>(vaddr - start)) + 0x1000; }
};

class RegisterTracker {
public:
    explicit RegisterTracker(const RomImage& rom);

    // Feeds one decoded, valid instruction; returns a code-pointer candidate when it forms one.
    std::optional<uint32_t> track(const Instruction& instruction);
    // Jump-table entries for a `jr` (not jr $ra) in the function starting at `function_start`.
    std::vector<uint32_t> resolve_jump_table(uint32_t function_start) const;

    std::array<uint32_t, 32> lui_values{};

private:
    const RomImage& rom_;
    BootSegment segment_;
};

class CodeAnalyzer {
public:
    CodeAnalyzer(const RomImage& rom, FaultLog& log);
    // Function starts known from elsewhere (a run that had to interpret them), walked like the
    // entry point; addresses outside the boot segment are ignored as every seed is.
    void add_seeds(const std::vector<uint32_t>& addresses) { seeds_.insert(seeds_.end(), addresses.begin(), addresses.end()); }
    FunctionMap discover_functions();

private:
    const RomImage& rom_;
    FaultLog& log_;
    std::vector<uint32_t> seeds_;
};

}  // namespace korvix
