#pragma once
// VR4300 (MIPS III) instruction decoder: one word in, one Instruction record out.
#include <cstdint>
#include <string>
#include <string_view>

namespace korvix {

// The numeric values are part of the contract: generated comments and the disassembly print them.
// clang-format off
enum class Opcode : uint16_t {
    INVALID = 0,
    ADD, ADDU, ADDI, ADDIU, SUB, SUBU, DADD, DADDU, DADDI, DADDIU, DSUB, DSUBU,            // 1-12
    AND, ANDI, OR, ORI, XOR, XORI, NOR, LUI,                                               // 13-20
    SLT, SLTU, SLTI, SLTIU,                                                                // 21-24
    SLL, SRL, SRA, SLLV, SRLV, SRAV, DSLL, DSRL, DSRA, DSLLV, DSRLV, DSRAV,                // 25-36
    DSLL32, DSRL32, DSRA32,                                                                // 37-39
    MULT, MULTU, DMULT, DMULTU, DIV, DIVU, DDIV, DDIVU, MFHI, MTHI, MFLO, MTLO,            // 40-51
    LB, LBU, LH, LHU, LW, LWU, LD, LWL, LWR, LDL, LDR,                                     // 52-62
    SB, SH, SW, SD, SWL, SWR, SDL, SDR,                                                    // 63-70
    LL, LLD, SC, SCD,                                                                      // 71-74
    BEQ, BNE, BLEZ, BGTZ, BLTZ, BGEZ, BLTZAL, BGEZAL,                                      // 75-82
    BEQL, BNEL, BLEZL, BGTZL, BLTZL, BGEZL, BLTZALL, BGEZALL,                              // 83-90
    J, JAL, JR, JALR,                                                                      // 91-94
    SYSCALL, BREAK, SYNC, CACHE,                                                           // 95-98
    MFC0, MTC0, ERET, TLBP, TLBR, TLBWI, TLBWR,                                            // 99-105
    MFC1, DMFC1, MTC1, DMTC1, CFC1, CTC1, BC1F, BC1T, BC1FL, BC1TL,                        // 106-115
    LWC1, LDC1, SWC1, SDC1,                                                                // 116-119
    ADD_FMT, SUB_FMT, MUL_FMT, DIV_FMT, SQRT_FMT, ABS_FMT, MOV_FMT, NEG_FMT,               // 120-127
    ROUND_L, TRUNC_L, CEIL_L, FLOOR_L, ROUND_W, TRUNC_W, CEIL_W, FLOOR_W,                  // 128-135
    CVT_S, CVT_D, CVT_W, CVT_L, C_COND,                                                    // 136-140
    DMFC0, DMTC0,                                                                          // 141-142
    TGE, TGEU, TLT, TLTU, TEQ, TNE,                                                        // 143-148
    TGEI, TGEIU, TLTI, TLTIU, TEQI, TNEI,                                                  // 149-154
};
// clang-format on

inline constexpr unsigned kOpcodeCount = 155;

// COP1 formats carried in Instruction::fmt.
inline constexpr uint8_t kFmtSingle = 16;
inline constexpr uint8_t kFmtDouble = 17;
inline constexpr uint8_t kFmtWord = 20;
inline constexpr uint8_t kFmtLong = 21;

struct Instruction {
    uint32_t vaddr = 0;
    uint32_t word = 0;
    Opcode op = Opcode::INVALID;
    uint8_t fmt = 0;
    uint8_t rs = 0;
    uint8_t rt = 0;
    uint8_t rd = 0;
    uint8_t sa = 0;
    uint8_t fs = 0;
    uint8_t ft = 0;
    uint8_t fd = 0;
    int16_t imm = 0;
    uint16_t uimm = 0;
    uint32_t target = 0;
    bool is_branch = false;
    bool is_jump = false;
    bool is_call = false;
    bool is_return = false;
    bool is_likely = false;
    bool has_delay_slot = false;

    // Short assembly text: "nop" for the zero word, a few proper renderings, else "op_N (raw=...)".
    std::string disassemble() const;
};

// Pure and allocation-free; never fails (unknown encodings are Opcode::INVALID). Inline, defined
// with the opcode maps below.
inline Instruction decode_instruction(uint32_t word, uint32_t vaddr);

// ABI name of a general-purpose register ("zero" .. "ra", register 30 is "fp"); "invalid" from 32 up.
std::string_view mips_register_name(uint8_t index);

}  // namespace korvix

#include "n64_analyzer/vr4300_opcode_maps.hpp"
