// Whole functions: small programs (words from GNU as, linked at 0x80000400) placed in a test ROM,
// emitted and compared with the complete expected text and counters.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "korvix/format.hpp"
#include "recompiler/code_emitter.hpp"
#include "rom_builder.hpp"

namespace korvix {
namespace {

constexpr uint32_t kBase = 0x80000400;

RomImage rom_of(const std::vector<uint32_t>& words) {
    tools::RomSpec spec;
    spec.code = tools::words_to_bytes(words);
    RomImage rom;
    rom.bytes = tools::build_rom(spec);
    rom.parse_header();
    return rom;
}

FunctionInfo function_at(uint32_t start, uint32_t end) {
    FunctionInfo f;
    f.start = start;
    f.end = end;
    f.rom_offset = 0x1000 + (start - kBase);
    f.name = format("func_{:08X}", start);
    return f;
}

struct Emitted {
    std::string text;
    EmitStats stats;
};

Emitted emit(const std::vector<uint32_t>& words, const FunctionInfo& f, const std::vector<LibultraMatch>& matches = {}) {
    const RomImage rom = rom_of(words);
    FunctionMap map;
    FaultLog log;
    const CodeEmitter emitter(rom, map, matches, log);
    Emitted out;
    out.text = emitter.emit_function(f, out.stats);
    return out;
}

void expect_stats(const EmitStats& s, uint64_t hooks, uint64_t instructions, uint64_t unhandled) {
    EXPECT_EQ(s.functions_emitted, 0u);  // counted by the project writers, not here
    EXPECT_EQ(s.libultra_hooks, hooks);
    EXPECT_EQ(s.instructions_emitted, instructions);
    EXPECT_EQ(s.unhandled_op_comments, unhandled);
}

TEST(FunctionEmitter, CallsReturnsAndJumps) {
    const std::vector<uint32_t> words = {
        0x27bdffe8,  // 400 addiu sp,sp,-24
        0x0c000200,  // 404 jal 0x80000800
        0xafbf0014,  // 408   sw ra,20(sp)
        0x0320f809,  // 40c jalr t9
        0x02002025,  // 410   or a0,s0,zero
        0x08000105,  // 414 j 0x80000414 (itself)
        0x00000000,  // 418   nop
        0x08000100,  // 41c j 0x80000400 (inside)
        0x24020001,  // 420   addiu v0,zero,1
        0x08000240,  // 424 j 0x80000900 (outside)
        0x00000000,  // 428   nop
        0x01000008,  // 42c jr t0
        0x8fbf0014,  // 430   lw ra,20(sp)
        0x03e00008,  // 434 jr ra
        0x27bd0018,  // 438   addiu sp,sp,24
    };
    const Emitted e = emit(words, function_at(kBase, 0x8000043C));
    // The jr t0 makes the head keep the return address; the calls write theirs before their
    // delay slots run (so the sw stores the new $ra, as on the VR4300). Each transfer counts its
    // block (the addiu, the jal and its slot: 3) at a safe point that names where the program goes
    // on; the return only counts.
    EXPECT_EQ(e.text, R"(void func_80000400(n64_rt::CpuContext& ctx) {
    ctx.r[0] = 0;
    const uint32_t entry_ra = static_cast<uint32_t>(ctx.r[31]);
L_80000400:;
    ctx.r[29] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[29]) + static_cast<int32_t>(-24))));
// 80000404
    ctx.r[31] = 0xffffffff8000040cull;
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 20, static_cast<uint32_t>(ctx.r[31]), 0x80000409u);
    if (n64_rt::safe_point(ctx, 3, 0x80000800u)) return;
    n64_rt::call_vaddr(ctx, 0x80000800u); if (n64_rt::global_runtime().abort_current_thread_) return;
// 8000040C
    { uint32_t target = static_cast<uint32_t>(ctx.r[25]);
    ctx.r[31] = 0xffffffff80000414ull;
    ctx.r[4] = ctx.r[16] | ctx.r[0];
    if (n64_rt::safe_point(ctx, 2, target)) return;
    n64_rt::call_vaddr(ctx, target); if (n64_rt::global_runtime().abort_current_thread_) return; }
// 80000414
    // nop
    n64_rt::elapse(2);
    while (!n64_rt::global_runtime().idle(ctx, 0x80000414u)) {
    }
    return;
