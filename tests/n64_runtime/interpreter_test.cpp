// The interpreter where no lifted code can serve as its oracle: the byte semantics of the doubleword
// pairs and the LLbit by hand, the linking branches, calls and tail calls into lifted functions,
// the aliases that reach them, and the ways an interpreted run stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "n64_analyzer/vr4300_decoder.hpp"
#include "n64_runtime/vr4300_interpreter.hpp"
#include "rom_builder.hpp"

namespace {

using korvix::Opcode;
using n64_rt::CpuContext;
using n64_rt::global_runtime;

// Hand encodings, each checked against the decoder where it is used.
constexpr uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t funct) {
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}
constexpr uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF); }
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(9, rs, rt, static_cast<uint32_t>(imm)); }
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x21); }
constexpr uint32_t jr(uint32_t rs) { return r_type(rs, 0, 0, 0, 8); }
constexpr uint32_t jal(uint32_t target) { return 3u << 26 | ((target >> 2) & 0x03FFFFFFu); }
constexpr uint32_t j(uint32_t target) { return 2u << 26 | ((target >> 2) & 0x03FFFFFFu); }
constexpr uint32_t regimm(uint32_t rs, uint32_t rt, int32_t offset) { return i_type(1, rs, rt, static_cast<uint32_t>(offset)); }
constexpr uint32_t lui(uint32_t rt, uint32_t value) { return i_type(15, 0, rt, value); }
constexpr uint32_t kNop = 0;

uint64_t sx32(uint32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))); }

void put_words(uint32_t vaddr, const std::vector<uint32_t>& words) {
    uint8_t* p = global_runtime().rdram().data() + (vaddr & 0x1FFFFFFFu);
    for (uint32_t w : words) {
        *p++ = static_cast<uint8_t>(w >> 24);
        *p++ = static_cast<uint8_t>(w >> 16);
        *p++ = static_cast<uint8_t>(w >> 8);
        *p++ = static_cast<uint8_t>(w);
    }
}

class Interpreter : public ::testing::Test {
protected:
    void SetUp() override {
        korvix::tools::RomSpec spec;
        spec.code = korvix::tools::words_to_bytes({jr(31), kNop});
        const auto path = std::filesystem::temp_directory_path() / "tessaro_interp.rom";
        korvix::tools::write_file(path, korvix::tools::build_rom(spec));
        auto& rt = global_runtime();
        ASSERT_TRUE(rt.load_rom(path.string()));
        rt.learned_addresses_file.clear();
        rt.register_function_table({});
        rt.abort_current_thread_ = false;
        rt.interpreter().reset_statistics();
    }
    void TearDown() override { global_runtime().learned_addresses_file = "runtime_learned.txt"; }
};

struct MemoryCase {
    Opcode op;
    uint32_t offset;    // from the doubleword at kData
    bool llbit;         // before
    uint64_t expected;  // the register after a load, the doubleword after a store
    uint64_t rt;        // after a store-conditional
    bool llbit_after;
};

constexpr uint32_t kData = 0x80100000;
constexpr uint64_t kMemory = 0x0011223344556677ull;
constexpr uint64_t kLoadInto = 0xAAAAAAAAAAAAAAAAull;
constexpr uint64_t kStoreFrom = 0x8899AABBCCDDEEFFull;

