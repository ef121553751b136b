#pragma once
// The VR4300 opcode maps and the decoder that walks them. Header-only and inline: every stage
// decodes each word it touches, and an inlined decode lets the caller drop the fields it never
// reads. Include n64_analyzer/vr4300_decoder.hpp rather than this file.
#include <array>
#include <cstddef>
#include <cstdint>

#include "n64_analyzer/vr4300_decoder.hpp"

namespace korvix {

namespace opcode_maps {

using enum Opcode;

// Which table the primary opcode hands the word on to.
enum class Map : uint8_t { Direct, Special, Regimm, Cop0, Cop1 };

struct PrimaryEntry {
    Map map;
    Opcode op;
};

constexpr PrimaryEntry direct(Opcode op) { return {Map::Direct, op}; }
inline constexpr PrimaryEntry kSpecialMap{Map::Special, INVALID};
inline constexpr PrimaryEntry kRegimmMap{Map::Regimm, INVALID};
inline constexpr PrimaryEntry kCop0Map{Map::Cop0, INVALID};
inline constexpr PrimaryEntry kCop1Map{Map::Cop1, INVALID};
inline constexpr PrimaryEntry kNoOp = direct(INVALID);

// Bits 26-31. COP2/COP3 and their loads and stores have no coprocessor behind them on the N64.
// clang-format off
inline constexpr std::array<PrimaryEntry, 64> kPrimary = {
    kSpecialMap,   kRegimmMap,    direct(J),    direct(JAL),   direct(BEQ),  direct(BNE),  direct(BLEZ),  direct(BGTZ),
    direct(ADDI),  direct(ADDIU), direct(SLTI), direct(SLTIU), direct(ANDI), direct(ORI),  direct(XORI),  direct(LUI),
    kCop0Map,      kCop1Map,      kNoOp,        kNoOp,         direct(BEQL), direct(BNEL), direct(BLEZL), direct(BGTZL),
    direct(DADDI), direct(DADDIU), direct(LDL), direct(LDR),   kNoOp,        kNoOp,        kNoOp,         kNoOp,
    direct(LB),    direct(LH),    direct(LWL),  direct(LW),    direct(LBU),  direct(LHU),  direct(LWR),   direct(LWU),
    direct(SB),    direct(SH),    direct(SWL),  direct(SW),    direct(SDL),  direct(SDR),  direct(SWR),   direct(CACHE),
    direct(LL),    direct(LWC1),  kNoOp,        kNoOp,         direct(LLD),  direct(LDC1), kNoOp,         direct(LD),
    direct(SC),    direct(SWC1),  kNoOp,        kNoOp,         direct(SCD),  direct(SDC1), kNoOp,         direct(SD),
};
// clang-format on

// SPECIAL function field (bits 0-5). Row 6 holds the register traps.
// clang-format off
inline constexpr std::array<Opcode, 64> kSpecial = {
    SLL,  INVALID, SRL,   SRA,    SLLV,    INVALID, SRLV,    SRAV,
    JR,   JALR,    INVALID, INVALID, SYSCALL, BREAK, INVALID, SYNC,
    MFHI, MTHI,    MFLO,  MTLO,   DSLLV,   INVALID, DSRLV,   DSRAV,
    MULT, MULTU,   DIV,   DIVU,   DMULT,   DMULTU,  DDIV,    DDIVU,
    ADD,  ADDU,    SUB,   SUBU,   AND,     OR,      XOR,     NOR,
    INVALID, INVALID, SLT, SLTU,  DADD,    DADDU,   DSUB,    DSUBU,
    TGE,  TGEU,    TLT,   TLTU,   TEQ,     INVALID, TNE,     INVALID,
    DSLL, INVALID, DSRL,  DSRA,   DSLL32,  INVALID, DSRL32,  DSRA32,
};
// clang-format on

// REGIMM rt field (bits 16-20): branches and the trap-immediate forms.
// clang-format off
inline constexpr std::array<Opcode, 32> kRegimm = {
    BLTZ,   BGEZ,   BLTZL,   BGEZL,   INVALID, INVALID, INVALID, INVALID,
    TGEI,   TGEIU,  TLTI,    TLTIU,   TEQI,    INVALID, TNEI,    INVALID,
    BLTZAL, BGEZAL, BLTZALL, BGEZALL, INVALID, INVALID, INVALID, INVALID,
    INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID,
};
// clang-format on

// COP0 rs field. rs 16 is the TLB/ERET group selected by the function field (kCop0Function);
// every other rs (cfc0/ctc0 and bc0 among them: COP0 has no control registers or condition)
// stays undecoded.
inline constexpr uint8_t kCop0Co = 16;
// clang-format off
inline constexpr std::array<Opcode, 32> kCop0Rs = {
    MFC0,    DMFC0,   INVALID, INVALID, MTC0,    DMTC0,   INVALID, INVALID,
    INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID,
    INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID,
    INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID,
};
// clang-format on

inline constexpr std::array<Opcode, 64> kCop0Function = [] {
    std::array<Opcode, 64> t{};
    t[1] = TLBR;
    t[2] = TLBWI;
    t[6] = TLBWR;
    t[8] = TLBP;
    t[24] = ERET;
    return t;
}();

// COP1 rs field. rs 8 is the FPU branch (kCop1Branch by the low two bits of rt); the four
// arithmetic formats go to kCop1Function and carry rs as the format.
enum class Cop1Kind : uint8_t { Invalid, Move, Branch, Arith };
struct Cop1Entry {
    Cop1Kind kind;
    Opcode op;
};
inline constexpr std::array<Cop1Entry, 32> kCop1Rs = [] {
    std::array<Cop1Entry, 32> t{};
    t[0] = {Cop1Kind::Move, MFC1};
    t[1] = {Cop1Kind::Move, DMFC1};
    t[2] = {Cop1Kind::Move, CFC1};
    t[4] = {Cop1Kind::Move, MTC1};
    t[5] = {Cop1Kind::Move, DMTC1};
    t[6] = {Cop1Kind::Move, CTC1};
    t[8] = {Cop1Kind::Branch, INVALID};
    t[kFmtSingle] = {Cop1Kind::Arith, INVALID};
    t[kFmtDouble] = {Cop1Kind::Arith, INVALID};
    t[kFmtWord] = {Cop1Kind::Arith, INVALID};
    t[kFmtLong] = {Cop1Kind::Arith, INVALID};
    return t;
}();

// Only the low two bits (nd, tf) select; the condition-code bits above them are ignored.
inline constexpr std::array<Opcode, 4> kCop1Branch = {BC1F, BC1T, BC1FL, BC1TL};

inline constexpr std::array<Opcode, 64> kCop1Function = [] {
    std::array<Opcode, 64> t{};
    // clang-format off
    constexpr Opcode first16[16] = {ADD_FMT, SUB_FMT, MUL_FMT, DIV_FMT, SQRT_FMT, ABS_FMT,
                                    MOV_FMT, NEG_FMT, ROUND_L, TRUNC_L, CEIL_L,   FLOOR_L,
                                    ROUND_W, TRUNC_W, CEIL_W,  FLOOR_W};
    // clang-format on
    for (unsigned i = 0; i < 16; ++i) t[i] = first16[i];
    t[32] = CVT_S;
    t[33] = CVT_D;
    t[36] = CVT_W;
    t[37] = CVT_L;
    // All sixteen compare conditions are one operation; the consumer reads the low four bits.
    for (unsigned i = 48; i < 64; ++i) t[i] = C_COND;
    return t;
}();

enum class TargetKind : uint8_t { None, Branch, Jump };

struct ControlRow {
    Opcode op;
    TargetKind target;
    bool is_branch, is_jump, is_call, is_likely;
};

inline constexpr TargetKind kPcRelative = TargetKind::Branch;
inline constexpr TargetKind kRegion = TargetKind::Jump;
inline constexpr TargetKind kRegister = TargetKind::None;

// Every operation that transfers control; all of them have a delay slot. is_return is
// decided per word (jr $ra only).
// clang-format off
inline constexpr ControlRow kControlRows[] = {
    {BEQ, kPcRelative, true, false, false, false},
    {BNE, kPcRelative, true, false, false, false},
    {BLEZ, kPcRelative, true, false, false, false},
    {BGTZ, kPcRelative, true, false, false, false},
    {BLTZ, kPcRelative, true, false, false, false},
    {BGEZ, kPcRelative, true, false, false, false},
    {BC1F, kPcRelative, true, false, false, false},
    {BC1T, kPcRelative, true, false, false, false},
    {BEQL, kPcRelative, true, false, false, true},
    {BNEL, kPcRelative, true, false, false, true},
    {BLEZL, kPcRelative, true, false, false, true},
    {BGTZL, kPcRelative, true, false, false, true},
    {BLTZL, kPcRelative, true, false, false, true},
    {BGEZL, kPcRelative, true, false, false, true},
    {BC1FL, kPcRelative, true, false, false, true},
    {BC1TL, kPcRelative, true, false, false, true},
    {BLTZAL, kPcRelative, true, false, true, false},
    {BGEZAL, kPcRelative, true, false, true, false},
    {BLTZALL, kPcRelative, true, false, true, true},
    {BGEZALL, kPcRelative, true, false, true, true},
    {J, kRegion, false, true, false, false},
    {JAL, kRegion, false, true, true, false},
    {JR, kRegister, false, true, false, false},
    {JALR, kRegister, false, true, true, false},
};
// clang-format on

// Per Opcode, in the form the decoder applies without branching: the target is selected by
// masks and the flags are copied whether set or not.
struct ControlInfo {
    uint32_t branch_mask = 0;
    uint32_t jump_mask = 0;
    bool is_branch = false, is_jump = false, is_call = false, is_likely = false;
    bool has_delay_slot = false;
    bool is_jr = false;
};

inline constexpr std::array<ControlInfo, kOpcodeCount> kControl = [] {
    std::array<ControlInfo, kOpcodeCount> t{};
    for (const ControlRow& r : kControlRows) {
        t[static_cast<unsigned>(r.op)] = {r.target == TargetKind::Branch ? ~0u : 0u,
                                          r.target == TargetKind::Jump ? ~0u : 0u,
                                          r.is_branch, r.is_jump, r.is_call, r.is_likely, true, r.op == JR};
    }
    return t;
}();

// The maps above flattened into one array of nodes walked in exactly three steps: a node
// selects its successor by (word >> shift) & mask from base; a final node points at itself
// with mask 0. Real code mixes the maps unpredictably, so the walk avoids branches.
struct Node {
    uint16_t base = 0;
    uint8_t shift = 0;
    uint8_t mask = 0;
    Opcode op = INVALID;
    uint8_t fmt_mask = 0;  // 0x1F where rs is the COP1 format
};

inline constexpr size_t kNodeCount = 64 + 64 + 32 + 32 + 64 + 32 + 4 + 64;

struct NodeTable {
    std::array<Node, kNodeCount> nodes{};
    size_t used = 0;

