#pragma once
// The RSP's instruction set as tables: the scalar unit's operations by primary opcode, SPECIAL
// function, REGIMM rt and COP0/COP2 rs; the vector unit's by function (rsp_vector_ops.hpp) and
// its loads and stores by operation field (rsp_vector_memory.hpp). The scalar unit is the 32-bit
// MIPS subset without multiply, divide, 64-bit, likely-branch, trap or FPU operations; ADD, ADDI
// and SUB never trap. Everything not in a table is an undefined encoding.
#include <array>
#include <cstdint>

namespace n64_rt::rsp {

enum class Op : uint8_t {
    Invalid,
    Sll, Srl, Sra, Sllv, Srlv, Srav, Jr, Jalr, Break,
    Add, Addu, Sub, Subu, And, Or, Xor, Nor, Slt, Sltu,
    Bltz, Bgez, Bltzal, Bgezal,
    J, Jal, Beq, Bne, Blez, Bgtz,
    Addi, Addiu, Slti, Sltiu, Andi, Ori, Xori, Lui,
    Mfc0, Mtc0, Mfc2, Cfc2, Mtc2, Ctc2, Vector,
    Lb, Lh, Lw, Lbu, Lhu, Sb, Sh, Sw, Lwc2, Swc2,
    Count
};

inline constexpr std::array<const char*, static_cast<size_t>(Op::Count)> kOpNames = {
    "invalid",
    "sll", "srl", "sra", "sllv", "srlv", "srav", "jr", "jalr", "break",
    "add", "addu", "sub", "subu", "and", "or", "xor", "nor", "slt", "sltu",
    "bltz", "bgez", "bltzal", "bgezal",
    "j", "jal", "beq", "bne", "blez", "bgtz",
    "addi", "addiu", "slti", "sltiu", "andi", "ori", "xori", "lui",
    "mfc0", "mtc0", "mfc2", "cfc2", "mtc2", "ctc2", "vector",
    "lb", "lh", "lw", "lbu", "lhu", "sb", "sh", "sw", "lwc2", "swc2",
};

namespace decode_detail {

template <size_t N>
struct Map {
    std::array<Op, N> op{};
    constexpr Map& set(unsigned index, Op o) {
        op[index] = o;
        return *this;
    }
};

}  // namespace decode_detail

// Selected by bits 31-26; 0 (SPECIAL), 1 (REGIMM), 0x10 (COP0) and 0x12 (COP2) select further.
inline constexpr auto kPrimaryOps = decode_detail::Map<64>{}
                                        .set(0x02, Op::J).set(0x03, Op::Jal).set(0x04, Op::Beq).set(0x05, Op::Bne)
                                        .set(0x06, Op::Blez).set(0x07, Op::Bgtz).set(0x08, Op::Addi).set(0x09, Op::Addiu)
                                        .set(0x0A, Op::Slti).set(0x0B, Op::Sltiu).set(0x0C, Op::Andi).set(0x0D, Op::Ori)
                                        .set(0x0E, Op::Xori).set(0x0F, Op::Lui).set(0x20, Op::Lb).set(0x21, Op::Lh)
                                        .set(0x23, Op::Lw).set(0x24, Op::Lbu).set(0x25, Op::Lhu).set(0x28, Op::Sb)
                                        .set(0x29, Op::Sh).set(0x2B, Op::Sw).set(0x32, Op::Lwc2).set(0x3A, Op::Swc2)
                                        .op;
// Bits 5-0 under SPECIAL.
inline constexpr auto kSpecialOps = decode_detail::Map<64>{}
                                        .set(0x00, Op::Sll).set(0x02, Op::Srl).set(0x03, Op::Sra).set(0x04, Op::Sllv)
                                        .set(0x06, Op::Srlv).set(0x07, Op::Srav).set(0x08, Op::Jr).set(0x09, Op::Jalr)
                                        .set(0x0D, Op::Break).set(0x20, Op::Add).set(0x21, Op::Addu).set(0x22, Op::Sub)
                                        .set(0x23, Op::Subu).set(0x24, Op::And).set(0x25, Op::Or).set(0x26, Op::Xor)
                                        .set(0x27, Op::Nor).set(0x2A, Op::Slt).set(0x2B, Op::Sltu)
                                        .op;
// Bits 20-16 under REGIMM.
inline constexpr auto kRegimmOps =
    decode_detail::Map<32>{}.set(0x00, Op::Bltz).set(0x01, Op::Bgez).set(0x10, Op::Bltzal).set(0x11, Op::Bgezal).op;
// Bits 25-21 under COP0 and COP2 (COP2 with bit 25 set is a vector computation).
inline constexpr auto kCop0Ops = decode_detail::Map<32>{}.set(0x00, Op::Mfc0).set(0x04, Op::Mtc0).op;
inline constexpr auto kCop2Ops = [] {
    auto m = decode_detail::Map<32>{}.set(0x00, Op::Mfc2).set(0x02, Op::Cfc2).set(0x04, Op::Mtc2).set(0x06, Op::Ctc2);
    for (unsigned rs = 0x10; rs < 0x20; ++rs) m.set(rs, Op::Vector);
    return m.op;
}();

inline constexpr Op decode_op(uint32_t word) {
    switch (word >> 26) {
    case 0x00: return kSpecialOps[word & 63];
    case 0x01: return kRegimmOps[(word >> 16) & 31];
    case 0x10: return kCop0Ops[(word >> 21) & 31];
    case 0x12: return kCop2Ops[(word >> 21) & 31];
    default: return kPrimaryOps[word >> 26];
    }
}

}  // namespace n64_rt::rsp