// 8000041C
    ctx.r[2] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[0]) + static_cast<int32_t>(1))));
    { if (n64_rt::safe_point(ctx, 2, 0x80000400u)) return; goto L_80000400; }
// 80000424
    // nop
    if (n64_rt::safe_point(ctx, 2, 0x80000900u)) return;
    n64_rt::call_vaddr(ctx, 0x80000900u); return;
// 8000042C
    { uint32_t target = static_cast<uint32_t>(ctx.r[8]);
    ctx.r[31] = static_cast<uint64_t>(static_cast<int64_t>(n64_rt::mem_read<int32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 20, 0x80000431u)));
    if (n64_rt::safe_point(ctx, 2, target)) return;
    if (target == entry_ra) return;
    n64_rt::call_vaddr(ctx, target); return; }
// 80000434
    ctx.r[29] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[29]) + static_cast<int32_t>(24))));
    n64_rt::elapse(2);
    return;
}
)");
    // addiu plus five non-zero delay slots; the two nop slots and the jumps are not counted.
    expect_stats(e.stats, 0, 6, 0);
}

TEST(FunctionEmitter, BranchesInsideOutsideAndIntoDelaySlots) {
    const std::vector<uint32_t> words = {
        0x10850002,  // 400 beq a0,a1,0x8000040c (forward)
        0x24020001,  // 404   addiu v0,zero,1
        0x24420001,  // 408 addiu v0,v0,1
        0x5480fffe,  // 40c bnel a0,zero,0x80000408 (likely, backward)
        0x24030002,  // 410   addiu v1,zero,2
        0x0491fffa,  // 414 bgezal a0,0x80000400 (a call: no goto)
        0x24c60001,  // 418   addiu a2,a2,1
        0x1000ffff,  // 41c beq zero,zero,0x8000041c (itself)
        0x24e70001,  // 420   addiu a3,a3,1
        0x14850005,  // 424 bne a0,a1,0x8000043c (outside)
        0x24840001,  // 428   addiu a0,a0,1
        0x10850000,  // 42c beq a0,a1,0x80000430 (its own delay slot)
        0x24a50001,  // 430   addiu a1,a1,1
        0x03e00008,  // 434 jr ra
        0x00000000,  // 438   nop
        0x00000000,  // 43c (past the end)
    };
    const Emitted e = emit(words, function_at(kBase, 0x8000043C));
    // Nothing jumps to 400 now: the bgezal calls it. The `b .` with work in its slot is a loop,
    // not an idle loop. A likely branch not taken counts itself without its slot.
    EXPECT_EQ(e.text, R"(void func_80000400(n64_rt::CpuContext& ctx) {
    ctx.r[0] = 0;
// 80000400
    { bool take = (ctx.r[4] == ctx.r[5]);
    ctx.r[2] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[0]) + static_cast<int32_t>(1))));
    if (n64_rt::safe_point(ctx, 2, take ? 0x8000040cu : 0x80000408u)) return;
    if (take) goto L_8000040C; }
L_80000408:;
    ctx.r[2] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[2]) + static_cast<int32_t>(1))));
    n64_rt::elapse(1);
L_8000040C:;
    if (ctx.r[4] != ctx.r[0]) {
    ctx.r[3] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[0]) + static_cast<int32_t>(2))));
        if (n64_rt::safe_point(ctx, 2, 0x80000408u)) return;
        goto L_80000408;
    }
    n64_rt::elapse(1);
// 80000414
    { bool take = (static_cast<int64_t>(ctx.r[4]) >= 0);
    ctx.r[31] = 0xffffffff8000041cull;
    ctx.r[6] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[6]) + static_cast<int32_t>(1))));
    if (n64_rt::safe_point(ctx, 2, take ? 0x80000400u : 0x8000041cu)) return;
    if (take) { n64_rt::call_vaddr(ctx, 0x80000400u); if (n64_rt::global_runtime().abort_current_thread_) return; } }
L_8000041C:;
    { bool take = (ctx.r[0] == ctx.r[0]);
    ctx.r[7] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[7]) + static_cast<int32_t>(1))));
    if (n64_rt::safe_point(ctx, 2, take ? 0x8000041cu : 0x80000424u)) return;
    if (take) goto L_8000041C; }