// The doubleword pairs by bytes: LDL/SDL move the bytes from the address to the doubleword's end
// to or from the register's high end, LDR/SDR those from its start up to the address to or from
// the low end. LL/LLD load and set the LLbit; SC/SCD store only while it is set, leave it in rt
// and do not clear it (only ERET does). Worked out by hand from the VR4300's definitions.
constexpr MemoryCase kMemoryCases[] = {
    {Opcode::LDL, 0, false, 0x0011223344556677ull, 0, false},
    {Opcode::LDL, 3, false, 0x3344556677AAAAAAull, 0, false},
    {Opcode::LDL, 7, false, 0x77AAAAAAAAAAAAAAull, 0, false},
    {Opcode::LDR, 0, false, 0xAAAAAAAAAAAAAA00ull, 0, false},
    {Opcode::LDR, 2, false, 0xAAAAAAAAAA001122ull, 0, false},
    {Opcode::LDR, 7, false, 0x0011223344556677ull, 0, false},
    {Opcode::SDL, 0, false, 0x8899AABBCCDDEEFFull, 0, false},
    {Opcode::SDL, 3, false, 0x0011228899AABBCCull, 0, false},
    {Opcode::SDR, 4, false, 0xBBCCDDEEFF556677ull, 0, false},
    {Opcode::SDR, 7, false, 0x8899AABBCCDDEEFFull, 0, false},
    {Opcode::LL, 4, false, 0x0000000044556677ull, 0, true},
    {Opcode::LL, 0, true, 0x0000000000112233ull, 0, true},
    {Opcode::LLD, 0, false, 0x0011223344556677ull, 0, true},
    {Opcode::SC, 0, true, 0xCCDDEEFF44556677ull, 1, true},
    {Opcode::SC, 4, false, kMemory, 0, false},
    {Opcode::SCD, 0, true, 0x8899AABBCCDDEEFFull, 1, true},
    {Opcode::SCD, 0, false, kMemory, 0, false},
};

uint32_t memory_word(Opcode op, uint32_t offset) {
    // rt = 2, base = 4
    uint32_t primary = 0;
    switch (op) {
    case Opcode::LDL: primary = 26; break;
    case Opcode::LDR: primary = 27; break;
    case Opcode::SDL: primary = 44; break;
    case Opcode::SDR: primary = 45; break;
    case Opcode::LL: primary = 48; break;
    case Opcode::LLD: primary = 52; break;
    case Opcode::SC: primary = 56; break;
    case Opcode::SCD: primary = 60; break;
    default: break;
    }
    return i_type(primary, 4, 2, offset);
}

TEST_F(Interpreter, DoublewordPairsAndLoadLinkedBehaveAsTheVr4300) {
    auto& rt = global_runtime();
    for (const MemoryCase& c : kMemoryCases) {
        SCOPED_TRACE(testing::Message() << "op " << static_cast<unsigned>(c.op) << " at +" << c.offset);
        const uint32_t word = memory_word(c.op, c.offset);
        ASSERT_EQ(korvix::decode_instruction(word, 0).op, c.op);
        put_words(0x80200000, {word, jr(31), kNop});
        uint8_t* data = rt.rdram().data() + (kData & 0x1FFFFFFFu);
        for (int i = 0; i < 8; ++i) data[i] = static_cast<uint8_t>(kMemory >> (56 - 8 * i));
        CpuContext ctx;
        ctx.rdram = rt.rdram().data();
        ctx.r[4] = sx32(kData);
        ctx.llbit = c.llbit;
        const bool store = c.op == Opcode::SDL || c.op == Opcode::SDR || c.op == Opcode::SC || c.op == Opcode::SCD;
        ctx.r[2] = store ? kStoreFrom : kLoadInto;
        ctx.r[31] = sx32(0x80000404);
        rt.interpreter().run(ctx, 0x80200000);
        uint64_t stored = 0;
        for (int i = 0; i < 8; ++i) stored = stored << 8 | data[i];
        EXPECT_EQ(store ? stored : ctx.r[2], c.expected);
        if (c.op == Opcode::SC || c.op == Opcode::SCD) {
            EXPECT_EQ(ctx.r[2], c.rt);
        }
        EXPECT_EQ(ctx.llbit, c.llbit_after);
    }
    EXPECT_FALSE(rt.abort_current_thread_);
}

constexpr uint32_t kLifted = 0x80000500;
void lifted_add(CpuContext& ctx) { ctx.r[2] = ctx.r[4] + 1000; }
int g_after = 0;
void lifted_entry(CpuContext& ctx) {
    ctx.r[31] = sx32(0x80000444);
    n64_rt::call_vaddr(ctx, 0x80200000);
    if (!global_runtime().abort_current_thread_) ++g_after;
}

