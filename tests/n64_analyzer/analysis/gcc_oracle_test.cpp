// Discovery over GCC -O2 output (fixtures/oracle_*.c), compared with the ELF symbols.
#include <gtest/gtest.h>

#include <set>

#include "analysis_support.hpp"
#include "n64_analyzer/code_analyzer.hpp"
#include "n64_analyzer/fault_logger.hpp"

namespace korvix {
namespace {

TEST(GccOracle, DirectlyCalledFunctionsStartAtTheirSymbols) {
    const RomImage rom = testing::load_fixture_rom("discovery_oracle");
    const auto symbols = testing::read_symbols("discovery_oracle");
    FaultLog log;
    const FunctionMap map = CodeAnalyzer(rom, log).discover_functions();

    // Everything _start reaches through jal, by reading the C sources.
    const std::vector<std::string> reachable = {"_start", "mix",  "sum_array",      "classify", "scale_array",
                                                "step_machine", "sort_small", "swap_cells", "fib",
                                                "checksum_block", "for_each"};
    const std::set<std::string> leaves = {"mix", "sum_array", "classify", "scale_array", "swap_cells"};
    std::set<uint32_t> symbol_starts;
    for (const std::string& name : reachable) {
        const uint32_t address = testing::symbol_address(symbols, name);
        symbol_starts.insert(address);
        ASSERT_TRUE(map.functions.count(address)) << name;
        EXPECT_EQ(map.functions.at(address).is_leaf, leaves.count(name) == 1) << name;
    }
    // visit_add is only passed as a pointer, and its first word (an lw) is not accepted as code.
    EXPECT_FALSE(map.functions.count(testing::symbol_address(symbols, "visit_add")));

    // The prologue scan adds a start at every stack adjustment GCC moved past an early exit.
    std::vector<std::string> extra_owners;
    for (const auto& [start, f] : map.functions)
        if (!symbol_starts.count(start)) extra_owners.push_back(std::prev(symbols.upper_bound(start))->second.name);
    EXPECT_EQ(extra_owners, (std::vector<std::string>{"sort_small", "fib", "step_machine", "for_each"}));
    EXPECT_EQ(map.invalid_instructions, 0u);
    ASSERT_FALSE(log.entries.empty());
    EXPECT_EQ(log.entries.back().category, "ANALYSIS_DONE");
}

}  // namespace
}  // namespace korvix
