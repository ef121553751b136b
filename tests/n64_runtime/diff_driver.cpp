// Runs one recompiled fixture program on the runtime and compares its result area in RDRAM with
// the reference; records which instructions ran for the opcode coverage check.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "n64_analyzer/vr4300_decoder.hpp"
#include "n64_runtime/runtime_core.hpp"

extern const std::unordered_map<uint32_t, n64_rt::RecompFunc> kRecompFunctionTable;
std::vector<uint32_t> expected_result();

namespace {
std::vector<uint8_t> g_ran(n64_rt::kBootSegmentLimit / 4, 0);
uint32_t g_entry = 0;

uint32_t symbol_address(const std::string& sym_path, const std::string& name) {
    std::ifstream in(sym_path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string addr, kind, sym;
        if (fields >> addr >> kind >> sym && sym == name) return static_cast<uint32_t>(std::stoull(addr, nullptr, 16));
    }
    return 0;
}

uint32_t be_word(const std::vector<uint8_t>& bytes, uint64_t at) {
    if (at + 4 > bytes.size()) return 0;
    return (static_cast<uint32_t>(bytes[at]) << 24) | (static_cast<uint32_t>(bytes[at + 1]) << 16) |
           (static_cast<uint32_t>(bytes[at + 2]) << 8) | bytes[at + 3];
}
}  // namespace

void korvix_cov(uint32_t vaddr) {
    const uint32_t index = (vaddr - g_entry) >> 2;
    if (index < g_ran.size()) g_ran[index] = 1;
}

TEST(Differential, ResultAreaMatchesReference) {
    const std::string base = std::string(KORVIX_FIXTURE_DIR) + "/" + KORVIX_PROGRAM;
    auto& rt = n64_rt::global_runtime();
    rt.reset();
    ASSERT_TRUE(rt.load_rom(base + ".z64"));
    g_entry = rt.entry_point();
    rt.register_function_table(kRecompFunctionTable);
    rt.watchdog_limit = std::chrono::milliseconds(60000);
    rt.boot_and_run_entry();
    rt.run_frame_loop();
    // Only the boot lines, the trace's own notes and calls of hooked functions, each of which must
    // have been reached.
    std::set<std::string> hooks_called;
    for (const auto& line : rt.trace_log()) {
        constexpr std::string_view kHook = "libultra hook: ";
        if (line.starts_with(kHook)) {
            hooks_called.insert(line.substr(kHook.size(), line.find(' ', kHook.size()) - kHook.size()));
            continue;
        }
        EXPECT_TRUE(line.starts_with("Boot:") || line.starts_with("Trace:")) << line;
    }
    std::istringstream expected_hooks(KORVIX_EXPECT_HOOKS);
    for (std::string name; std::getline(expected_hooks, name, ',');)
        EXPECT_TRUE(hooks_called.contains(name)) << "no call of the function hooked as " << name;
#ifdef KORVIX_HOOK_CALLS
    // A hooked function called in a loop: the trace keeps its first lines and then counts, so it
    // stays small and says how often the call came.
    EXPECT_GE(rt.trace_record().total(), uint64_t{KORVIX_HOOK_CALLS});
    EXPECT_LE(rt.trace_log().size(), n64_rt::TraceLog::kFullLines + n64_rt::TraceLog::kMaxDistinct + 2);
    uint64_t counted = 0;
    for (const auto& line : rt.trace_log()) {
        const size_t open = line.rfind(" (");
        if (line.starts_with("libultra hook: ") && line.ends_with(" times)") && open != std::string::npos)
            counted += std::stoull(line.substr(open + 2));
    }
    EXPECT_GE(counted + n64_rt::TraceLog::kFullLines, uint64_t{KORVIX_HOOK_CALLS});
#endif
    EXPECT_FALSE(rt.abort_current_thread_);

    const uint32_t result = symbol_address(base + ".sym", "result");
    ASSERT_NE(result, 0u) << "no result symbol";
    const std::vector<uint32_t> expected = expected_result();
    int mismatches = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const uint32_t got = be_word(rt.rdram(), (result & 0x1FFFFFFFu) + 4 * i);
        if (got != expected[i] && ++mismatches <= 24) {
            ADD_FAILURE() << "result[" << i << "]: recompiled 0x" << std::hex << got << ", expected 0x" << expected[i];
        }
    }
    EXPECT_EQ(mismatches, 0);

    // Every instruction that ran, and the delay slot of every control instruction that ran.
    std::set<unsigned> ops;
    for (uint32_t i = 0; i < g_ran.size(); ++i) {
        if (!g_ran[i]) continue;
        const uint32_t vaddr = g_entry + 4 * i;
        const uint64_t offset = 0x1000 + 4ull * i;
        const korvix::Instruction ins = korvix::decode_instruction(be_word(rt.rom(), offset), vaddr);
        ops.insert(static_cast<unsigned>(ins.op));
        if (ins.has_delay_slot) {
            ops.insert(static_cast<unsigned>(korvix::decode_instruction(be_word(rt.rom(), offset + 4), vaddr + 4).op));
        }
    }
    std::ofstream out(KORVIX_COVERAGE_FILE);
    for (unsigned op : ops) out << op << "\n";
}
