#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "korvix/format.hpp"
#include "recompiler/code_emitter.hpp"
#include "recompiler/control_flow_templates.hpp"
#include "emit_steps.hpp"

namespace korvix {

CodeEmitter::CodeEmitter(const RomImage& rom_image, FunctionMap& map, const std::vector<LibultraMatch>& matches,
                         FaultLog& fault_log)
    : rom(rom_image), function_map(map), faults(fault_log) {
    // A later match for the same address wins.
    for (const LibultraMatch& match : matches) libultra_names[match.vaddr] = match.name;
}

namespace {

// The forms with arguments, split into pieces at compile time.
constexpr auto kParsedControlTemplates = [] {
    std::array<ParsedFormat, kControlTemplates.size()> parsed{};
    for (size_t i = 0; i < kControlTemplates.size(); ++i)
        if (!kControlTemplates[i].as_is) parsed[i] = parse_format(kControlTemplates[i].text);
    return parsed;
}();

// The branch conditions in table order; every conditional branch has one.
constexpr auto kParsedBranchConditions = [] {
    std::array<ParsedFormat, kBranchConditions.size()> parsed{};
    for (size_t i = 0; i < kBranchConditions.size(); ++i) parsed[i] = parse_format(kBranchConditions[i].text);
    return parsed;
}();

const ParsedFormat& parsed_branch_condition(Opcode op) {
    size_t i = 0;
    while (i + 1 < kBranchConditions.size() && kBranchConditions[i].op != op) ++i;
    return kParsedBranchConditions[i];
}

// The value a call leaves in its link register: the address after its delay slot, sign-extended.
uint64_t link_value(const Instruction& in) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(in.vaddr + 8)));
}

void append(std::string& out, ControlForm form) { out.append(control_template(form)); }

template <typename... Args>
void append(std::string& out, ControlForm form, const Args&... args) {
    format_to(out, kParsedControlTemplates[static_cast<size_t>(form)], args...);
}

// A set of addresses of one function, one flag per word from the function's start: its walked
// instructions outside delay slots, or the subset of them that a goto reaches.
struct Labels {
    uint32_t start = 0;
    std::vector<bool> at;

    void add(uint32_t vaddr) {
        const uint32_t word = (vaddr - start) / 4;
        if (word >= at.size()) at.resize(word + 1);
        at[word] = true;
    }
    bool contains(uint32_t vaddr) const {
        const uint32_t delta = vaddr - start;
        return delta % 4 == 0 && delta / 4 < at.size() && at[delta / 4];
    }
};

// The instructions that a goto of the function reaches: local branch and jump destinations and
// the case targets of a resolved jump table. Only these get a label; a run of labels nothing
// jumps to makes compilers go quadratic on long functions.
// `j .` and `b .` (a BEQ of a register with itself) to their own address with an empty delay
// slot idle until an interrupt; with work in the slot they loop to their own label.
bool is_idle_loop(const Step& step) {
    const Instruction& in = step.insn;
    return in.target == in.vaddr && step.slot.word == 0 &&
           (in.op == Opcode::J || (in.op == Opcode::BEQ && in.rs == in.rt));
}

Labels goto_targets(const std::vector<Step>& steps, const Labels& instructions,
                    const std::vector<uint32_t>& case_targets) {
    Labels targets{instructions.start, {}};
    for (const Step& step : steps) {
        const Instruction& in = step.insn;
        if (!step.has_slot) continue;
        switch (in.op) {
        case Opcode::JAL:
        case Opcode::JALR: break;
        case Opcode::JR:
            if (!in.is_return)
                for (uint32_t target : case_targets) targets.add(target);
            break;
        case Opcode::J:
            if (!is_idle_loop(step) && instructions.contains(in.target)) targets.add(in.target);
            break;
        default:
            // A linking branch calls its target; it never jumps to a label.
            if (in.is_branch && !in.is_call && !is_idle_loop(step) && instructions.contains(in.target))
                targets.add(in.target);
            break;
        }
    }
    return targets;
}