// Lifted code calls interpreted code, which calls lifted code, links through bgezal and bltzal,
// and leaves with a tail call into lifted code that returns to the first caller.
TEST_F(Interpreter, CallsAndJumpsBetweenInterpretedAndLiftedCode) {
    auto& rt = global_runtime();
    rt.register_function_table({{0x80000400, &lifted_entry}, {kLifted, &lifted_add}});
    const std::vector<uint32_t> program = {
        addu(23, 31, 0),         // 0x00  s7 = ra
        jal(kLifted),            // 0x04  lifted: v0 = a0 + 1000
        addiu(4, 0, 5),          // 0x08
        addu(16, 2, 0),          // 0x0C  s0 = 1005
        regimm(0, 17, 8),        // 0x10  bgezal $zero, sub
        kNop,                    // 0x14
        addu(17, 2, 0),          // 0x18  s1 = 77
        regimm(0, 16, 6),        // 0x1C  bltzal $zero, sub: not taken, still links
        kNop,                    // 0x20
        addu(18, 31, 0),         // 0x24  s2 = the link, 0x80200024
        addu(31, 23, 0),         // 0x28
        j(kLifted),              // 0x2C  tail call: lifted returns to our caller
        addiu(4, 0, 9),          // 0x30
        jr(31),                  // 0x34  sub
        addiu(2, 0, 77),         // 0x38
    };
    ASSERT_EQ(korvix::decode_instruction(program[4], 0x80200010).op, Opcode::BGEZAL);
    ASSERT_EQ(korvix::decode_instruction(program[4], 0x80200010).target, 0x80200034u);
    ASSERT_EQ(korvix::decode_instruction(program[7], 0x8020001C).op, Opcode::BLTZAL);
    put_words(0x80200000, program);
    g_after = 0;
    rt.boot_and_run_entry();
    EXPECT_FALSE(rt.abort_current_thread_);
    EXPECT_EQ(g_after, 1);
    const CpuContext& ctx = rt.cpu();
    EXPECT_EQ(ctx.r[16], 1005u);
    EXPECT_EQ(ctx.r[17], 77u);
    EXPECT_EQ(ctx.r[18], sx32(0x80200024));
    EXPECT_EQ(ctx.r[2], 1009u);
    EXPECT_EQ(rt.interpreter().entries(), (std::set<uint32_t>{0x80200000u, 0x80200034u}));
    EXPECT_EQ(rt.interpreter().instructions(), 15u);  // the not-taken bltzal's slot runs too
}

int g_called = 0;
void lifted_mark(CpuContext&) { ++g_called; }

// bal to the instruction after its delay slot reads the pc and goes on there, even where
// discovery made a function of that address (it seeds every call target): nothing is called.
TEST_F(Interpreter, BalToTheNextInstructionCallsNothing) {
    auto& rt = global_runtime();
    rt.register_function_table({{0x8020000C, &lifted_mark}});
    put_words(0x80200000, {addu(23, 31, 0), regimm(0, 17, 1), kNop, addu(16, 31, 0), jr(23), kNop});
    ASSERT_EQ(korvix::decode_instruction(regimm(0, 17, 1), 0x80200004).target, 0x8020000Cu);
    CpuContext ctx;
    ctx.rdram = rt.rdram().data();
    ctx.r[31] = sx32(0x80000404);
    g_called = 0;
    rt.interpreter().run(ctx, 0x80200000);
    EXPECT_EQ(g_called, 0);
    EXPECT_EQ(ctx.r[16], sx32(0x8020000C));
    EXPECT_FALSE(rt.abort_current_thread_);
}

TEST_F(Interpreter, AliasesOfALiftedFunctionCallIt) {
    auto& rt = global_runtime();
    rt.register_function_table({{kLifted, &lifted_add}});
    for (uint32_t alias : {kLifted, kLifted + 0x20000000u, kLifted & 0x1FFFFFFFu}) {
        CpuContext& ctx = rt.cpu();
        ctx.r[2] = 0;
        ctx.r[4] = alias;
        n64_rt::call_vaddr(ctx, alias);
        EXPECT_EQ(ctx.r[2], uint64_t{alias} + 1000) << std::hex << alias;
    }
    EXPECT_TRUE(rt.interpreter().entries().empty());
    EXPECT_FALSE(rt.abort_current_thread_);
}

