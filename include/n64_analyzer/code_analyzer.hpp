#pragma once
// Function discovery over the boot segment, with the register tracker that finds code pointers
// and jump tables.
#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "n64_analyzer/vr4300_decoder.hpp"

namespace korvix {

struct RomImage;
class FaultLog;

inline constexpr uint32_t kBootSegmentLimit = 0x100000;  // 1 MiB
inline constexpr uint32_t kJumpTableWindow = 0x4000;     // in-function jump window from `start`
inline constexpr uint32_t kJumpTableMaxEntries = 64;     // per register
// Function starts found in the boot segments of the launcher's two games, where nothing the walk
// follows reaches them. In any other ROM they point into data or zero fill, so they seed only the
// cartridges they came from.
inline constexpr std::array<uint32_t, 13> kExtraFunctionSeeds = {
    0x80040238, 0x800611DC, 0x800355D8, 0x80035618, 0x80035648, 0x8003567C, 0x800356A8,
    0x8003571C, 0x80035810, 0x80035858, 0x800358A0, 0x80035964, 0x80035994,
};
inline constexpr std::array<std::string_view, 2> kExtraSeedCartridges = {"NX2E", "NX3E"};

// Whether discovery seeds kExtraFunctionSeeds in this image: its cartridge code is one of
// kExtraSeedCartridges (an overlay image has none).
bool extra_seeds_apply(const RomImage& rom);

// Work one discovery may spend before it stops: the instructions its walks decode, the jump-table
// entries they read, and the words the functions found span (which identification and emission
// decode again). A full 1 MiB boot segment of real code takes about a million.
inline constexpr uint64_t kDefaultWalkLimit = 64'000'000;

// Discovery gave up because its walks went past the work limit; nothing it found is returned.
class WalkLimitError : public std::runtime_error {
public:
    explicit WalkLimitError(uint64_t limit);
    uint64_t limit;
};

// An ordered set of addresses held in one sorted vector: four bytes an element, where a node-based
// set spends ten times that. Code that walks many overlapping functions keeps one per function.
class AddressSet {
public:
    AddressSet() = default;
    AddressSet(std::initializer_list<uint32_t> values) : values_(values) { normalise(); }
    // Takes any sequence, repeats and order included.
    static AddressSet from_unsorted(std::vector<uint32_t> values) {
        AddressSet set;
        set.values_ = std::move(values);
        set.normalise();
        return set;
    }

    bool insert(uint32_t value) {
        const auto at = std::lower_bound(values_.begin(), values_.end(), value);
        if (at != values_.end() && *at == value) return false;
        values_.insert(at, value);
        return true;
    }
    bool contains(uint32_t value) const { return std::binary_search(values_.begin(), values_.end(), value); }
    size_t count(uint32_t value) const { return contains(value) ? 1 : 0; }
    size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    void clear() { values_.clear(); }
    std::vector<uint32_t>::const_iterator begin() const { return values_.begin(); }
    std::vector<uint32_t>::const_iterator end() const { return values_.end(); }
    friend bool operator==(const AddressSet&, const AddressSet&) = default;

private:
    void normalise() {
        // Walks mostly meet addresses in ascending order.
        if (!std::is_sorted(values_.begin(), values_.end())) std::sort(values_.begin(), values_.end());
        values_.erase(std::unique(values_.begin(), values_.end()), values_.end());
        values_.shrink_to_fit();
    }
    std::vector<uint32_t> values_;
};

struct FunctionInfo {
    uint32_t start = 0;
    uint32_t end = 0;           // one past the highest walked instruction
    uint64_t rom_offset = 0;    // 0 when `start` is outside the boot segment or the ROM
    std::string name;           // "func_XXXXXXXX", or the libultra name once identified
    bool is_leaf = true;
    int32_t frame_size = 0;
    AddressSet callees;
    AddressSet labels;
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
    // Throws WalkLimitError once the instructions decoded, the jump-table entries read and the
    // words spanned by the functions found, all walks together, exceed `walk_limit`.
    FunctionMap discover_functions();

    uint64_t walk_limit = kDefaultWalkLimit;

private:
    const RomImage& rom_;
    FaultLog& log_;
    std::vector<uint32_t> seeds_;
};

}  // namespace korvix
