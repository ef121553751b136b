// Runs one recompiled fixture program on the runtime, lifted and then entirely interpreted, and
// compares its result area in RDRAM with the reference each time; records which lifted
// instructions ran for the opcode coverage check.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fixture_symbols.hpp"
#include "n64_analyzer/vr4300_decoder.hpp"
#include "n64_runtime/runtime_core.hpp"
#include "n64_runtime/vr4300_interpreter.hpp"

extern const std::unordered_map<uint32_t, n64_rt::RecompFunc> kRecompFunctionTable;
std::vector<uint32_t> expected_result();

namespace {
std::vector<uint8_t> g_ran(n64_rt::kBootSegmentLimit / 4, 0);
uint32_t g_entry = 0;

uint32_t symbol_address(const std::string& sym_path, const std::string& name) {
    return korvix::testing::fixture_symbol_address(sym_path, name);
}

uint32_t be_word(const std::vector<uint8_t>& bytes, uint64_t at) {
    if (at + 4 > bytes.size()) return 0;
    return (static_cast<uint32_t>(bytes[at]) << 24) | (static_cast<uint32_t>(bytes[at + 1]) << 16) |
           (static_cast<uint32_t>(bytes[at + 2]) << 8) | bytes[at + 3];
}

// Programs built to reach code discovery cannot find say so; in every other program the lifted
// run interprets nothing.
#ifdef KORVIX_MAY_INTERPRET
constexpr bool kMayInterpret = true;
#else
constexpr bool kMayInterpret = false;
#endif

enum class Mode { Lifted, Interpreted };

// Boots the program with `table` and compares its result area with the reference. Hooked
// libultra functions are lifted ones: an interpreted run performs their code instead.
void run_and_compare(const std::unordered_map<uint32_t, n64_rt::RecompFunc>& table, Mode mode) {
    const std::string base = std::string(KORVIX_FIXTURE_DIR) + "/" + KORVIX_PROGRAM;
    const bool lifted = mode == Mode::Lifted;
    const bool interprets = !lifted || kMayInterpret;
    auto& rt = n64_rt::global_runtime();
    rt.reset();
    ASSERT_TRUE(rt.load_rom(base + ".z64"));
    g_entry = rt.entry_point();
    rt.register_function_table(table);
    rt.watchdog_limit = std::chrono::milliseconds(60000);
    rt.boot_and_run_entry();
    rt.run_frame_loop();
    // Only the boot lines, the trace's own notes, what the interpreter ran, and calls of hooked
    // functions, each of which must have been reached.
    std::set<std::string> hooks_called;
    for (const auto& line : rt.trace_log()) {
        constexpr std::string_view kHook = "libultra hook: ";
        if (line.starts_with(kHook)) {
            hooks_called.insert(line.substr(kHook.size(), line.find(' ', kHook.size()) - kHook.size()));
            continue;
        }
        EXPECT_TRUE(line.starts_with("Boot:") || line.starts_with("Trace:") ||
                    (interprets && line.starts_with("Interpreter:")))
            << line;
    }
    if (lifted) {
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
    }
    EXPECT_FALSE(rt.abort_current_thread_);

    const uint32_t result = symbol_address(base + ".sym", "result");
    ASSERT_NE(result, 0u) << "no result symbol";
    const std::vector<uint32_t> expected = expected_result();
    int mismatches = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const uint32_t got = be_word(rt.rdram(), (result & 0x1FFFFFFFu) + 4 * i);
        if (got != expected[i] && ++mismatches <= 24) {
            ADD_FAILURE() << "result[" << i << "]: " << (lifted ? "recompiled" : "interpreted") << " 0x" << std::hex
                          << got << ", expected 0x" << expected[i];
        }
    }
    EXPECT_EQ(mismatches, 0);
}
}  // namespace

uint32_t fixture_symbol(const std::string& name) {
    return symbol_address(std::string(KORVIX_FIXTURE_DIR) + "/" + KORVIX_PROGRAM + ".sym", name);
}

void korvix_cov(uint32_t vaddr) {
    const uint32_t index = (vaddr - g_entry) >> 2;
    if (index < g_ran.size()) g_ran[index] = 1;
}

TEST(Differential, ResultAreaMatchesReference) {
    run_and_compare(kRecompFunctionTable, Mode::Lifted);
    auto& rt = n64_rt::global_runtime();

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

// The same program with no lifted function at all: the interpreter runs every instruction, and
// the result area must be the same.
TEST(Differential, InterpretedMatchesReference) {
    auto& rt = n64_rt::global_runtime();
    const std::string saved = rt.learned_addresses_file;
    rt.learned_addresses_file.clear();
    run_and_compare({}, Mode::Interpreted);
    rt.learned_addresses_file = saved;
    EXPECT_GT(rt.interpreter().instructions(), 0u);
    EXPECT_EQ(rt.interpreter().entries().count(rt.entry_point()), 1u);
}