TEST_F(Interpreter, RunsThatCannotGoOnStopWithATraceLine) {
    auto& rt = global_runtime();
    struct Case {
        std::vector<uint32_t> code;
        uint32_t at;
        std::string last_line;
    };
    const Case cases[] = {
        // A jump into cartridge space, where there is neither lifted code nor RDRAM.
        {{lui(25, 0xB000), jr(25), kNop}, 0x80200000, "call_vaddr: no function registered at 0xb0000000"},
        // A jump to an address that is not word-aligned.
        {{lui(25, 0x8020), addiu(25, 25, 0x102), jr(25), kNop}, 0x80200000, "call_vaddr: no function registered at 0x80200102"},
        // Straight on past the end of RDRAM.
        {{kNop, kNop}, 0x807FFFF8, "Interpreter: ran out of RDRAM at 0x80800000"},
    };
    for (const Case& c : cases) {
        rt.abort_current_thread_ = false;
        put_words(c.at, c.code);
        CpuContext& ctx = rt.cpu();
        ctx.r[31] = sx32(0x80000404);
        n64_rt::call_vaddr(ctx, c.at);
        EXPECT_TRUE(rt.abort_current_thread_);
        EXPECT_EQ(rt.trace_log().back(), c.last_line);
    }
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void lifted_return(CpuContext&) {}

// The file lists every address interpretation started at; a later run that interprets nothing
// leaves it empty rather than telling of code it no longer needed.
TEST_F(Interpreter, LearnedAddressFileFollowsTheLastRun) {
    auto& rt = global_runtime();
    rt.watchdog_limit = std::chrono::milliseconds(10000);
    const auto file = std::filesystem::temp_directory_path() / "tessaro_learned.txt";
    std::filesystem::remove(file);
    rt.learned_addresses_file = file.string();
    put_words(0x80000400, {addu(23, 31, 0), jal(0x80200000), kNop, addu(31, 23, 0), jr(31), kNop});
    put_words(0x80200000, {jr(31), kNop});
    rt.boot_and_run_entry();
    EXPECT_FALSE(rt.abort_current_thread_);
    EXPECT_EQ(read_file(file), "0x80000400\n0x80200000\n");
    EXPECT_EQ(rt.trace_log().back(),
              "Interpreter: 8 instructions interpreted from 2 addresses with no lifted function: 0x80000400, 0x80200000");

    rt.register_function_table({{0x80000400, &lifted_return}});
    rt.boot_and_run_entry();
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(read_file(file), "");
    std::filesystem::remove(file);
    rt.boot_and_run_entry();
    EXPECT_FALSE(std::filesystem::exists(file));  // nothing to say, no file made
    rt.watchdog_limit = std::chrono::milliseconds(0);
}

TEST_F(Interpreter, TheWatchdogStopsAnInterpretedSpin) {
    auto& rt = global_runtime();
    // beq $zero, $zero, . with work in its delay slot: a spin, not an idle loop (`b .`).
    put_words(0x80000400, {i_type(4, 0, 0, 0xFFFF), addiu(8, 8, 1)});
    const auto saved = rt.watchdog_limit;
    rt.watchdog_limit = std::chrono::milliseconds(100);
    rt.boot_and_run_entry();
    rt.watchdog_limit = saved;
    EXPECT_TRUE(rt.abort_current_thread_);
    const auto& trace = rt.trace_log();
    EXPECT_NE(std::find(trace.begin(), trace.end(), "Watchdog: program stopped after 100 ms"), trace.end());
    EXPECT_GT(rt.interpreter().instructions(), 1000u);
}

}  // namespace