// 80000424
    { bool take = (ctx.r[4] != ctx.r[5]);
    ctx.r[4] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[4]) + static_cast<int32_t>(1))));
    if (n64_rt::safe_point(ctx, 2, take ? 0x8000043cu : 0x8000042cu)) return;
    if (take) { n64_rt::call_vaddr(ctx, 0x8000043cu); return; } }
// 8000042C
    { bool take = (ctx.r[4] == ctx.r[5]);
    ctx.r[5] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[5]) + static_cast<int32_t>(1))));
    if (n64_rt::safe_point(ctx, 2, take ? 0x80000430u : 0x80000434u)) return;
    if (take) { n64_rt::call_vaddr(ctx, 0x80000430u); return; } }
// 80000434
    // nop
    n64_rt::elapse(2);
    return;
}
)");
    expect_stats(e.stats, 0, 7, 0);
}

// Each branch form that does not link, on a branch to its own address, which is always a label.
struct BranchCase {
    uint32_t word;
    const char* assembly;
    const char* condition;
    bool likely;
};

constexpr BranchCase kBranchForms[] = {
    {0x1085ffff, "beq a0,a1", "ctx.r[4] == ctx.r[5]", false},
    {0x1485ffff, "bne a0,a1", "ctx.r[4] != ctx.r[5]", false},
    {0x1880ffff, "blez a0", "static_cast<int64_t>(ctx.r[4]) <= 0", false},
    {0x1c80ffff, "bgtz a0", "static_cast<int64_t>(ctx.r[4]) > 0", false},
    {0x0480ffff, "bltz a0", "static_cast<int64_t>(ctx.r[4]) < 0", false},
    {0x0481ffff, "bgez a0", "static_cast<int64_t>(ctx.r[4]) >= 0", false},
    {0x5085ffff, "beql a0,a1", "ctx.r[4] == ctx.r[5]", true},
    {0x5485ffff, "bnel a0,a1", "ctx.r[4] != ctx.r[5]", true},
    {0x5880ffff, "blezl a0", "static_cast<int64_t>(ctx.r[4]) <= 0", true},
    {0x5c80ffff, "bgtzl a0", "static_cast<int64_t>(ctx.r[4]) > 0", true},
    {0x0482ffff, "bltzl a0", "static_cast<int64_t>(ctx.r[4]) < 0", true},
    {0x0483ffff, "bgezl a0", "static_cast<int64_t>(ctx.r[4]) >= 0", true},
    {0x4500ffff, "bc1f", "!ctx.cp1_cond", false},
    {0x4501ffff, "bc1t", "ctx.cp1_cond", false},
    {0x4502ffff, "bc1fl", "!ctx.cp1_cond", true},
    {0x4503ffff, "bc1tl", "ctx.cp1_cond", true},
};

TEST(FunctionEmitter, EveryBranchForm) {
    const std::string delay =
        "    ctx.r[2] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[2]) + "
        "static_cast<int32_t>(1))));";
    for (const BranchCase& c : kBranchForms) {
        SCOPED_TRACE(c.assembly);
        // branch to itself; addiu v0,v0,1 in its slot; jr ra; nop
        const Emitted e = emit({c.word, 0x24420001, 0x03e00008, 0x00000000}, function_at(kBase, 0x80000410));
        const std::string block =
            c.likely ? format(
                           "    if ({}) {{\n{}\n        if (n64_rt::safe_point(ctx, 2, 0x80000400u)) return;\n"
                           "        goto L_80000400;\n    }}\n    n64_rt::elapse(1);\n",
                           c.condition, delay)
                     : format(
                           "    {{ bool take = ({});\n{}\n    if (n64_rt::safe_point(ctx, 2, take ? 0x80000400u : "
                           "0x80000408u)) return;\n    if (take) goto L_80000400; }}\n",
                           c.condition, delay);
        EXPECT_EQ(e.text, "void func_80000400(n64_rt::CpuContext& ctx) {\n    ctx.r[0] = 0;\nL_80000400:;\n" + block +
                              "// 80000408\n    // nop\n    n64_rt::elapse(2);\n    return;\n}\n");
        expect_stats(e.stats, 0, 1, 0);
    }
}

