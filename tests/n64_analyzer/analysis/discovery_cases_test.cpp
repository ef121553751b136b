// Discovery over the assembled edge-case program (fixtures/discovery_cases.S, linked at 0x80100000).
#include <gtest/gtest.h>

#include "analysis_support.hpp"
#include "n64_analyzer/code_analyzer.hpp"
#include "n64_analyzer/fault_logger.hpp"

namespace korvix {
namespace {

struct Expected {
    uint32_t start;
    uint32_t end;
    int32_t frame_size;
    bool is_leaf;
    AddressSet callees;
    AddressSet labels;
    std::vector<uint32_t> jump_table_targets;
};

class DiscoveryCases : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rom_ = new RomImage(testing::load_fixture_rom("discovery_cases"));
        log_ = new FaultLog;
        map_ = new FunctionMap(CodeAnalyzer(*rom_, *log_).discover_functions());
    }
    static void TearDownTestSuite() {
        delete map_;
        delete log_;
        delete rom_;
    }
    static RomImage* rom_;
    static FaultLog* log_;
    static FunctionMap* map_;
};
RomImage* DiscoveryCases::rom_ = nullptr;
FaultLog* DiscoveryCases::log_ = nullptr;
FunctionMap* DiscoveryCases::map_ = nullptr;

TEST_F(DiscoveryCases, FunctionsMatchTheHandWorkedTable) {
    const std::vector<Expected> table = {
        // _start: every case is called from here; 0x80400000 lies outside and is never walked.
        {0x80100000, 0x80100068, 24, false,
         {0x80100100, 0x80100200, 0x80100300, 0x80100380, 0x80100400, 0x80105000, 0x80106000, 0x80105F00,
          0x80107100, 0x80110100, 0x80400000},
         {}, {}},
        // frame, one call, and `end` at the delay slot of the final jr $ra
        {0x80100100, 0x80100110, 24, false, {0x80100140}, {}, {}},
        {0x80100140, 0x80100144, 0, true, {}, {}, {}},
        // a branch below the segment is a label and nothing more
        {0x80100200, 0x8010020C, 0, true, {}, {0x800FFF00}, {}},
        // J back to the first instruction is a loop
        {0x80100300, 0x80100308, 0, true, {}, {0x80100300}, {}},
        // J below the start is a tail call
        {0x80100380, 0x80100384, 0, true, {0x80100100}, {}, {}},
        // J to start + 0x3FFC stays inside, J to start + 0x4000 leaves
        {0x80100400, 0x80104400, 0, true, {0x80104400}, {0x80100410, 0x801043FC}, {}},
        {0x80104400, 0x80104404, 0, true, {}, {}, {}},
        // the second stack adjustment is a start of its own, and the outer walk sees it last
        {0x80105000, 0x8010501C, 48, true, {}, {0x80105014}, {}},
        {0x80105014, 0x8010501C, 48, true, {}, {}, {}},
        // the lui on the fall-through path is still seen by the jr on the branch path
        {0x80105F00, 0x80105F04, 0, true, {}, {}, {}},
        {0x80106000, 0x8010603C, 0, true, {}, {0x80106014}, {0x80106028, 0x80106030, 0x80106038}},
        {0x80107100, 0x8010711C, 0, true, {}, {}, {}},
        // reached only through the lui/addiu and lui/ori pointers; the text at 0x80107400 is not
        {0x80107200, 0x80107208, 0, true, {}, {}, {}},
        {0x80107300, 0x80107308, 0, true, {}, {}, {}},
        // zeros decode as nop up to the segment end
        {0x80110100, 0x80110200, 0, true, {}, {}, {}},
    };
    ASSERT_EQ(map_->boot_start, 0x80100000u);
    ASSERT_EQ(map_->boot_end, 0x80110200u);
    std::vector<uint32_t> starts, expected_starts;
    for (const auto& [start, info] : map_->functions) starts.push_back(start);
    for (const Expected& e : table) expected_starts.push_back(e.start);
    ASSERT_EQ(starts, expected_starts);
    for (const Expected& e : table) {
        const FunctionInfo& f = map_->functions.at(e.start);
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.start, e.start);
        EXPECT_EQ(f.end, e.end);
        EXPECT_EQ(f.rom_offset, e.start - 0x80100000u + 0x1000u);
        EXPECT_EQ(f.name, korvix::format("func_{:08X}", e.start));
        EXPECT_EQ(f.frame_size, e.frame_size);
        EXPECT_EQ(f.is_leaf, e.is_leaf);
        EXPECT_EQ(f.callees, e.callees);
        EXPECT_EQ(f.labels, e.labels);
        EXPECT_EQ(f.jump_table_targets, e.jump_table_targets);
    }
    EXPECT_EQ(map_->instructions_decoded, 138u);
    EXPECT_EQ(map_->invalid_instructions, 0u);
}

TEST_F(DiscoveryCases, FaultLogHoldsTheWalkFaultsThenTheSummary) {
    struct Entry {
        Severity severity;
        const char* category;
        uint32_t vaddr;
        uint64_t rom_offset;
        uint32_t word;
        const char* details;
    };
    const std::vector<Entry> expected = {
        {Severity::Warning, "UNRESOLVED_JR", 0x80105F00, 0x6F00, 0x03200008,
         "Indirect jump jr $t9 in func_80105F00 could not resolve static jump table"},
        {Severity::Warning, "OOB_PC", 0x80110200, 0, 0, "Control flow reached outside boot segment in func_80110100"},
        {Severity::Info, "ANALYSIS_DONE", 0x80100000, 0x1000, 0, "Discovered 16 functions (138 instructions decoded)."},
    };
    ASSERT_EQ(log_->entries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const FaultEntry& got = log_->entries[i];
        SCOPED_TRACE(expected[i].category);
        EXPECT_EQ(got.severity, expected[i].severity);
        EXPECT_EQ(got.category, expected[i].category);
        EXPECT_EQ(got.vaddr, expected[i].vaddr);
        EXPECT_EQ(got.rom_offset, expected[i].rom_offset);
        EXPECT_EQ(got.word, expected[i].word);
        EXPECT_EQ(got.details, expected[i].details);
    }
}

}  // namespace
}  // namespace korvix