namespace {

// BREAK and SYSCALL as the interpreter takes them: nothing while no vector is installed; with one,
// BREAK's handler steps EPC past it and returns to the host frame of the exception, and SYSCALL's
// sends EPC somewhere no host frame leads (as a scheduler that edits a thread's PC does), where
// the interpreter runs on: into an idle loop, which the capture plan's stop field ends.
TEST_F(Interpreter, ExceptionsReturnToTheirFrameOrRunOnAtEpc) {
    auto& rt = global_runtime();
    const std::vector<uint32_t> program = {
        addiu(8, 0, 1),         // 400
        0x0000000Du,            // 404 break
        addiu(9, 0, 2),         // 408
        0x0000000Cu,            // 40c syscall
        addiu(10, 0, 3),        // 410 skipped once the handler moves EPC
        jr(31),          kNop,  // 414
    };
    const std::vector<uint32_t> moved_to = {addiu(11, 0, 4), j(0x80000504), kNop};  // 500: `j .`
    const std::vector<uint32_t> handler = {
        0x401A6800u,                // 180 mfc0 k0, Cause
        i_type(12, 26, 26, 0x7C),   // 184 andi k0, k0, 0x7c
        addiu(27, 0, 9 << 2),       // 188 addiu k1, zero, BREAK's code
        i_type(4, 26, 27, 5),       // 18c beq k0, k1, 1a4
        kNop,                       // 190
        lui(26, 0x8000),            // 194 SYSCALL: EPC = 0x80000500
        i_type(13, 26, 26, 0x500),  // 198
        0x409A7000u,                // 19c mtc0 k0, EPC
        0x42000018u,                // 1a0 eret
        0x401A7000u,                // 1a4 BREAK: mfc0 k0, EPC
        addiu(26, 26, 4),           // 1a8
        0x409A7000u,                // 1ac mtc0 k0, EPC
        0x42000018u,                // 1b0 eret
    };
    ASSERT_EQ(korvix::decode_instruction(0x42000018u, 0).op, Opcode::ERET);
    ASSERT_EQ(korvix::decode_instruction(0x409A7000u, 0).op, Opcode::MTC0);
    for (const bool vector : {false, true}) {
        SCOPED_TRACE(vector ? "vector installed" : "no vector");
        put_words(0x80000400, program);
        put_words(0x80000500, moved_to);
        put_words(0x80000180, vector ? handler : std::vector<uint32_t>(handler.size(), 0));
        rt.capture_plan = n64_rt::CapturePlan{{}, {}, 2};
        rt.boot_and_run_entry();
        const CpuContext& ctx = rt.cpu();
        EXPECT_EQ(ctx.r[8], 1u);
        EXPECT_EQ(ctx.r[9], 2u) << "back after the BREAK";
        EXPECT_EQ(ctx.r[10], vector ? 0u : 3u);
        EXPECT_EQ(ctx.r[11], vector ? 4u : 0u) << "on at the EPC the handler wrote";
        const bool stopped =
            std::count(rt.trace_log().begin(), rt.trace_log().end(), "Capture: program stopped after field 2") == 1;
        EXPECT_EQ(stopped, vector) << "only the idle loop runs until the stop";
        if (vector) {
            EXPECT_EQ((rt.read_cop0(13) >> 2) & 31, 8u) << "SYSCALL's code last";
        }
        EXPECT_EQ(rt.read_cop0(12) & 2u, 0u) << "no exception level left";
    }
}

// Two threads that switch at each SYSCALL: the handler saves the running one's EPC and $sp into
// its record and restores the other's. The second thread runs on a fiber of its own, started at
// its entry; each switch after that goes back to the frame its SYSCALL left on its own fiber.
TEST_F(Interpreter, ThreadsSwitchBetweenFibersOfTheirOwn) {
    auto& rt = global_runtime();
    constexpr uint32_t kRecords = 0x80200000;  // {EPC, $sp} of threads 0 and 1, then the running one
    const uint32_t syscall = 0x0000000Cu, mfc0_epc = 0x401A7000u, mtc0_epc = 0x409A7000u, eret = 0x42000018u;
    const auto lw = [](uint32_t rt_, uint32_t base, int32_t off) { return i_type(35, base, rt_, static_cast<uint32_t>(off)); };
    const auto sw = [](uint32_t rt_, uint32_t base, int32_t off) { return i_type(43, base, rt_, static_cast<uint32_t>(off)); };
    const std::vector<uint32_t> thread0 = {
        lui(10, 0x8020),       // 400
        lw(9, 10, 32),         // 404 its count, +1
        addiu(9, 9, 1),        // 408
        sw(9, 10, 32),         // 40c
        syscall,               // 410
        addiu(1, 0, 10),       // 414 ten times, then idle
        i_type(5, 9, 1, -6),   // 418 bne t1, at, 404
        kNop,                  // 41c
        j(0x80000420), kNop,   // 420
    };
    const std::vector<uint32_t> thread1 = {
        lui(12, 0x8020),       // 600
        lw(11, 12, 36),        // 604 its count, +1
        addiu(11, 11, 1),      // 608
        sw(11, 12, 36),        // 60c
        syscall,               // 610
        j(0x80000604), kNop,   // 614
    };
    const std::vector<uint32_t> handler = {
        lui(26, 0x8020),                 // 180 the running thread's record
        lw(27, 26, 16),                  // 184
        r_type(0, 27, 27, 3, 0),         // 188 sll k1, k1, 3
        addu(27, 26, 27),                // 18c
        mfc0_epc,                        // 190 it goes on past its SYSCALL
        addiu(26, 26, 4),                // 194
        sw(26, 27, 0),                   // 198
        sw(29, 27, 4),                   // 19c
        lui(26, 0x8020),                 // 1a0 the other one
        lw(27, 26, 16),                  // 1a4
        i_type(14, 27, 27, 1),           // 1a8 xori k1, k1, 1
        sw(27, 26, 16),                  // 1ac
        r_type(0, 27, 27, 3, 0),         // 1b0
        addu(27, 26, 27),                // 1b4
        lw(26, 27, 0),                   // 1b8
        lw(29, 27, 4),                   // 1bc
        mtc0_epc, kNop, eret,            // 1c0
    };
    ASSERT_EQ(korvix::decode_instruction(r_type(0, 27, 27, 3, 0), 0).op, Opcode::SLL);
    ASSERT_EQ(korvix::decode_instruction(i_type(14, 27, 27, 1), 0).op, Opcode::XORI);
    put_words(0x80000400, thread0);
    put_words(0x80000600, thread1);
    put_words(0x80000180, handler);
    put_words(kRecords, {0, 0, 0x80000600, 0x80180000, 0, 0, 0, 0, 0, 0});
    rt.capture_plan = n64_rt::CapturePlan{{}, {}, 2};
    rt.boot_and_run_entry();
    const uint8_t* counts = rt.rdram().data() + (kRecords & 0x1FFFFFFFu) + 32;
    EXPECT_EQ(counts[3], 10u) << "thread 0's turns";
    EXPECT_EQ(counts[7], 10u) << "thread 1's turns, one between each two of thread 0's";
    EXPECT_EQ(static_cast<uint32_t>(rt.cpu().r[29]), n64_rt::kStackTop) << "thread 0 on its own stack at the end";
    EXPECT_EQ(std::count(rt.trace_log().begin(), rt.trace_log().end(), "Threads: 1 host fibers, at most 1 at once"), 1)
        << "one fiber, for thread 1, the whole run";
    EXPECT_EQ(rt.guest_fibers(), 0u) << "retired when the program stopped";
}

}  // namespace