// `j .` idles only with an empty delay slot; with work in the slot it loops, the work done each
// time round (as the interpreter runs it).
TEST(FunctionEmitter, SelfJumpWithWorkInItsSlotLoops) {
    const Emitted e = emit({0x08000100 /* j 0x80000400 */, 0x24420001, 0x03e00008, 0}, function_at(kBase, 0x80000410));
    EXPECT_EQ(e.text, R"(void func_80000400(n64_rt::CpuContext& ctx) {
    ctx.r[0] = 0;
L_80000400:;
    ctx.r[2] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[2]) + static_cast<int32_t>(1))));
    { if (n64_rt::safe_point(ctx, 2, 0x80000400u)) return; goto L_80000400; }
// 80000408
    // nop
    n64_rt::elapse(2);
    return;
}
)");
}

// JALR links its rd; through $zero it links nowhere (and $zero stays 0).
TEST(FunctionEmitter, JalrLinksItsDestination) {
    const Emitted e = emit({0x03202809 /* jalr a1,t9 */, 0, 0x03200009 /* jalr zero,t9 */, 0, 0x03e00008, 0},
                           function_at(kBase, 0x80000418));
    EXPECT_EQ(e.text, R"(void func_80000400(n64_rt::CpuContext& ctx) {
    ctx.r[0] = 0;
// 80000400
    { uint32_t target = static_cast<uint32_t>(ctx.r[25]);
    ctx.r[5] = 0xffffffff80000408ull;
    // nop
    if (n64_rt::safe_point(ctx, 2, target)) return;
    n64_rt::call_vaddr(ctx, target); if (n64_rt::global_runtime().abort_current_thread_) return; }
// 80000408
    { uint32_t target = static_cast<uint32_t>(ctx.r[25]);
    // nop
    if (n64_rt::safe_point(ctx, 2, target)) return;
    n64_rt::call_vaddr(ctx, target); if (n64_rt::global_runtime().abort_current_thread_) return; }
// 80000410
    // nop
    n64_rt::elapse(2);
    return;
}
)");
}

// The linking branches and a likely branch out of the function, each in the first word of
// branch; addiu v0,v0,1; jr ra; nop. Their target 0x80000410 lies outside, 0x80000408 is the
// instruction after the delay slot (the bal that reads the pc: nothing is called).
TEST(FunctionEmitter, LinkingBranchesAndLikelyBranchesOut) {
    const std::string delay =
        "    ctx.r[2] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[2]) + "
        "static_cast<int32_t>(1))));";
    const std::string link = "    ctx.r[31] = 0xffffffff80000408ull;\n";
    const std::string call = "n64_rt::call_vaddr(ctx, 0x80000410u); if (n64_rt::global_runtime().abort_current_thread_) return;";
    // Taken or not, the link is written before the delay slot; the safe point names the target
    // or the instruction after the slot; a likely branch not taken counts itself alone.
    const auto linking = [&](const char* condition) {
        return format(
            "    {{ bool take = ({});\n{}{}\n    if (n64_rt::safe_point(ctx, 2, take ? 0x80000410u : 0x80000408u)) "
            "return;\n    if (take) {{ {} }} }}\n",
            condition, link, delay, call);
    };
    const auto linking_likely = [&](const char* condition) {
        return format(
            "    {{ bool take = ({});\n{}    if (take) {{\n{}\n        if (n64_rt::safe_point(ctx, 2, 0x80000410u)) "
            "return;\n        {}\n    }} else {{\n        n64_rt::elapse(1);\n    }} }}\n",
            condition, link, delay, call);
    };
    const struct {
        uint32_t word;
        const char* assembly;
        std::string block;
    } cases[] = {
        {0x04900003, "bltzal a0,0x80000410", linking("static_cast<int64_t>(ctx.r[4]) < 0")},
        {0x04910003, "bgezal a0,0x80000410", linking("static_cast<int64_t>(ctx.r[4]) >= 0")},
        {0x04920003, "bltzall a0,0x80000410", linking_likely("static_cast<int64_t>(ctx.r[4]) < 0")},
        {0x04930003, "bgezall a0,0x80000410", linking_likely("static_cast<int64_t>(ctx.r[4]) >= 0")},
        {0x04110001, "bal 0x80000408", link + delay + "\n    n64_rt::elapse(2);\n"},
        {0x04130001, "bgezall zero,0x80000408",
         format("    {{ bool take = (static_cast<int64_t>(ctx.r[0]) >= 0);\n{}    if (take) {{\n{}\n    }}\n"
                "    n64_rt::elapse(take ? 2 : 1); }}\n",
                link, delay)},
        {0x50850003, "beql a0,a1,0x80000410",
         format("    if (ctx.r[4] == ctx.r[5]) {{\n{}\n        if (n64_rt::safe_point(ctx, 2, 0x80000410u)) return;\n"
                "        n64_rt::call_vaddr(ctx, 0x80000410u); return;\n    }}\n    n64_rt::elapse(1);\n",
                delay)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.assembly);
        const Emitted e = emit({c.word, 0x24420001, 0x03e00008, 0x00000000}, function_at(kBase, 0x80000410));
        EXPECT_EQ(e.text, "void func_80000400(n64_rt::CpuContext& ctx) {\n    ctx.r[0] = 0;\n// 80000400\n" + c.block +
                              "// 80000408\n    // nop\n    n64_rt::elapse(2);\n    return;\n}\n");
        expect_stats(e.stats, 0, 1, 0);
    }
}

