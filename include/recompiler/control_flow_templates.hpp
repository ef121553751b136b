#pragma once
// Control-flow text of a generated function: head, labels, calls, returns, jumps and branches,
// plus the branch conditions by opcode.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "n64_analyzer/vr4300_decoder.hpp"

namespace korvix {

enum class ControlForm : uint8_t {
    HookBody,
    FunctionHead,
    Label,
    DirectCall,
    IndirectCall,
    ReturnSuffix,
    IndirectJump,
    IdleLoop,
    LocalJump,
    TailCall,
    BranchLikely,
    Branch,
    FunctionEnd,
    // An indirect jump through a resolved jump table: case labels are not registered functions,
    // so the known targets go to their local labels before the runtime lookup.
    JumpTableHead,
    JumpTableCase,
    JumpTableTail,
    // Beside the lifted body of a hooked function: hands the body to the runtime by address.
    LiftedBodyRegistration,
    // Marks an instruction no goto reaches: its address, without a label.
    AddressNote,
    // The return address a call writes (JAL, JALR, the linking branches), before its delay slot.
    Link,
    // In the head of a function with a jr through another register than $ra: the return address
    // it was entered with, which such a jr compares its target with (libultra returns through
    // jr $s2 once it has saved $ra there).
    EntryReturnAddress,
    // A conditional branch whose target has no label (outside the function, or a delay slot):
    // taken, the code goes on at the target through the runtime, as a tail call does.
    BranchOut,
    BranchLikelyOut,
    // The linking branches: the link is written whether or not the branch is taken, and a taken
    // one calls the target through the runtime and goes on after the delay slot.
    LinkingBranch,
    LinkingBranchLikely,
    // A likely linking branch to the instruction after its delay slot (the bal that reads the
    // pc): taken or not, the code goes on there; only the delay slot depends on the condition.
    LinkOnlyLikely,
    // Zero words (nops) one after another that no goto enters: first and last address, count.
    NopRun,
    // The compact form's shared bodies: the code of functions that overlap, entered at any of
    // their starts. The head takes the entry address (keep it in step with FunctionHead); after
    // EntryReturnAddress, if any, the switch goes to the entry (JumpTableCase rows); a small
    // function per entry calls the body there.
    BodyHead,
    EntrySwitch,
    EntrySwitchEnd,
    EntryThunk,
    // Counts the instructions of a block that ends in no control transfer.
    Elapse,
};

// Forms that take arguments are format strings ({{ is a brace); FunctionEnd, JumpTableTail,
// EntryReturnAddress, EntrySwitch and EntrySwitchEnd take none and are appended as they stand
// (`as_is`).
//
// Machine time: every control transfer ends a block, whose instructions (those since the last
// count, the transfer and its delay slot) it counts; most are safe points, where the countdown
// may run out and the runtime services deadlines, interrupts and the stop request
// (`n64_rt::safe_point`, which returns true when the function must return). A label reached by
// falling into it and a return count without a safe point (`n64_rt::elapse`); so does a likely
// branch not taken, without its delay slot. A run of nops is counted with the block it lies in.
struct ControlTemplate {
    ControlForm form;
    std::string_view text;
    bool as_is = false;
};

// clang-format off
inline constexpr std::array kControlTemplates = {
    ControlTemplate{ControlForm::HookBody, "void {}(n64_rt::CpuContext& ctx) {{\n    n64_rt::invoke_libultra_hook(ctx, \"{}\", {:#010x}u);\n}}\n"},
    ControlTemplate{ControlForm::FunctionHead, "void {}(n64_rt::CpuContext& ctx) {{\n    ctx.r[0] = 0;\n"},
    ControlTemplate{ControlForm::Label, "L_{:08X}:;\n"},
    ControlTemplate{ControlForm::DirectCall, "    if (n64_rt::safe_point(ctx, {}, {:#010x}u)) return;\n    n64_rt::call_vaddr(ctx, {:#010x}u); if (n64_rt::global_runtime().abort_current_thread_) return;\n"},
    // The target register is read before the link and the delay slot, which may overwrite it.
    ControlTemplate{ControlForm::IndirectCall, "    {{ uint32_t target = static_cast<uint32_t>(ctx.r[{}]);\n{}{}\n    if (n64_rt::safe_point(ctx, {}, target)) return;\n    n64_rt::call_vaddr(ctx, target); if (n64_rt::global_runtime().abort_current_thread_) return; }}\n"},
    ControlTemplate{ControlForm::ReturnSuffix, "\n    n64_rt::elapse({});\n    return;\n"},
    // A jump to the return address the function was entered with is its return.
    ControlTemplate{ControlForm::IndirectJump, "    {{ uint32_t target = static_cast<uint32_t>(ctx.r[{}]);\n{}\n    if (n64_rt::safe_point(ctx, {}, target)) return;\n    if (target == entry_ra) return;\n    n64_rt::call_vaddr(ctx, target); return; }}\n"},
    // `j .` and `b .` with nothing in the delay slot: the CPU idles until an interrupt (whose
    // handler returns here) or the stop.
    ControlTemplate{ControlForm::IdleLoop, "    n64_rt::elapse({});\n    while (!n64_rt::global_runtime().idle(ctx, {:#010x}u)) {{\n    }}\n    return;\n"},
    ControlTemplate{ControlForm::LocalJump, "    {{ if (n64_rt::safe_point(ctx, {}, {:#010x}u)) return; goto L_{:08X}; }}\n"},
    ControlTemplate{ControlForm::TailCall, "    if (n64_rt::safe_point(ctx, {}, {:#010x}u)) return;\n    n64_rt::call_vaddr(ctx, {:#010x}u); return;\n"},
    ControlTemplate{ControlForm::BranchLikely, "    if ({}) {{\n{}\n        if (n64_rt::safe_point(ctx, {}, {:#010x}u)) return;\n        goto L_{:08X};\n    }}\n    n64_rt::elapse({});\n"},
    // The condition is taken before the delay slot runs; the delay slot always runs.
    ControlTemplate{ControlForm::Branch, "    {{ bool take = ({});\n{}\n    if (n64_rt::safe_point(ctx, {}, take ? {:#010x}u : {:#010x}u)) return;\n    if (take) goto L_{:08X}; }}\n"},
    ControlTemplate{ControlForm::FunctionEnd, "}\n", true},
    ControlTemplate{ControlForm::JumpTableHead, "    {{ uint32_t target = static_cast<uint32_t>(ctx.r[{}]);\n{}\n    if (n64_rt::safe_point(ctx, {}, target)) return;\n    switch (target) {{\n"},
    ControlTemplate{ControlForm::JumpTableCase, "        case {:#010x}u: goto L_{:08X};\n"},
    ControlTemplate{ControlForm::JumpTableTail, "        default: break;\n    }\n    if (target == entry_ra) return;\n    n64_rt::call_vaddr(ctx, target); return; }\n", true},
    ControlTemplate{ControlForm::LiftedBodyRegistration, "static const n64_rt::LibultraBody {}_registration({:#010x}u, &{});\n"},
    ControlTemplate{ControlForm::AddressNote, "// {:08X}\n"},
    // The register and the sign-extended address after the delay slot.
    ControlTemplate{ControlForm::Link, "    ctx.r[{}] = {:#x}ull;\n"},
    ControlTemplate{ControlForm::EntryReturnAddress, "    const uint32_t entry_ra = static_cast<uint32_t>(ctx.r[31]);\n", true},
    ControlTemplate{ControlForm::BranchOut, "    {{ bool take = ({});\n{}\n    if (n64_rt::safe_point(ctx, {}, take ? {:#010x}u : {:#010x}u)) return;\n    if (take) {{ n64_rt::call_vaddr(ctx, {:#010x}u); return; }} }}\n"},
    ControlTemplate{ControlForm::BranchLikelyOut, "    if ({}) {{\n{}\n        if (n64_rt::safe_point(ctx, {}, {:#010x}u)) return;\n        n64_rt::call_vaddr(ctx, {:#010x}u); return;\n    }}\n    n64_rt::elapse({});\n"},
    // Condition, link, delay text, target; the condition is read before the link is written.
    ControlTemplate{ControlForm::LinkingBranch, "    {{ bool take = ({});\n{}{}\n    if (n64_rt::safe_point(ctx, {}, take ? {:#010x}u : {:#010x}u)) return;\n    if (take) {{ n64_rt::call_vaddr(ctx, {:#010x}u); if (n64_rt::global_runtime().abort_current_thread_) return; }} }}\n"},
    ControlTemplate{ControlForm::LinkingBranchLikely, "    {{ bool take = ({});\n{}    if (take) {{\n{}\n        if (n64_rt::safe_point(ctx, {}, {:#010x}u)) return;\n        n64_rt::call_vaddr(ctx, {:#010x}u); if (n64_rt::global_runtime().abort_current_thread_) return;\n    }} else {{\n        n64_rt::elapse({});\n    }} }}\n"},
    ControlTemplate{ControlForm::LinkOnlyLikely, "    {{ bool take = ({});\n{}    if (take) {{\n{}\n    }}\n    n64_rt::elapse(take ? {} : {}); }}\n"},
    ControlTemplate{ControlForm::NopRun, "// {:08X}..{:08X}: {} nops\n"},
    ControlTemplate{ControlForm::BodyHead, "static void {}(n64_rt::CpuContext& ctx, uint32_t entry) {{\n    ctx.r[0] = 0;\n"},
    ControlTemplate{ControlForm::EntrySwitch, "    switch (entry) {\n", true},
    ControlTemplate{ControlForm::EntrySwitchEnd, "        default: break;\n    }\n", true},
    ControlTemplate{ControlForm::EntryThunk, "void {}(n64_rt::CpuContext& ctx) {{ {}(ctx, {:#010x}u); }}\n"},
    ControlTemplate{ControlForm::Elapse, "    n64_rt::elapse({});\n"},
};
// clang-format on

static_assert([] {
    for (size_t i = 0; i < kControlTemplates.size(); ++i)
        if (static_cast<size_t>(kControlTemplates[i].form) != i) return false;
    return true;
}(), "control templates are indexed by their form");

constexpr std::string_view control_template(ControlForm form) {
    return kControlTemplates[static_cast<size_t>(form)].text;
}

struct BranchCondition {
    Opcode op;
    std::string_view text;  // filled with rs, rt; unused placeholders take nothing
};

inline constexpr std::array kBranchConditions = {
    BranchCondition{Opcode::BEQ, "ctx.r[{}] == ctx.r[{}]"},
    BranchCondition{Opcode::BEQL, "ctx.r[{}] == ctx.r[{}]"},
    BranchCondition{Opcode::BNE, "ctx.r[{}] != ctx.r[{}]"},
    BranchCondition{Opcode::BNEL, "ctx.r[{}] != ctx.r[{}]"},
    BranchCondition{Opcode::BLEZ, "static_cast<int64_t>(ctx.r[{}]) <= 0"},
    BranchCondition{Opcode::BLEZL, "static_cast<int64_t>(ctx.r[{}]) <= 0"},
    BranchCondition{Opcode::BGTZ, "static_cast<int64_t>(ctx.r[{}]) > 0"},
    BranchCondition{Opcode::BGTZL, "static_cast<int64_t>(ctx.r[{}]) > 0"},
    BranchCondition{Opcode::BLTZ, "static_cast<int64_t>(ctx.r[{}]) < 0"},
    BranchCondition{Opcode::BLTZL, "static_cast<int64_t>(ctx.r[{}]) < 0"},
    BranchCondition{Opcode::BGEZ, "static_cast<int64_t>(ctx.r[{}]) >= 0"},
    BranchCondition{Opcode::BGEZL, "static_cast<int64_t>(ctx.r[{}]) >= 0"},
    BranchCondition{Opcode::BLTZAL, "static_cast<int64_t>(ctx.r[{}]) < 0"},
    BranchCondition{Opcode::BLTZALL, "static_cast<int64_t>(ctx.r[{}]) < 0"},
    BranchCondition{Opcode::BGEZAL, "static_cast<int64_t>(ctx.r[{}]) >= 0"},
    BranchCondition{Opcode::BGEZALL, "static_cast<int64_t>(ctx.r[{}]) >= 0"},
    BranchCondition{Opcode::BC1T, "ctx.cp1_cond"},
    BranchCondition{Opcode::BC1TL, "ctx.cp1_cond"},
    BranchCondition{Opcode::BC1F, "!ctx.cp1_cond"},
    BranchCondition{Opcode::BC1FL, "!ctx.cp1_cond"},
};
// Every conditional branch has a row; anything else has no condition.
constexpr std::string_view branch_condition(Opcode op) {
    for (const BranchCondition& row : kBranchConditions)
        if (row.op == op) return row.text;
    return {};
}

static_assert([] {
    for (const opcode_maps::ControlRow& row : opcode_maps::kControlRows)
        if (row.is_branch && branch_condition(row.op).empty()) return false;
    return true;
}(), "every conditional branch has a condition");

}  // namespace korvix