// The jump-table targets that own a label, ascending and without repeats.
std::vector<uint32_t> local_case_targets(const std::vector<uint32_t>& jump_table_targets, const Labels& labels) {
    std::vector<uint32_t> targets;
    for (uint32_t target : jump_table_targets)
        if (labels.contains(target)) targets.push_back(target);
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    return targets;
}

}  // namespace

std::string CodeEmitter::emit_function(const FunctionInfo& function, EmitStats& stats) const {
    std::string out;
    emit_function_to(out, function, stats);
    return out;
}

void CodeEmitter::emit_function_to(std::string& out, const FunctionInfo& function, EmitStats& stats) const {
    if (auto hook = libultra_names.find(function.start); hook != libultra_names.end()) {
        ++stats.libultra_hooks;
        append(out, ControlForm::HookBody, function.name, hook->second, function.start);
        return;
    }
    emit_translated_to(out, function, function.name, stats);
}

bool CodeEmitter::emit_lifted_body_to(std::string& out, const FunctionInfo& function, EmitStats& stats) const {
    if (!libultra_names.contains(function.start)) return false;
    const std::string body = lifted_body_name(function.name);
    emit_translated_to(out, function, body, stats);
    append(out, ControlForm::LiftedBodyRegistration, body, function.start, body);
    return true;
}

void CodeEmitter::emit_translated_to(std::string& out, const FunctionInfo& function, std::string_view name,
                                     EmitStats& stats) const {
    const BodyRange body{function.start, function.end, function.rom_offset, &function.jump_table_targets, nullptr, 0};
    emit_body_to(out, name, body, stats);
}