const std::vector<uint32_t> kJumpTableWords = {
    0x8c880000,  // 400 lw t0,0(a0)
    0x01000008,  // 404 jr t0
    0x00000000,  // 408   nop
    0x03e00008,  // 40c case 0: jr ra
    0x2402000a,  // 410   addiu v0,zero,10
    0x03e00008,  // 414 case 1: jr ra
    0x2402000b,  // 418   addiu v0,zero,11
    0x03e00008,  // 41c case 2: jr ra
    0x2402000c,  // 420   addiu v0,zero,12
};

constexpr const char* kJumpTableTail = R"(L_8000040C:;
    ctx.r[2] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[0]) + static_cast<int32_t>(10))));
    n64_rt::elapse(2);
    return;
L_80000414:;
    ctx.r[2] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[0]) + static_cast<int32_t>(11))));
    n64_rt::elapse(2);
    return;
L_8000041C:;
    ctx.r[2] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[0]) + static_cast<int32_t>(12))));
    n64_rt::elapse(2);
    return;
}
)";

// Case labels are not registered functions: the resolved targets that own a label are reached
// locally, ascending and once each; anything else still goes to the runtime.
TEST(FunctionEmitter, IndirectJumpDispatchesToResolvedCaseLabels) {
    FunctionInfo f = function_at(kBase, 0x80000424);
    f.jump_table_targets = {0x8000041C, 0x8000040C, 0x80000414, 0x8000040C,
                            0x80000410 /* a delay slot */, 0x80000900 /* outside */};
    const Emitted e = emit(kJumpTableWords, f);
    EXPECT_EQ(e.text, std::string(R"(void func_80000400(n64_rt::CpuContext& ctx) {
    ctx.r[0] = 0;
    const uint32_t entry_ra = static_cast<uint32_t>(ctx.r[31]);
// 80000400
    ctx.r[8] = static_cast<uint64_t>(static_cast<int64_t>(n64_rt::mem_read<int32_t>(ctx, static_cast<uint32_t>(ctx.r[4]) + 0, 0x80000400u)));
// 80000404
    { uint32_t target = static_cast<uint32_t>(ctx.r[8]);
    // nop
    if (n64_rt::safe_point(ctx, 3, target)) return;
    switch (target) {
        case 0x8000040cu: goto L_8000040C;
        case 0x80000414u: goto L_80000414;
        case 0x8000041cu: goto L_8000041C;
        default: break;
    }
    if (target == entry_ra) return;
    n64_rt::call_vaddr(ctx, target); return; }
)") + kJumpTableTail);
    expect_stats(e.stats, 0, 4, 0);
}

TEST(FunctionEmitter, IndirectJumpWithoutLocalCaseLabelsCallsTheRuntime) {
    FunctionInfo f = function_at(kBase, 0x80000424);
    f.jump_table_targets = {0x80000410, 0x80000900};  // neither owns a label
    // Nothing jumps to the three returns now: they keep their addresses as comments.
    const std::string tail = std::regex_replace(kJumpTableTail, std::regex("L_([0-9A-F]{8}):;"), "// $1");
    const std::string expected = std::string(R"(void func_80000400(n64_rt::CpuContext& ctx) {
    ctx.r[0] = 0;
    const uint32_t entry_ra = static_cast<uint32_t>(ctx.r[31]);
// 80000400
    ctx.r[8] = static_cast<uint64_t>(static_cast<int64_t>(n64_rt::mem_read<int32_t>(ctx, static_cast<uint32_t>(ctx.r[4]) + 0, 0x80000400u)));
// 80000404
    { uint32_t target = static_cast<uint32_t>(ctx.r[8]);
    // nop
    if (n64_rt::safe_point(ctx, 3, target)) return;
    if (target == entry_ra) return;
    n64_rt::call_vaddr(ctx, target); return; }
)") + tail;
    EXPECT_EQ(emit(kJumpTableWords, f).text, expected);
    f.jump_table_targets.clear();
    EXPECT_EQ(emit(kJumpTableWords, f).text, expected);
}

TEST(FunctionEmitter, LibultraHooks) {
    const std::vector<uint32_t> words = {0x27bdffe8, 0x03e00008, 0x27bd0018};
    FunctionInfo f = function_at(kBase, 0x8000040C);
    f.name = "osSendMesg_80000400";
    const Emitted hooked = emit(words, f, {{kBase, "osRecvMesg", "first"}, {0x80000500, "osSetIntMask", ""},
                                           {kBase, "osSendMesg", "later match wins"}});
    EXPECT_EQ(hooked.text,
              "void osSendMesg_80000400(n64_rt::CpuContext& ctx) {\n"
              "    n64_rt::invoke_libultra_hook(ctx, \"osSendMesg\", 0x80000400u);\n"
              "}\n");
    expect_stats(hooked.stats, 1, 0, 0);

    // A match elsewhere leaves this function translated.
    const Emitted plain = emit(words, f, {{0x80000500, "osSetIntMask", ""}});
    EXPECT_TRUE(plain.text.starts_with("void osSendMesg_80000400(n64_rt::CpuContext& ctx) {\n    ctx.r[0] = 0;\n"));
    expect_stats(plain.stats, 0, 2, 0);
}

// The stub keeps its three lines; the translated code follows under the derived name, with the
// object that registers it by the hooked address. Its instructions count as any others.
TEST(FunctionEmitter, LiftedBodyBehindTheHook) {
    const std::vector<uint32_t> words = {0x27bdffe8, 0x03e00008, 0x27bd0018};
    const RomImage rom = rom_of(words);
    FunctionMap map;
    FaultLog log;
    FunctionInfo f = function_at(kBase, 0x8000040C);
    f.name = "osSendMesg_80000400";
    const CodeEmitter hooked(rom, map, {{kBase, "osSendMesg", ""}}, log);
    EmitStats stats;
    std::string text;
    EXPECT_TRUE(hooked.emit_lifted_body_to(text, f, stats));
    EXPECT_EQ(
        text,
        "void osSendMesg_80000400_body(n64_rt::CpuContext& ctx) {\n"
        "    ctx.r[0] = 0;\n"
        "// 80000400\n"
        "    ctx.r[29] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[29]) + static_cast<int32_t>(-24))));\n"
        "// 80000404\n"
        "    ctx.r[29] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[29]) + static_cast<int32_t>(24))));\n"
        "    n64_rt::elapse(3);\n"
        "    return;\n"
        "}\n"
        "static const n64_rt::LibultraBody osSendMesg_80000400_body_registration(0x80000400u, &osSendMesg_80000400_body);\n");
    expect_stats(stats, 0, 2, 0);

    // An unhooked function has no second body.
    const CodeEmitter plain(rom, map, {}, log);
    text.clear();
    EXPECT_FALSE(plain.emit_lifted_body_to(text, f, stats));
    EXPECT_EQ(text, "");
    expect_stats(stats, 0, 2, 0);
}

TEST(FunctionEmitter, RomEndLimitsTheWalk) {
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        FunctionInfo function;
        std::string expected;
        uint64_t instructions, unhandled;
    };
    const std::string head = "void func_80000400(n64_rt::CpuContext& ctx) {\n    ctx.r[0] = 0;\n";
    const std::string addiu_sp =
        "    ctx.r[29] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[29]) + "
        "static_cast<int32_t>(-24))));\n";
    FunctionInfo past_end = function_at(0x80100000, 0x80100010);
    past_end.name = "func_80000400";
    // clang-format off
    const Case cases[] = {
        {"start past the ROM data", {0x27bdffe8}, past_end, head + "}\n", 0, 0},
        {"function cut at the last whole word", {0x27bdffe8}, function_at(kBase, 0x80000500),
         head + "// 80000400\n" + addiu_sp + "}\n", 1, 0},
        // No room for the delay slot: the jump goes to the translator and is not translatable.
        {"jump in the last word of the ROM", {0x27bdffe8, 0x03e00008}, function_at(kBase, 0x80000408),
         head + "// 80000400\n" + addiu_sp + "// 80000404\n    // [UNHANDLED @ 0x80000404] jr $ra\n}\n", 2, 1},
        // The delay slot of the function's last word lies at `end`; only the ROM size limits it.
        {"jump in the function's last word", {0x27bdffe8, 0x03e00008, 0x27bdffe8}, function_at(kBase, 0x80000408),
         head + "// 80000400\n" + addiu_sp + "// 80000404\n" + addiu_sp + "    n64_rt::elapse(3);\n    return;\n}\n", 2, 0},
        {"branch in a delay slot", {0x03e00008, 0x1085fffe}, function_at(kBase, 0x80000408),
         head + "// 80000400\n    // [UNHANDLED @ 0x80000404] beq $a0, $a1, 0x80000400\n    n64_rt::elapse(2);\n    return;\n}\n",
         1, 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Emitted e = emit(c.words, c.function);
        EXPECT_EQ(e.text, c.expected);
        expect_stats(e.stats, 0, c.instructions, c.unhandled);
    }
}

TEST(FunctionEmitter, RepeatedEmissionIsIdenticalAndAccumulates) {
    const RomImage rom = rom_of(kJumpTableWords);
    FunctionMap map;
    FaultLog log;
    const CodeEmitter emitter(rom, map, {}, log);
    FunctionInfo f = function_at(kBase, 0x80000424);
    f.jump_table_targets = {0x8000040C};
    EmitStats stats;
    const std::string first = emitter.emit_function(f, stats);
    EXPECT_EQ(emitter.emit_function(f, stats), first);
    EXPECT_EQ(stats.instructions_emitted, 8u);
}

}  // namespace
}  // namespace korvix