    constexpr uint16_t leaf(Opcode op, bool sets_fmt = false) {
        const auto index = static_cast<uint16_t>(used++);
        nodes[index] = {index, 0, 0, op, static_cast<uint8_t>(sets_fmt && op != INVALID ? 0x1F : 0)};
        return index;
    }
    constexpr uint16_t leaves(const Opcode* ops, size_t count, bool sets_fmt = false) {
        const auto first = static_cast<uint16_t>(used);
        for (size_t i = 0; i < count; ++i) leaf(ops[i], sets_fmt);
        return first;
    }
};

constexpr NodeTable build_nodes() {
    NodeTable t;
    t.used = 64;  // nodes 0-63 are the primary opcodes
    const uint16_t special = t.leaves(kSpecial.data(), kSpecial.size());
    const uint16_t regimm = t.leaves(kRegimm.data(), kRegimm.size());
    const uint16_t cop0_function = t.leaves(kCop0Function.data(), kCop0Function.size());
    const auto cop0_rs = static_cast<uint16_t>(t.used);
    for (unsigned rs = 0; rs < 32; ++rs) {
        if (rs == kCop0Co) {
            t.nodes[t.used] = {cop0_function, 0, 63, INVALID, 0};
            ++t.used;
        } else {
            t.leaf(kCop0Rs[rs]);
        }
    }
    const uint16_t cop1_branch = t.leaves(kCop1Branch.data(), kCop1Branch.size());
    const uint16_t cop1_function = t.leaves(kCop1Function.data(), kCop1Function.size(), true);
    const auto cop1_rs = static_cast<uint16_t>(t.used);
    for (unsigned rs = 0; rs < 32; ++rs) {
        const Cop1Entry& c = kCop1Rs[rs];
        if (c.kind == Cop1Kind::Branch) {
            t.nodes[t.used] = {cop1_branch, 16, 3, INVALID, 0};
        } else if (c.kind == Cop1Kind::Arith) {
            t.nodes[t.used] = {cop1_function, 0, 63, INVALID, 0};
        } else {
            t.nodes[t.used] = {static_cast<uint16_t>(t.used), 0, 0, c.op, 0};
        }
        ++t.used;
    }
    for (unsigned p = 0; p < 64; ++p) {
        switch (kPrimary[p].map) {
            case Map::Direct: t.nodes[p] = {static_cast<uint16_t>(p), 0, 0, kPrimary[p].op, 0}; break;
            case Map::Special: t.nodes[p] = {special, 0, 63, INVALID, 0}; break;
            case Map::Regimm: t.nodes[p] = {regimm, 16, 31, INVALID, 0}; break;
            case Map::Cop0: t.nodes[p] = {cop0_rs, 21, 31, INVALID, 0}; break;
            case Map::Cop1: t.nodes[p] = {cop1_rs, 21, 31, INVALID, 0}; break;
        }
    }
    return t;
}

inline constexpr NodeTable kNodeTable = build_nodes();
static_assert(kNodeTable.used == kNodeCount);
inline constexpr const std::array<Node, kNodeCount>& kNodes = kNodeTable.nodes;

}  // namespace opcode_maps

inline Instruction decode_instruction(uint32_t word, uint32_t vaddr) {
    Instruction d;
    d.vaddr = vaddr;
    d.word = word;
    d.rs = static_cast<uint8_t>((word >> 21) & 31);
    d.rt = static_cast<uint8_t>((word >> 16) & 31);
    d.rd = static_cast<uint8_t>((word >> 11) & 31);
    d.sa = static_cast<uint8_t>((word >> 6) & 31);
    d.fs = d.rd;
    d.ft = d.rt;
    d.fd = d.sa;
    d.imm = static_cast<int16_t>(word & 0xFFFF);
    d.uimm = static_cast<uint16_t>(word & 0xFFFF);

    const opcode_maps::Node& n0 = opcode_maps::kNodes[word >> 26];
    const opcode_maps::Node& n1 = opcode_maps::kNodes[n0.base + ((word >> n0.shift) & n0.mask)];
    const opcode_maps::Node& n2 = opcode_maps::kNodes[n1.base + ((word >> n1.shift) & n1.mask)];
    const Opcode op = n2.op;
    d.op = op;
    d.fmt = d.rs & n2.fmt_mask;

    const opcode_maps::ControlInfo& c = opcode_maps::kControl[static_cast<unsigned>(op)];
    d.is_branch = c.is_branch;
    d.is_jump = c.is_jump;
    d.is_call = c.is_call;
    d.is_likely = c.is_likely;
    d.has_delay_slot = c.has_delay_slot;
    d.is_return = c.is_jr & (d.rs == 31);
    const uint32_t branch = vaddr + 4 + (static_cast<uint32_t>(static_cast<int32_t>(d.imm)) << 2);
    // The region comes from the delay slot's address, not the jump's own.
    const uint32_t jump = ((vaddr + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
    d.target = (branch & c.branch_mask) | (jump & c.jump_mask);
    return d;
}

}  // namespace korvix
