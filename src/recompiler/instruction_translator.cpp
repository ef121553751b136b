/*
 * Turns a decoded VR4300 instruction into C++ text by looking its opcode up in a table of
 * templates. The table's texts are parsed at compile time into an array with the same row numbers,
 * so one index selects both the operands and the parsed text. A translation first picks the row,
 * then deals with writes to register zero and the coprocessor 1 check, and last fills in the
 * operands. Text is appended to the caller's string, and no state is kept between calls.
 */
#include <array>
#include <stdexcept>
#include <string>

#include "korvix/format.hpp"
#include "recompiler/code_emitter.hpp"
#include "recompiler/instruction_templates.hpp"

namespace korvix {

std::string sign_extend_expr(std::string_view expr) { return format(kSignExtend, expr); }

// Any fmt other than kFmtSingle, kFmtWord and kFmtLong included, takes the double form.
std::string fpu_source_expr(uint8_t fpr, uint8_t fmt) {
    return format(fmt == kFmtSingle ? kFpuSingleSource : kFpuDoubleSource, fpr);
}

namespace {

// The template texts split into literal runs and fields once, at compile time: rendering is then
// a walk over pieces instead of a parse per instruction.
struct ParsedTemplate {
    ParsedFormat text;
    std::array<ParsedFormat, 2> parts;
};

// The parsed tables are constant expressions, so there the throw stops the build instead of
// running: a text that takes three arguments with only two operands does not compile.
constexpr ParsedFormat parse_row_text(std::string_view text, const OperandList& operands) {
    ParsedFormat parsed = parse_format(text);
    if (parsed.arg_count > operands.count) throw std::logic_error("template field without an operand");
    return parsed;
}

constexpr auto kParsedTemplates = [] {
    std::array<ParsedTemplate, kInstructionTemplates.size()> parsed{};
    for (size_t row = 0; row < kInstructionTemplates.size(); ++row) {
        const InstructionTemplate& t = kInstructionTemplates[row];
        parsed[row].text = parse_row_text(t.text, t.operands);
        for (size_t i = 0; i < t.parts.size(); ++i)
            parsed[row].parts[i] = parse_row_text(t.parts[i].text, t.parts[i].operands);
    }
    return parsed;
}();
constexpr ParsedFormat kParsedSignExtend = parse_format(kSignExtend);
constexpr ParsedFormat kParsedFpuSingleSource = parse_format(kFpuSingleSource);
constexpr ParsedFormat kParsedFpuDoubleSource = parse_format(kFpuDoubleSource);
constexpr ParsedFormat kParsedFpuSingleValue = parse_format(kFpuSingleValue);

bool case_holds(TemplateCase when, const Instruction& in) {
    switch (when) {
    case TemplateCase::Always: return true;
    case TemplateCase::FmtSingle: return in.fmt == kFmtSingle;
    case TemplateCase::FmtWord: return in.fmt == kFmtWord;
    case TemplateCase::FmtLong: return in.fmt == kFmtLong;
    }
    return false;
}

// The row for the instruction, as an index into both tables, or kNoTemplate.
size_t find_row(const Instruction& in) {
    const auto op = static_cast<size_t>(in.op);
    if (op >= kTemplateIndex.size() || kTemplateIndex[op] == kNoTemplate) return kNoTemplate;
    // The index gives the first row for the opcode, and the rows of one opcode must stand
    // together, since the scan ends at the first row that does not contain it. The first case that
    // holds wins, so an Always row has to come after the FmtSingle, FmtWord or FmtLong rows of the
    // same opcode.
    for (size_t row = kTemplateIndex[op]; row < kInstructionTemplates.size(); ++row) {
        const InstructionTemplate& t = kInstructionTemplates[row];
        if (!t.ops.contains(in.op)) break;
        if (case_holds(t.when, in)) return row;
    }
    return kNoTemplate;
}

// A text operand rendered in place: the field's width pads it on the left, as for any text.
template <typename Render>
void render_text_field(std::string& out, const fmt_detail::Spec& spec, Render&& render) {
    const size_t at = out.size();
    render();
    const size_t length = out.size() - at;
    // With width 12, a text of 9 characters gets 3 spaces inserted before it; a longer text is not
    // cut. The comparison also keeps the unsigned subtraction from wrapping.
    if (spec.width > length) out.insert(at, spec.width - length, ' ');
}

// Renders `text` with the operands straight into `out`; Part0/Part1 render the row's
// sub-expressions sign-extended, FsDouble/FtDouble the FPU source expressions.
void render(std::string& out, const ParsedFormat& text, const OperandList& operands, const Instruction& in, size_t row,
            uint32_t site) {
    for (const FormatPiece& piece : text) {
        if (!piece.is_field) {
            out.append(piece.literal);
            continue;
        }
        // Numeric operands set `a` and reach append_arg below; text operands write to `out`
        // themselves and continue with the next piece.
        fmt_detail::Arg a{};
        switch (operands.items[piece.index]) {
        case Operand::Rs: a = fmt_detail::make_arg(in.rs); break;
        case Operand::Rt: a = fmt_detail::make_arg(in.rt); break;
        case Operand::Rd: a = fmt_detail::make_arg(in.rd); break;
        case Operand::Sa: a = fmt_detail::make_arg(in.sa); break;
        case Operand::Imm: a = fmt_detail::make_arg(in.imm); break;
        case Operand::Uimm: a = fmt_detail::make_arg(in.uimm); break;
        // An immediate of 0x8004 is passed as the unsigned value 0x80040000.
        case Operand::LuiValue: a = fmt_detail::make_arg(static_cast<uint32_t>(in.uimm) << 16); break;
        case Operand::Fs: a = fmt_detail::make_arg(in.fs); break;
        case Operand::Ft: a = fmt_detail::make_arg(in.ft); break;
        case Operand::Fd: a = fmt_detail::make_arg(in.fd); break;
        // The low four bits of a floating-point compare are its condition: a word ending in 0x3C
        // gives 12.
        case Operand::Predicate: a = fmt_detail::make_arg(in.word & 0xFu); break;
        case Operand::Site: a = fmt_detail::make_arg(site); break;
        case Operand::FsDouble:
        case Operand::FtDouble: {
            const uint8_t fpr = operands.items[piece.index] == Operand::FsDouble ? in.fs : in.ft;
            render_text_field(out, piece.spec, [&] {
                format_to(out, in.fmt == kFmtSingle ? kParsedFpuSingleSource : kParsedFpuDoubleSource, fpr);
            });
            continue;
        }
        case Operand::FsValue:
        case Operand::FtValue: {
            const uint8_t fpr = operands.items[piece.index] == Operand::FsValue ? in.fs : in.ft;
            render_text_field(out, piece.spec, [&] {
                format_to(out, in.fmt == kFmtSingle ? kParsedFpuSingleValue : kParsedFpuDoubleSource, fpr);
            });
            continue;
        }
        case Operand::Part0:
        case Operand::Part1: {
            const size_t i = operands.items[piece.index] == Operand::Part0 ? 0 : 1;
            const TemplatePart& part = kInstructionTemplates[row].parts[i];
            render_text_field(out, piece.spec, [&] {
                if (part.text.empty()) return;
                for (const FormatPiece& outer : kParsedSignExtend) {
                    // The part takes the place of the field in the sign-extension text. Its
                    // operands come from its own list and must not lead back to the same part, or
                    // the recursion would not end.
                    if (outer.is_field) render(out, kParsedTemplates[row].parts[i], part.operands, in, row, site);
                    else out.append(outer.literal);
                }
            });
            continue;
        }
        }
        fmt_detail::append_arg(out, a, piece.spec);
    }
}

constexpr ParsedFormat kParsedCop1Check = parse_format(kCop1Check);

// `delay_slot`: the instruction sits in a branch delay slot, which its site says (bit 0).
void render_template(std::string& out, size_t row, const Instruction& in, bool delay_slot) {
    const InstructionTemplate& t = kInstructionTemplates[row];
    // Register zero of the VR4300 reads as zero whatever is written to it, so a row with that
    // destination yields its comment instead of a statement. A dest other than None and Rd is
    // checked against rt.
    if (t.dest != DestField::None && (t.dest == DestField::Rd ? in.rd : in.rt) == 0) {
        out.append(t.zero_comment);
        return;
    }
    // Instructions are word-aligned, which leaves bit 0 free: a delay slot at 0x80001004 has the
    // site 0x80001005.
    const uint32_t site = in.vaddr | (delay_slot ? 1u : 0u);
    if (kUsesCop1[static_cast<size_t>(in.op)]) {
        // One line: the check, then the statement without its indent, in one block.
        format_to(out, kParsedCop1Check, site);
        const size_t at = out.size();
        render(out, kParsedTemplates[row].text, t.operands, in, row, site);
        // Four leading spaces shrink to one, and a text without indent gains one, so the statement
        // stands apart from the check before it.
        out.replace(at, out.find_first_not_of(' ', at) - at, " ");
        out.append(" }");
        return;
    }
    render(out, kParsedTemplates[row].text, t.operands, in, row, site);
}

}  // namespace

void CodeEmitter::translate_instruction_to(std::string& out, const Instruction& instruction, EmitStats& stats,
                                           bool delay_slot) const {
    // A zero word is written as a nop before any lookup and is not counted in
    // instructions_emitted.
    if (instruction.word == 0) {
        out.append(kNopComment);
        return;
    }
    ++stats.instructions_emitted;
    // Every row belongs to one of the two sets; both render the same way.
    if (const size_t row = find_row(instruction); row != kNoTemplate) {
        render_template(out, row, instruction, delay_slot);
        return;
    }
    // An instruction without a row counts in both statistics.
    ++stats.unhandled_op_comments;
    format_to(out, kUnhandledComment, instruction.vaddr, instruction.disassemble());
}

std::string CodeEmitter::translate_instruction(const Instruction& instruction, EmitStats& stats) const {
    std::string out;
    translate_instruction_to(out, instruction, stats);
    return out;
}

// Yields nullopt both when no row fits and when the row is outside the Extended set. Unlike
// translate_instruction_to, it has no nop shortcut and counts no statistics.
std::optional<std::string> CodeEmitter::translate_extended(const Instruction& instruction) {
    const size_t row = find_row(instruction);
    if (row == kNoTemplate || kInstructionTemplates[row].set != TemplateSet::Extended) return std::nullopt;
    std::string out;
    render_template(out, row, instruction, false);
    return out;
}

}  // namespace korvix