void CodeEmitter::emit_body_to(std::string& out, std::string_view name, const BodyRange& body,
                               EmitStats& stats) const {
    const std::vector<Step> steps = decode_steps(rom, body.start, body.end, body.rom_offset);
    Labels labels{body.start, {}};
    for (const Step& step : steps) labels.add(step.insn.vaddr);

    out.reserve(out.size() + 64 + steps.size() * 112);
    append(out, body.entries ? ControlForm::BodyHead : ControlForm::FunctionHead, name);
    // Only a function with a jr through another register needs the address it returns to.
    if (std::any_of(steps.begin(), steps.end(), [](const Step& step) {
            return step.has_slot && step.insn.op == Opcode::JR && !step.insn.is_return;
        }))
        append(out, ControlForm::EntryReturnAddress);
    const std::vector<uint32_t> case_targets =
        local_case_targets(body.case_targets ? *body.case_targets : std::vector<uint32_t>{}, labels);
    Labels jumped = goto_targets(steps, labels, case_targets);
    if (body.entries) {
        // A shared body starts at the instruction it was entered at.
        append(out, ControlForm::EntrySwitch);
        for (uint32_t entry : *body.entries) {
            if (entry == body.start || !labels.contains(entry)) continue;
            append(out, ControlForm::JumpTableCase, entry, entry);
            jumped.add(entry);
        }
        append(out, ControlForm::EntrySwitchEnd);
    }
    std::string delay, condition, link;  // reused: one allocation per function, not per branch
    // Instructions since the last count of machine time (control_flow_templates.hpp).
    int pending = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const Instruction& in = step.insn;
        // Zero words (nops) that no goto enters, one after another: one line for the run, counted
        // with the block it lies in.
        auto quiet_nop = [&](size_t k) {
            return k < steps.size() && !steps[k].has_slot && steps[k].insn.word == 0 &&
                   !jumped.contains(steps[k].insn.vaddr);
        };
        if (quiet_nop(i) && quiet_nop(i + 1)) {
            size_t last = i + 1;
            while (quiet_nop(last + 1)) ++last;
            append(out, ControlForm::NopRun, in.vaddr, steps[last].insn.vaddr, last - i + 1);
            pending += static_cast<int>(last - i + 1);
            i = last;
            continue;
        }
        const bool labelled = jumped.contains(in.vaddr);
        if (labelled && pending > 0) {
            append(out, ControlForm::Elapse, pending);
            pending = 0;
        }
        append(out, labelled ? ControlForm::Label : ControlForm::AddressNote, in.vaddr);
        if (!step.has_slot) {
            translate_instruction_to(out, in, stats);
            out += '\n';
            ++pending;
            continue;
        }
        const int block = pending + 2;
        pending = 0;
        const uint32_t next = in.vaddr + 8;
        delay.clear();
        translate_instruction_to(delay, step.slot, stats, true);
        // Calls write their link register before the delay slot runs, as the VR4300 does; the
        // call itself returns here through the host stack. JALR to $zero links nowhere.
        link.clear();
        if (in.is_call && (in.op != Opcode::JALR || in.rd != 0))
            append(link, ControlForm::Link, in.op == Opcode::JALR ? in.rd : uint8_t{31}, link_value(in));
        switch (in.op) {
        case Opcode::JAL:
            out += link;
            out += delay;
            out += '\n';
            append(out, ControlForm::DirectCall, block, in.target, in.target);
            break;
        case Opcode::JALR: append(out, ControlForm::IndirectCall, in.rs, link, delay, block); break;
        case Opcode::JR:
            if (in.is_return) {
                out += delay;
                append(out, ControlForm::ReturnSuffix, block);
                break;
            }
            if (case_targets.empty()) {
                append(out, ControlForm::IndirectJump, in.rs, delay, block);
                break;
            }
            append(out, ControlForm::JumpTableHead, in.rs, delay, block);
            for (uint32_t target : case_targets) append(out, ControlForm::JumpTableCase, target, target);
            append(out, ControlForm::JumpTableTail);
            break;
        case Opcode::J:
            out += delay;
            out += '\n';
            if (is_idle_loop(step)) {
                append(out, ControlForm::IdleLoop, block, in.vaddr);
            } else if (labels.contains(in.target)) {
                append(out, ControlForm::LocalJump, block, in.target, in.target);
            } else {
                append(out, ControlForm::TailCall, block, in.target, in.target);
            }
            break;
        default:
            if (!in.is_branch) {
                out += delay;
                out += '\n';
                append(out, ControlForm::Elapse, block);
                break;
            }
            if (is_idle_loop(step)) {
                // `b .`, always taken with nothing in its delay slot.
                append(out, ControlForm::IdleLoop, block, in.vaddr);
                break;
            }
            condition.clear();
            format_to(condition, parsed_branch_condition(in.op), in.rs, in.rt);
            if (in.is_call && in.target == in.vaddr + 8) {
                // Taken or not, the code goes on after the delay slot: only the link remains.
                if (in.is_likely) {
                    append(out, ControlForm::LinkOnlyLikely, condition, link, delay, block, block - 1);
                } else {
                    out += link;
                    out += delay;
                    out += '\n';
                    append(out, ControlForm::Elapse, block);
                }
            } else if (in.is_call && in.is_likely) {
                append(out, ControlForm::LinkingBranchLikely, condition, link, delay, block, in.target, in.target,
                       block - 1);
            } else if (in.is_call) {
                append(out, ControlForm::LinkingBranch, condition, link, delay, block, in.target, next, in.target);
            } else if (labels.contains(in.target)) {
                if (in.is_likely) {
                    append(out, ControlForm::BranchLikely, condition, delay, block, in.target, in.target, block - 1);
                } else {
                    append(out, ControlForm::Branch, condition, delay, block, in.target, next, in.target);
                }
            } else if (in.is_likely) {
                // Out of the function or into a delay slot: no label to reach, so the runtime goes on there.
                append(out, ControlForm::BranchLikelyOut, condition, delay, block, in.target, in.target, block - 1);
            } else {
                append(out, ControlForm::BranchOut, condition, delay, block, in.target, next, in.target);
            }
            break;
        }
    }
    // A body cut short goes on where the next one begins.
    if (body.continue_at != 0 && !steps.empty() && falls_through(steps.back()))
        append(out, ControlForm::TailCall, pending, body.continue_at, body.continue_at);
    append(out, ControlForm::FunctionEnd);
}

}  // namespace korvix