namespace {

// The TLB as code and data meet it, where the hardware programs (tests/emulator/programs/hw_tlb.S)
// cannot look: pages the TLB puts in frames apart, lifted code at a mapped address, and the
// refill vector of each addressing mode.
constexpr uint32_t mtc0(uint32_t rt, uint32_t rd) { return 0x40800000u | rt << 16 | rd << 11; }
constexpr uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return i_type(13, rs, rt, imm); }
constexpr uint32_t lw(uint32_t rt, uint32_t base, int32_t offset) {
    return i_type(35, base, rt, static_cast<uint32_t>(offset));
}
constexpr uint32_t kTlbwr = 0x42000006u, kEret = 0x42000018u;
constexpr uint32_t kK0 = 26, kK1 = 27;

// EntryLo of a frame: cacheable, writable, valid, global.
constexpr uint64_t entry_lo(uint32_t phys) { return (phys >> 12) << 6 | 3u << 3 | 7u; }

void lifted_at_mapped_address(CpuContext& ctx) { ctx.r[2] = 111; }

// A branch in a mapped page's last word has its delay slot in the next virtual page, which the TLB
// may put in any frame: the slot is the word there, not the one after the branch in RDRAM.
TEST_F(Interpreter, ADelaySlotInTheNextPageComesFromItsOwnFrame) {
    auto& rt = global_runtime();
    rt.tlb().write(0, 0, 0x00400000, entry_lo(0x200000), entry_lo(0x300000));
    put_words(0x80200FF8, {addiu(9, 0, 1), jr(31), addiu(8, 0, 99)});
    put_words(0x80300000, {addiu(8, 0, 7)});
    CpuContext ctx;
    ctx.rdram = rt.rdram().data();
    ctx.r[31] = sx32(0x80000404);
    rt.interpreter().run(ctx, 0x00400FF8);
    EXPECT_EQ(ctx.r[9], 1u);
    EXPECT_EQ(ctx.r[8], 7u) << "the slot of the next virtual page";
}

