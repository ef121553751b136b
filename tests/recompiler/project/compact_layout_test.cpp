// The compact form's plan: which words each body holds, where it is entered and where it goes on.
#include <gtest/gtest.h>

#include <vector>

#include "compact_layout.hpp"
#include "korvix/format.hpp"
#include "project_test_support.hpp"

namespace korvix::project_test {
namespace {

constexpr uint32_t kBase = 0x80000400;
constexpr uint32_t kNop = 0, kJrRa = 0x03E00008, kAddiu = 0x24420001;  // addiu v0, v0, 1

uint32_t at(uint32_t word) { return kBase + 4 * word; }
// bne a0, zero from word `from` to word `to`.
uint32_t bne(uint32_t from, uint32_t to) {
    return 0x14800000u | (static_cast<uint32_t>(static_cast<int32_t>(to) - static_cast<int32_t>(from) - 1) & 0xFFFFu);
}

struct Fixture {
    RomImage rom;
    FunctionMap map;
    void add(uint32_t start_word, uint32_t end_word) {
        map.functions[at(start_word)] = make_function(rom, at(start_word), at(end_word), format("func_{:08X}", at(start_word)));
    }
};

Fixture with_code(std::vector<uint32_t> words) {
    Fixture f;
    f.rom = make_rom(words);
    f.map.boot_start = kBase;
    f.map.boot_end = at(static_cast<uint32_t>(words.size()));
    return f;
}

// Two functions whose ranges overlap share one body entered at both starts; one that lies apart
// has its own; one whose start is past the ROM's end is emitted as it stands.
TEST(CompactLayout, OverlappingFunctionsShareOneBody) {
    Fixture f = with_code({kAddiu, kAddiu, kAddiu, kAddiu, kJrRa, kNop, kAddiu, kJrRa, kNop});
    f.add(0, 6);
    f.add(2, 6);  // inside the first
    f.add(6, 9);  // on its own
    f.map.functions[at(400)] = make_function(f.rom, at(400), at(400), "func_beyond");
    f.map.functions[at(400)].rom_offset = 0;
    const CompactLayout layout = plan_compact_layout(f.rom, f.map, 100);
    ASSERT_EQ(layout.bodies.size(), 2u);
    EXPECT_EQ(layout.bodies[0].start, at(0));
    EXPECT_EQ(layout.bodies[0].end, at(6));
    EXPECT_EQ(layout.bodies[0].entries, (std::vector<uint32_t>{at(0), at(2)}));
    EXPECT_EQ(layout.bodies[0].continue_at, 0u);
    EXPECT_EQ(layout.bodies[1].start, at(6));
    EXPECT_EQ(layout.bodies[1].entries, (std::vector<uint32_t>{at(6)}));
    EXPECT_EQ(layout.standalone, (std::vector<uint32_t>{at(400)}));
}

// Data before a function can decode as a branch whose delay slot is the function's first word:
// the function then starts a body of its own, and the branch's fall-through goes on there.
TEST(CompactLayout, FunctionStartingInADelaySlotStartsABody) {
    Fixture f = with_code({kAddiu, bne(1, 0), kAddiu, kAddiu, kJrRa, kNop});
    f.add(0, 6);
    f.add(2, 6);  // word 2 is the bne's delay slot in the walk from word 0
    const CompactLayout layout = plan_compact_layout(f.rom, f.map, 100);
    ASSERT_EQ(layout.bodies.size(), 2u);
    EXPECT_EQ(layout.bodies[0].end, at(2));
    EXPECT_EQ(layout.bodies[0].continue_at, at(3));
    EXPECT_EQ(layout.bodies[1].start, at(2));
    EXPECT_EQ(layout.bodies[1].entries, (std::vector<uint32_t>{at(2), at(3)}));
}

// A long body is cut where no loop crosses: each turn of a loop stays in one body. The code after
// a cut is entered where the body before it goes on and where its forward branches land.
TEST(CompactLayout, CutsFallBetweenLoopsNotInsideThem) {
    // Word 0: bne to word 29 (slot at 1); three loops of 9 words from words 2, 11 and 20 (seven
    // addiu, a bne back to the loop's start, its slot); word 29: addiu; jr ra; nop.
    std::vector<uint32_t> words = {bne(0, 29), kNop};
    for (uint32_t head : {2u, 11u, 20u}) {
        for (int i = 0; i < 7; ++i) words.push_back(kAddiu);
        words.push_back(bne(head + 7, head));
        words.push_back(kNop);
    }
    words.insert(words.end(), {kAddiu, kJrRa, kNop});
    Fixture f = with_code(words);
    f.add(0, 31);
    // Bodies of 10 steps: each loop is 8, and a cut is looked for past 5 steps.
    const CompactLayout layout = plan_compact_layout(f.rom, f.map, 10);
    ASSERT_EQ(layout.bodies.size(), 3u);
    const uint32_t cuts[] = {at(11), at(20)};
    for (size_t b = 0; b < 2; ++b) {
        EXPECT_EQ(layout.bodies[b].end, cuts[b]) << b;
        EXPECT_EQ(layout.bodies[b].continue_at, cuts[b]) << b;
        EXPECT_EQ(layout.bodies[b + 1].start, cuts[b]) << b;
    }
    EXPECT_EQ(layout.bodies[0].entries, (std::vector<uint32_t>{at(0)}));
    EXPECT_EQ(layout.bodies[1].entries, (std::vector<uint32_t>{at(11)}));
    // The forward branch from word 0 lands in the last body.
    EXPECT_EQ(layout.bodies[2].entries, (std::vector<uint32_t>{at(20), at(29)}));
    EXPECT_EQ(layout.bodies[2].continue_at, 0u);
}

// A run of zero words weighs one step: boot code followed by zero fill is one body.
TEST(CompactLayout, ZeroFillCountsOnce) {
    std::vector<uint32_t> words = {kAddiu};
    words.resize(5000, kNop);
    words.insert(words.end(), {kJrRa, kNop});
    Fixture f = with_code(words);
    f.add(0, static_cast<uint32_t>(words.size()) - 1);
    const CompactLayout layout = plan_compact_layout(f.rom, f.map, 16);
    ASSERT_EQ(layout.bodies.size(), 1u);
    EXPECT_EQ(layout.bodies[0].end, at(static_cast<uint32_t>(words.size()) - 1));
}

}  // namespace
}  // namespace korvix::project_test
