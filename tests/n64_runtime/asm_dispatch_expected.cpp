// Expected results of programs/asm_dispatch.S, and what the runtime learns from running it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "korvix/format.hpp"
#include "n64_runtime/runtime_core.hpp"
#include "n64_runtime/vr4300_interpreter.hpp"

extern const std::unordered_map<uint32_t, n64_rt::RecompFunc> kRecompFunctionTable;
uint32_t fixture_symbol(const std::string& name);

std::vector<uint32_t> expected_result() {
    // bump(7) through KSEG1; hidden(20) = bump(40) + 100; the copy; the patched copy; the DMA copy;
    // victim, the DMA copy over it, victim restored; bump(1) called directly.
    return {8, 141, 0x1234, 0x4321, 0x1234, 7, 0x1234, 7, 2};
}

// Lifted once from the ROM alone, the table's function is interpreted; lifted again with what the
// first run learned (KORVIX_RELEARNED), only the code that exists in RDRAM alone still is.
TEST(Dispatch, LearnsTheAddressesItInterpreted) {
    auto& rt = n64_rt::global_runtime();
    ASSERT_TRUE(rt.load_rom(std::string(KORVIX_FIXTURE_DIR) + "/rt_asm_dispatch.z64"));
    rt.register_function_table(kRecompFunctionTable);
    const std::string file = "dispatch_learned.txt";
    rt.learned_addresses_file = file;
    rt.boot_and_run_entry();
    rt.learned_addresses_file = "runtime_learned.txt";
    EXPECT_FALSE(rt.abort_current_thread_);

    const uint32_t hidden = fixture_symbol("hidden");
    ASSERT_NE(hidden, 0u);
    // The copies exist only at run time, and the DMA copy over victim replaced lifted code.
    const uint32_t victim = fixture_symbol("victim");
    std::set<uint32_t> expected = {0x80300000u, 0xA0310000u, victim};
#ifndef KORVIX_RELEARNED
    expected.insert(hidden);
    EXPECT_EQ(rt.lookup(hidden), nullptr) << "discovery found the table's function after all";
#else
    EXPECT_NE(rt.lookup(hidden), nullptr) << "the learned address was not lifted";
#endif
    EXPECT_EQ(rt.interpreter().entries(), expected);
    // The KSEG1 alias of a lifted function runs the lifted function: nothing to learn there.
    EXPECT_EQ(rt.interpreter().entries().count(fixture_symbol("bump") + 0x20000000u), 0u);

    std::ifstream in(file);
    std::set<uint32_t> listed;
    for (std::string line; std::getline(in, line);) listed.insert(static_cast<uint32_t>(std::stoul(line, nullptr, 16)));
    EXPECT_EQ(listed, expected);
    EXPECT_NE(rt.lookup(victim), nullptr) << "the restored function was not taken back";
    const auto& trace = rt.trace_log();
    const auto has_line = [&](const std::string& line) { return std::find(trace.begin(), trace.end(), line) != trace.end(); };
    EXPECT_TRUE(has_line(korvix::format("Interpreter: PI DMA wrote over the lifted function at {:#010x}; interpreting it", victim)));
    EXPECT_TRUE(has_line(korvix::format("Interpreter: PI DMA restored the lifted function at {:#010x}", victim)));
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back().rfind("Interpreter: ", 0), 0u) << trace.back();
}