namespace korvix {
namespace {

// Zero words one after another that no goto enters are one line; a goto target inside a run keeps
// its label and splits it; a lone zero word keeps its address line and nop comment.
TEST(FunctionEmitter, RunsOfNopsAreOneLine) {
    const std::vector<uint32_t> words = {
        0x00000000,  // 400 nop        (a lone one: the next word is a goto target)
        0x00000000,  // 404 nop        <- the bne lands here
        0x00000000,  // 408 nop
        0x00000000,  // 40c nop
        0x1480fffc,  // 410 bnez a0, 404
        0x00000000,  // 414 nop        (delay slot)
        0x00000000,  // 418 nop
        0x00000000,  // 41c nop
        0x03e00008,  // 420 jr ra
        0x00000000,  // 424 nop        (delay slot)
    };
    const Emitted e = emit(words, function_at(kBase, kBase + 0x24));
    EXPECT_EQ(e.text,
              "void func_80000400(n64_rt::CpuContext& ctx) {\n    ctx.r[0] = 0;\n"
              "// 80000400\n    // nop\n    n64_rt::elapse(1);\n"
              "L_80000404:;\n    // nop\n"
              "// 80000408..8000040C: 2 nops\n"
              "// 80000410\n"
              "    { bool take = (ctx.r[4] != ctx.r[0]);\n    // nop\n"
              "    if (n64_rt::safe_point(ctx, 5, take ? 0x80000404u : 0x80000418u)) return;\n"
              "    if (take) goto L_80000404; }\n"
              "// 80000418..8000041C: 2 nops\n"
              "// 80000420\n    // nop\n    n64_rt::elapse(4);\n    return;\n"
              "}\n");
    expect_stats(e.stats, 0, 0, 0);
}

}  // namespace
}  // namespace korvix
