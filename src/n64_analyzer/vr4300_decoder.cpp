/*
 * Renders a decoded Instruction as one line of assembly text. kTextRows ties an operation to a
 * format string and to a TextArgs value that says which operands fill it, and kText turns those
 * rows into a table indexed by Opcode at compile time. disassemble looks up the row and passes the
 * fields in the order the text needs.
 */
#include "n64_analyzer/vr4300_decoder.hpp"

#include <array>

#include "korvix/format.hpp"

namespace korvix {

namespace {

using enum Opcode;

// Disassembly renderings; every operation not listed prints as its Opcode value and raw word.
enum class TextArgs : uint8_t { None, RtRsImm, RtRsUimm, RtUimm, RtImmRs, RsRtTarget, Target, Rs };

struct TextRow {
    Opcode op;
    std::string_view format;
    TextArgs args;
};

// The placeholders in a row must agree in number and order with what disassemble passes for its
// TextArgs.
constexpr TextRow kTextRows[] = {
    {ADDIU, "addiu ${}, ${}, {:#x}", TextArgs::RtRsImm},
    {ORI, "ori ${}, ${}, {:#06x}", TextArgs::RtRsUimm},
    {LUI, "lui ${}, {:#06x}", TextArgs::RtUimm},
    {LW, "lw ${}, {:#x}(${})", TextArgs::RtImmRs},
    {SW, "sw ${}, {:#x}(${})", TextArgs::RtImmRs},
    {BEQ, "beq ${}, ${}, {:#010x}", TextArgs::RsRtTarget},
    {BNE, "bne ${}, ${}, {:#010x}", TextArgs::RsRtTarget},
    {J, "j {:#010x}", TextArgs::Target},
    {JAL, "jal {:#010x}", TextArgs::Target},
    {JR, "jr ${}", TextArgs::Rs},
};

// Operations without a row keep a null pointer, which leads to the raw fallback.
constexpr std::array<const TextRow*, kOpcodeCount> kText = [] {
    std::array<const TextRow*, kOpcodeCount> t{};
    for (const TextRow& r : kTextRows) t[static_cast<unsigned>(r.op)] = &r;
    return t;
}();

constexpr std::array<std::string_view, 32> kRegisterNames = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra",
};

}  // namespace

std::string_view mips_register_name(uint8_t index) {
    return index < kRegisterNames.size() ? kRegisterNames[index] : std::string_view("invalid");
}

std::string Instruction::disassemble() const {
    // The all-zero word encodes a shift of register zero by nothing, the usual MIPS nop, so it is
    // caught before the lookup by op.
    if (word == 0) return "nop";
    // The range test keeps an op value outside the table from indexing past its end.
    const TextRow* row = static_cast<unsigned>(op) < kOpcodeCount ? kText[static_cast<unsigned>(op)] : nullptr;
    const TextArgs args = row ? row->args : TextArgs::None;
    switch (args) {
        case TextArgs::RtRsImm:
            return format(row->format, mips_register_name(rt), mips_register_name(rs), imm);
        case TextArgs::RtRsUimm:
            return format(row->format, mips_register_name(rt), mips_register_name(rs), uimm);
        case TextArgs::RtUimm:
            return format(row->format, mips_register_name(rt), uimm);
        // The base register comes last: rt 8, imm 0x10 and rs 29 give lw $t0, 0x10($sp).
        case TextArgs::RtImmRs:
            return format(row->format, mips_register_name(rt), imm, mips_register_name(rs));
        case TextArgs::RsRtTarget:
            return format(row->format, mips_register_name(rs), mips_register_name(rt), target);
        case TextArgs::Target:
            return format(row->format, target);
        case TextArgs::Rs:
            return format(row->format, mips_register_name(rs));
        case TextArgs::None:
            break;
    }
    return format("op_{} (raw={:#010x})", static_cast<unsigned>(op), word);
}

}  // namespace korvix