// A function lifted for a mapped address runs while the mapping leads to the frame it first ran
// from; mapped elsewhere, the interpreter runs what that frame holds.
TEST_F(Interpreter, ALiftedFunctionAtAMappedAddressRunsWhileItsFrameIsMapped) {
    auto& rt = global_runtime();
    rt.register_function_table({{0x00500000u, &lifted_at_mapped_address}});
    put_words(0x80250000, {jr(31), addiu(2, 0, 222)});
    put_words(0x80260000, {jr(31), addiu(2, 0, 333)});
    const auto call_through = [&](uint32_t frame) {
        rt.tlb().write(0, 0, 0x00500000, entry_lo(frame), entry_lo(frame + 0x1000));
        CpuContext& ctx = rt.cpu();
        ctx.r[2] = 0;
        ctx.r[31] = sx32(0x80000404);
        n64_rt::call_vaddr(ctx, 0x00500000);
        return ctx.r[2];
    };
    EXPECT_EQ(call_through(0x250000), 111u) << "the frame of its first run";
    EXPECT_EQ(call_through(0x260000), 333u) << "another frame: its code, interpreted";
    EXPECT_EQ(call_through(0x250000), 111u);
}

// A miss refills through 0x80000000, or 0x80000080 with Status.KX set (64-bit kernel addressing),
// with BadVAddr, EntryHi's VPN2, Context and XContext for the handler; with EXL set nothing is
// delivered and the access reads the address as unmapped, as before the TLB was modelled.
TEST_F(Interpreter, MissesRefillThroughTheVectorOfTheAddressingMode) {
    auto& rt = global_runtime();
    for (const auto& [vector, marker] : {std::pair{0x80000000u, 0x11u}, std::pair{0x80000080u, 0x22u}})
        put_words(vector, {ori(kK0, 0, static_cast<uint32_t>(entry_lo(0x270000))), mtc0(kK0, 2), addiu(kK0, kK0, 0x40),
                           mtc0(kK0, 3), mtc0(0, 5), kTlbwr, addiu(kK1, 0, static_cast<int32_t>(marker)), kEret});
    put_words(0x80270000, {0, 0x600DF00Du});
    put_words(0x80620000, {0, 0x0BADF00Du});
    const struct {
        uint32_t status;
        uint32_t page;
        uint32_t k1;
        uint32_t value;
    } cases[] = {
        {0x30000000u, 0x00600000, 0x11, 0x600DF00Du},
        {0x30000080u, 0x00610000, 0x22, 0x600DF00Du},  // KX
        {0x30000002u, 0x00620000, 0, 0x0BADF00Du},     // EXL: not delivered
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        rt.cop0().set_status(c.status);
        put_words(0x80200000, {lui(8, c.page >> 16), lw(9, 8, 4), jr(31), kNop});
        CpuContext ctx;
        ctx.rdram = rt.rdram().data();
        ctx.r[31] = sx32(0x80000404);
        rt.interpreter().run(ctx, 0x80200000);
        EXPECT_EQ(ctx.r[9], sx32(c.value));
        EXPECT_EQ(ctx.r[kK1], c.k1) << "the vector that ran";
        if (c.k1 == 0) continue;
        EXPECT_EQ(rt.read_cop0(n64_rt::cop0::kBadVAddr), c.page + 4);
        EXPECT_EQ(rt.read_cop0(n64_rt::cop0::kEntryHi) & ~0xFFull, c.page);
        EXPECT_EQ(rt.read_cop0(n64_rt::cop0::kContext), uint64_t{c.page >> 13} << 4);
        EXPECT_EQ(rt.read_cop0(n64_rt::cop0::kXContext), uint64_t{c.page >> 13} << 4) << "region 0: KUSEG";
        EXPECT_EQ((rt.read_cop0(n64_rt::cop0::kCause) >> 2) & 31, 2u) << "TLBL";
        EXPECT_EQ(rt.read_cop0(n64_rt::cop0::kEpc), sx32(0x80200004));
    }
    rt.cop0().set_status(n64_rt::cop0::kBootStatus);
}

}  // namespace
