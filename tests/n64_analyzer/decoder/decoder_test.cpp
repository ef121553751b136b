/*
 * Checks the decoder with hand-encoded instruction words, without any ROM image. A table of words
 * goes through decode_instruction and is compared on operation, format, static target and
 * control-flow flags, the last folded into one mask. Further tests check the raw bit fields and
 * sweep many generated words for rules that hold between the flags. The last ones cover register
 * names and the text that disassemble makes from a decoded instruction. The tests share no mutable
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "korvix/format.hpp"
#include "n64_analyzer/vr4300_decoder.hpp"

namespace korvix {
namespace {

// Distinct bits, so one number in a table row states the whole set of flags.
constexpr unsigned kBranch = 1, kJump = 2, kCall = 4, kReturn = 8, kLikely = 16, kDelay = 32;

// Folding the six booleans into one value lets a single comparison catch a flag set by mistake as
// well as a missing one.
unsigned flags_of(const Instruction& i) {
    return (i.is_branch ? kBranch : 0) | (i.is_jump ? kJump : 0) | (i.is_call ? kCall : 0) |
           (i.is_return ? kReturn : 0) | (i.is_likely ? kLikely : 0) | (i.has_delay_slot ? kDelay : 0);
}

// One word, the address it is decoded at, and the expected result. The address matters for
// branches and jumps, whose targets depend on it; many other rows leave it 0.
struct DecodeCase {
    const char* what;
    uint32_t word;
    uint32_t vaddr;
    Opcode op;
    // Nonzero just for COP1 arithmetic, compare and conversion rows; COP1 moves and branches
    // expect 0.
    uint8_t fmt;
    // 0 also stands for no static target, as with jr and jalr, whose destination is in a register.
    uint32_t target;
    unsigned flags;
};

constexpr unsigned kBr = kBranch | kDelay;

// Branch targets are vaddr + 4 + 4 * offset modulo 2^32: at address 8 an offset of -16 gives 12 -
// 64, which is 0xFFFFFFCC. Jumps take their top four bits from the delay slot's address, so a j at
// 0x8FFFFFFC lands in region 9. For the bc1 group the low two bits of rt choose the operation: rt
// 5 is binary 101 and decodes like rt 1. Traps and eret carry no flags, though they can also leave
// the normal flow.
const DecodeCase kDecodeCases[] = {
    {"zero word is sll", 0x00000000, 0x80000400, Opcode::SLL, 0, 0, 0},
    {"sll ignores rs", 0x03E00000, 0, Opcode::SLL, 0, 0, 0},
    {"addu", 0x00851021, 0, Opcode::ADDU, 0, 0, 0},
    {"addiu sp", 0x27BDFFE0, 0, Opcode::ADDIU, 0, 0, 0},
    {"jr ra returns", 0x03E00008, 0x80001000, Opcode::JR, 0, 0, kJump | kDelay | kReturn},
    {"jr t9 is no return", 0x03200008, 0x80001000, Opcode::JR, 0, 0, kJump | kDelay},
    {"jr ra with rt set still returns", 0x03E50008, 0, Opcode::JR, 0, 0, kJump | kDelay | kReturn},
    {"jalr ra is a call, not a return", 0x03E0F809, 0, Opcode::JALR, 0, 0, kJump | kCall | kDelay},
    {"beq self loop", 0x1000FFFF, 0x80000400, Opcode::BEQ, 0, 0x80000400, kBr},
    {"bne forward", 0x14400003, 0x80000400, Opcode::BNE, 0, 0x80000410, kBr},
    {"branch wraps below zero", 0x1000FFF0, 0x00000008, Opcode::BEQ, 0, 0xFFFFFFCC, kBr},
    {"branch wraps above top", 0x10007FFF, 0xFFFFFFF0, Opcode::BEQ, 0, 0x0001FFF0, kBr},
    {"beql", 0x5085FFFE, 0x80000400, Opcode::BEQL, 0, 0x800003FC, kBr | kLikely},
    {"bgtzl", 0x5C400001, 0x80000400, Opcode::BGTZL, 0, 0x80000408, kBr | kLikely},
    {"bltz", 0x04800002, 0x80000400, Opcode::BLTZ, 0, 0x8000040C, kBr},
    {"bgez", 0x04810002, 0x80000400, Opcode::BGEZ, 0, 0x8000040C, kBr},
    {"bltzl", 0x04820002, 0x80000400, Opcode::BLTZL, 0, 0x8000040C, kBr | kLikely},
    {"bgezl", 0x04830002, 0x80000400, Opcode::BGEZL, 0, 0x8000040C, kBr | kLikely},
    {"bltzal", 0x04900002, 0x80000400, Opcode::BLTZAL, 0, 0x8000040C, kBr | kCall},
    {"bgezal", 0x04110002, 0x80000400, Opcode::BGEZAL, 0, 0x8000040C, kBr | kCall},
    {"bltzall", 0x04920002, 0x80000400, Opcode::BLTZALL, 0, 0x8000040C, kBr | kCall | kLikely},
    {"bgezall", 0x04130002, 0x80000400, Opcode::BGEZALL, 0, 0x8000040C, kBr | kCall | kLikely},
    {"tgei", 0x04080010, 0x80000400, Opcode::TGEI, 0, 0, 0},
    {"tgeiu", 0x04890010, 0x80000400, Opcode::TGEIU, 0, 0, 0},
    {"tlti", 0x048A0010, 0x80000400, Opcode::TLTI, 0, 0, 0},
    {"tltiu", 0x048B0010, 0x80000400, Opcode::TLTIU, 0, 0, 0},
    {"teqi", 0x048C0010, 0x80000400, Opcode::TEQI, 0, 0, 0},
    {"regimm rt 13 is invalid", 0x048D0010, 0x80000400, Opcode::INVALID, 0, 0, 0},
    {"tnei", 0x048E0010, 0x80000400, Opcode::TNEI, 0, 0, 0},
    {"regimm rt 15 is invalid", 0x048F0010, 0x80000400, Opcode::INVALID, 0, 0, 0},
    {"regimm rt 4 is invalid", 0x04040010, 0x80000400, Opcode::INVALID, 0, 0, 0},
    {"j keeps region", 0x08000100, 0x80000400, Opcode::J, 0, 0x80000400, kJump | kDelay},
    {"j in last word of region", 0x08000100, 0x8FFFFFFC, Opcode::J, 0, 0x90000400, kJump | kDelay},
    {"jal wraps at top of memory", 0x0C000010, 0xFFFFFFFC, Opcode::JAL, 0, 0x00000040,
     kJump | kCall | kDelay},
    {"jal", 0x0FFFFFFF, 0x80000400, Opcode::JAL, 0, 0x8FFFFFFC, kJump | kCall | kDelay},
    {"bc1f", 0x45000004, 0x80000400, Opcode::BC1F, 0, 0x80000414, kBr},
    {"bc1t", 0x45010004, 0x80000400, Opcode::BC1T, 0, 0x80000414, kBr},
    {"bc1fl", 0x45020004, 0x80000400, Opcode::BC1FL, 0, 0x80000414, kBr | kLikely},
    {"bc1tl", 0x45030004, 0x80000400, Opcode::BC1TL, 0, 0x80000414, kBr | kLikely},
    {"bc1 with cc bits set (rt 5) is bc1t", 0x45050004, 0x80000400, Opcode::BC1T, 0, 0x80000414, kBr},
    {"bc1 rt 7 is bc1tl", 0x45070004, 0x80000400, Opcode::BC1TL, 0, 0x80000414, kBr | kLikely},
    {"c.eq.s", 0x46020032, 0, Opcode::C_COND, kFmtSingle, 0, 0},
    {"c.ngt.d", 0x4622003F, 0, Opcode::C_COND, kFmtDouble, 0, 0},
    {"cop1 s function 30 invalid", 0x4602001E, 0, Opcode::INVALID, 0, 0, 0},
    {"add.s", 0x46020000, 0, Opcode::ADD_FMT, kFmtSingle, 0, 0},
    {"add in word format is still add_fmt", 0x46820000, 0, Opcode::ADD_FMT, kFmtWord, 0, 0},
    {"neg.d", 0x46200007, 0, Opcode::NEG_FMT, kFmtDouble, 0, 0},
    {"floor.w.d", 0x4620000F, 0, Opcode::FLOOR_W, kFmtDouble, 0, 0},
    {"cvt.s.w", 0x46800020, 0, Opcode::CVT_S, kFmtWord, 0, 0},
    {"cvt.d.l", 0x46A00021, 0, Opcode::CVT_D, kFmtLong, 0, 0},
    {"cvt.l.s", 0x46000025, 0, Opcode::CVT_L, kFmtSingle, 0, 0},
    {"cop1 rs 18 invalid", 0x46400000, 0, Opcode::INVALID, 0, 0, 0},
    {"mfc1", 0x44020000, 0, Opcode::MFC1, 0, 0, 0},
    {"dmtc1", 0x44A20000, 0, Opcode::DMTC1, 0, 0, 0},
    {"ctc1", 0x44C2F800, 0, Opcode::CTC1, 0, 0, 0},
    {"mfc0", 0x40026000, 0, Opcode::MFC0, 0, 0, 0},
    {"mtc0", 0x40826000, 0, Opcode::MTC0, 0, 0, 0},
    {"dmfc0", 0x40226000, 0, Opcode::DMFC0, 0, 0, 0},
    {"dmtc0", 0x40A26000, 0, Opcode::DMTC0, 0, 0, 0},
    {"cfc0 (rs 2) invalid", 0x40426000, 0, Opcode::INVALID, 0, 0, 0},
    {"eret", 0x42000018, 0, Opcode::ERET, 0, 0, 0},
    {"tlbp", 0x42000008, 0, Opcode::TLBP, 0, 0, 0},
    {"tlbwr", 0x42000006, 0, Opcode::TLBWR, 0, 0, 0},
    {"cop0 co function 3 invalid", 0x42000003, 0, Opcode::INVALID, 0, 0, 0},
    {"cop0 rs 17 invalid", 0x42200018, 0, Opcode::INVALID, 0, 0, 0},
    {"cop2 move invalid", 0x48020000, 0, Opcode::INVALID, 0, 0, 0},
    {"cop3 invalid", 0x4C000000, 0, Opcode::INVALID, 0, 0, 0},
    {"lwc2 invalid", 0xC8000000, 0, Opcode::INVALID, 0, 0, 0},
    {"sdc2 invalid", 0xF8000000, 0, Opcode::INVALID, 0, 0, 0},
    {"tge", 0x00A60030, 0, Opcode::TGE, 0, 0, 0},
    {"tgeu with a code", 0x00A6FFF1, 0, Opcode::TGEU, 0, 0, 0},
    {"tlt", 0x00A60032, 0, Opcode::TLT, 0, 0, 0},
    {"tltu", 0x00A60033, 0, Opcode::TLTU, 0, 0, 0},
    {"teq", 0x00A60034, 0, Opcode::TEQ, 0, 0, 0},
    {"special function 53 invalid", 0x00A60035, 0, Opcode::INVALID, 0, 0, 0},
    {"tne", 0x00A60036, 0, Opcode::TNE, 0, 0, 0},
    {"special function 55 invalid", 0x00A60037, 0, Opcode::INVALID, 0, 0, 0},
    {"dsra32", 0x0002103F, 0, Opcode::DSRA32, 0, 0, 0},
    {"sync", 0x0000000F, 0, Opcode::SYNC, 0, 0, 0},
    {"cache", 0xBC810000, 0, Opcode::CACHE, 0, 0, 0},
    {"ld", 0xDFBF0018, 0, Opcode::LD, 0, 0, 0},
    {"scd", 0xF0A20000, 0, Opcode::SCD, 0, 0, 0},
};

TEST(DecodeInstruction, OperationTargetAndFlags) {
    for (const DecodeCase& c : kDecodeCases) {
        SCOPED_TRACE(c.what);
        const Instruction i = decode_instruction(c.word, c.vaddr);
        EXPECT_EQ(i.vaddr, c.vaddr);
        EXPECT_EQ(i.word, c.word);
        // Compared as numbers, so a failure prints the opcode's value, the same number that the
        // op_N fallback text shows.
        EXPECT_EQ(static_cast<unsigned>(i.op), static_cast<unsigned>(c.op));
        EXPECT_EQ(i.fmt, c.fmt);
        EXPECT_EQ(i.target, c.target);
        EXPECT_EQ(flags_of(i), c.flags);
    }
}

TEST(DecodeInstruction, FieldsAreExtractedForEveryWord) {
    // rs=21 rt=10 rd=31 sa=17 function=0x2A; also as an INVALID word (COP2) and an I-type.
    for (uint32_t primary : {0x00u, 0x12u, 0x23u}) {
        // The low 16 bits are rd, sa and function together: 0xF800 | 0x0440 | 0x2A = 0xFC6A, which
        // is also the immediate expected below, -918 when signed.
        const uint32_t word = (primary << 26) | (21u << 21) | (10u << 16) | (31u << 11) | (17u << 6) | 0x2Au;
        const Instruction i = decode_instruction(word, 0x12345678);
        SCOPED_TRACE(format("{:#010x}", word));
        EXPECT_EQ(i.rs, 21);
        EXPECT_EQ(i.rt, 10);
        // ft, fs and fd name the same bits as rt, rd and sa, and are filled in even when the word
        // is no floating-point instruction.
        EXPECT_EQ(i.ft, 10);
        EXPECT_EQ(i.rd, 31);
        EXPECT_EQ(i.fs, 31);
        EXPECT_EQ(i.sa, 17);
        EXPECT_EQ(i.fd, 17);
        EXPECT_EQ(i.uimm, 0xFC6A);
        EXPECT_EQ(i.imm, static_cast<int16_t>(0xFC6A));
        // Stays 0 although the rs bits hold 21, because none of the three primary opcodes is COP1.
        EXPECT_EQ(i.fmt, 0);
        EXPECT_EQ(i.target, 0u);
    }
}

TEST(DecodeInstruction, OnlyControlTransfersSetFlags) {
    // Walk a word per primary opcode / SPECIAL function / sub-map and check the flag invariants.
    for (uint32_t hi = 0; hi < 64; ++hi) {
        for (uint32_t low = 0; low < 2048; ++low) {
            // The multiplication spreads the counter over the 26 bits below the opcode, and the
            // mask keeps larger products from spilling into it. The counter's own low six bits are
            // then ORed into the function field. This makes 64 * 2048 = 131072 words, the same
            // ones in each run.
            const uint32_t word = (hi << 26) | (low * 0x1F3D5u & 0x03FFFFFFu) | (low & 63);
            const Instruction i = decode_instruction(word, 0x80000400);
            const bool control = i.is_branch || i.is_jump;
            // Checked in both directions: each branch or jump has a delay slot, and nothing else
            // does.
            EXPECT_EQ(i.has_delay_slot, control) << format("{:#010x}", word);
            EXPECT_FALSE(i.is_branch && i.is_jump) << format("{:#010x}", word);
            if (i.op == Opcode::INVALID) {
                // Adds the call, return and likely flags to what the checks above cover: an
                // invalid word must not steer a walk through the code.
                EXPECT_EQ(flags_of(i), 0u) << format("{:#010x}", word);
            }
        }
    }
}

// Indexes past 31 give "invalid" instead of reading beyond the names; 255 is the largest value a
// uint8_t can hold.
TEST(MipsRegisterName, AbiNames) {
    const struct {
        uint8_t index;
        const char* name;
    } cases[] = {{0, "zero"}, {1, "at"},   {2, "v0"},  {4, "a0"},   {8, "t0"},       {15, "t7"},
                 {16, "s0"},  {23, "s7"},  {24, "t8"}, {25, "t9"},  {26, "k0"},      {28, "gp"},
                 {29, "sp"},  {30, "fp"},  {31, "ra"}, {32, "invalid"}, {255, "invalid"}};
    // The cast prints the index as a number, since a uint8_t would be streamed as a character.
    for (const auto& c : cases) EXPECT_EQ(mips_register_name(c.index), c.name) << int(c.index);
}

// Operations without a text form of their own fall back to op_N with the raw word, where N is the
// numeric value of the Opcode, so inserting or reordering enumerators changes these rows. Only the
// all-zero word prints as nop; 0x03E00000 is an sll as well but shows op_25. Signed immediates are
// printed with a minus sign and no padding (-0x20), those of ori and lui as four hex digits
// (0x0001).
TEST(Disassemble, Text) {
    const struct {
        uint32_t word;
        uint32_t vaddr;
        const char* text;
    } cases[] = {
        {0x00000000, 0x80000400, "nop"},
        {0x27BDFFE0, 0, "addiu $sp, $sp, -0x20"},
        {0x24020010, 0, "addiu $v0, $zero, 0x10"},
        {0x3442FFE0, 0, "ori $v0, $v0, 0xffe0"},
        {0x34420001, 0, "ori $v0, $v0, 0x0001"},
        {0x3C088000, 0, "lui $t0, 0x8000"},
        {0x3C08001F, 0, "lui $t0, 0x001f"},
        {0x8FBF0014, 0, "lw $ra, 0x14($sp)"},
        {0xAFBEFFF0, 0, "sw $fp, -0x10($sp)"},
        {0x1000FFFF, 0x80000400, "beq $zero, $zero, 0x80000400"},
        {0x14A4000F, 0x00000100, "bne $a1, $a0, 0x00000140"},
        {0x08000100, 0x8FFFFFFC, "j 0x90000400"},
        {0x0C000010, 0x80000000, "jal 0x80000040"},
        {0x03E00008, 0, "jr $ra"},
        {0x03C00008, 0, "jr $fp"},
        {0x00851021, 0, "op_2 (raw=0x00851021)"},
        {0x03E0F809, 0, "op_94 (raw=0x03e0f809)"},
        {0x46020032, 0, "op_140 (raw=0x46020032)"},
        {0x00A60034, 0, "op_147 (raw=0x00a60034)"},
        {0x4C000000, 0, "op_0 (raw=0x4c000000)"},
        {0x03E00000, 0, "op_25 (raw=0x03e00000)"},
    };
    for (const auto& c : cases) {
        // The address is passed on because branch and jump texts show the absolute target: bne at
        // 0x100 with offset 15 prints 0x100 + 4 + 60 = 0x140.
        EXPECT_EQ(decode_instruction(c.word, c.vaddr).disassemble(), c.text) << format("{:#010x}", c.word);
    }
}

}  // namespace
}  // namespace korvix
