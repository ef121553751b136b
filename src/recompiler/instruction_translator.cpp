#include <array>
#include <string>

#include "korvix/format.hpp"
#include "recompiler/code_emitter.hpp"
#include "recompiler/instruction_templates.hpp"

namespace korvix {

std::string sign_extend_expr(std::string_view expr) { return format(kSignExtend, expr); }

std::string fpu_source_expr(uint8_t fpr, uint8_t fmt) {
    return format(fmt == kFmtSingle ? kFpuSingleSource : kFpuDoubleSource, fpr);
}

namespace {

bool case_holds(TemplateCase when, const Instruction& in) {
    switch (when) {
    case TemplateCase::Always: return true;
    case TemplateCase::FmtSingle: return in.fmt == kFmtSingle;
    case TemplateCase::FmtWord: return in.fmt == kFmtWord;
    case TemplateCase::FmtLong: return in.fmt == kFmtLong;
    case TemplateCase::Cop0Count: return in.rd == 9;
    }
    return false;
}

const InstructionTemplate* find_template(const Instruction& in) {
    const auto op = static_cast<size_t>(in.op);
    if (op >= kTemplateIndex.size() || kTemplateIndex[op] == kNoTemplate) return nullptr;
    for (size_t row = kTemplateIndex[op]; row < kInstructionTemplates.size(); ++row) {
        const InstructionTemplate& t = kInstructionTemplates[row];
        if (!t.ops.contains(in.op)) break;
        if (case_holds(t.when, in)) return &t;
    }
    return nullptr;
}

// Renders `text` with the operands; Part0/Part1 refer to the already rendered `parts`.
void render(std::string& out, std::string_view text, const OperandList& operands, const Instruction& in,
            const std::array<std::string, 2>* parts) {
    std::array<std::string, 2> fpu;  // keeps FsDouble/FtDouble alive while formatting
    std::array<fmt_detail::Arg, 8> args{};
    size_t n = 0;
    for (Operand operand : operands) {
        fmt_detail::Arg& a = args[n++];
        switch (operand) {
        case Operand::Rs: a = fmt_detail::make_arg(in.rs); break;
        case Operand::Rt: a = fmt_detail::make_arg(in.rt); break;
        case Operand::Rd: a = fmt_detail::make_arg(in.rd); break;
        case Operand::Sa: a = fmt_detail::make_arg(in.sa); break;
        case Operand::Imm: a = fmt_detail::make_arg(in.imm); break;
        case Operand::Uimm: a = fmt_detail::make_arg(in.uimm); break;
        case Operand::LuiValue: a = fmt_detail::make_arg(static_cast<uint32_t>(in.uimm) << 16); break;
        case Operand::Fs: a = fmt_detail::make_arg(in.fs); break;
        case Operand::Ft: a = fmt_detail::make_arg(in.ft); break;
        case Operand::Fd: a = fmt_detail::make_arg(in.fd); break;
        case Operand::FsDouble: fpu[0] = fpu_source_expr(in.fs, in.fmt); a = fmt_detail::make_arg(fpu[0]); break;
        case Operand::FtDouble: fpu[1] = fpu_source_expr(in.ft, in.fmt); a = fmt_detail::make_arg(fpu[1]); break;
        case Operand::Predicate: a = fmt_detail::make_arg(in.word & 0xFu); break;
        case Operand::Part0: a = fmt_detail::make_arg((*parts)[0]); break;
        case Operand::Part1: a = fmt_detail::make_arg((*parts)[1]); break;
        }
    }
    fmt_detail::vformat_to(out, text, args.data(), n);
}

std::string render_template(const InstructionTemplate& t, const Instruction& in) {
    if (t.dest != DestField::None && (t.dest == DestField::Rd ? in.rd : in.rt) == 0) return std::string(t.zero_comment);
    std::array<std::string, 2> parts;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (t.parts[i].text.empty()) continue;
        std::string inner;
        render(inner, t.parts[i].text, t.parts[i].operands, in, nullptr);
        parts[i] = sign_extend_expr(inner);
    }
    std::string out;
    out.reserve(t.text.size() + 64);
    render(out, t.text, t.operands, in, &parts);
    return out;
}

}  // namespace

std::string CodeEmitter::translate_instruction(const Instruction& instruction, EmitStats& stats) const {
    if (instruction.word == 0) return std::string(kNopComment);
    ++stats.instructions_emitted;
    const InstructionTemplate* t = find_template(instruction);
    if (t != nullptr && t->set == TemplateSet::Primary) return render_template(*t, instruction);
    if (auto text = translate_extended(instruction)) return std::move(*text);
    ++stats.unhandled_op_comments;
    return format(kUnhandledComment, instruction.vaddr, instruction.disassemble());
}

std::optional<std::string> CodeEmitter::translate_extended(const Instruction& instruction) {
    const InstructionTemplate* t = find_template(instruction);
    if (t == nullptr || t->set != TemplateSet::Extended) return std::nullopt;
    return render_template(*t, instruction);
}

}  // namespace korvix
