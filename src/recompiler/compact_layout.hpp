#pragma once
// The compact emission's plan: every instruction address translated once. Functions whose walks
// overlap share one body (a C++ function over their joined range, entered at each of their starts);
// a body longer than a bound is cut where as few branches as possible cross, and code that goes on
// in another body gets there through the runtime's dispatch, which finds that body's entry.
#include <cstdint>
#include <vector>

#include "n64_analyzer/code_analyzer.hpp"
#include "n64_analyzer/rom_loader.hpp"

namespace korvix {


struct CompactBody {
    uint32_t start = 0;
    uint32_t end = 0;  // one past its last word
    uint64_t rom_offset = 0;
    // Where the code is entered from outside: function starts, and the places code of another
    // body goes on at. Ascending, without repeats; `start` is among them when a function starts there.
    std::vector<uint32_t> entries;
    // The jump-table targets of the functions whose code it holds.
    std::vector<uint32_t> case_targets;
    // Where the code goes on past the last step when that step falls through (0: nowhere, the
    // body returns as a function's end does). Set where a body was cut.
    uint32_t continue_at = 0;
};

struct CompactLayout {
    std::vector<CompactBody> bodies;  // ascending, not overlapping
    // Functions whose start holds no instruction of the ROM: emitted as the default form does.
    std::vector<uint32_t> standalone;
};

// `max_body_steps`: the size a body is cut at (a run of zero words counts as one step).
CompactLayout plan_compact_layout(const RomImage& rom, const FunctionMap& map, uint32_t max_body_steps);

}  // namespace korvix
