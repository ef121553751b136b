#include "n64_analyzer/vr4300_decoder.hpp"

#include <array>

#include "korvix/format.hpp"

namespace korvix {

namespace {

using enum Opcode;

// Which table the primary opcode hands the word on to.
enum class Map : uint8_t { Direct, Special, Regimm, Cop0, Cop1 };

struct PrimaryEntry {
    Map map;
    Opcode op;
};

constexpr PrimaryEntry D(Opcode op) { return {Map::Direct, op}; }
constexpr PrimaryEntry kSpecialMap{Map::Special, INVALID};
constexpr PrimaryEntry kRegimmMap{Map::Regimm, INVALID};
constexpr PrimaryEntry kCop0Map{Map::Cop0, INVALID};
constexpr PrimaryEntry kCop1Map{Map::Cop1, INVALID};
constexpr PrimaryEntry X = D(INVALID);

// Bits 26-31. COP2/COP3 and their loads and stores have no coprocessor behind them on the N64.
constexpr std::array<PrimaryEntry, 64> kPrimary = {
    kSpecialMap, kRegimmMap, D(J),     D(JAL),    D(BEQ),  D(BNE),   D(BLEZ), D(BGTZ),
    D(ADDI),     D(ADDIU),   D(SLTI),  D(SLTIU),  D(ANDI), D(ORI),   D(XORI), D(LUI),
    kCop0Map,    kCop1Map,   X,        X,         D(BEQL), D(BNEL),  D(BLEZL), D(BGTZL),
    D(DADDI),    D(DADDIU),  D(LDL),   D(LDR),    X,       X,        X,       X,
    D(LB),       D(LH),      D(LWL),   D(LW),     D(LBU),  D(LHU),   D(LWR),  D(LWU),
    D(SB),       D(SH),      D(SWL),   D(SW),     D(SDL),  D(SDR),   D(SWR),  D(CACHE),
    D(LL),       D(LWC1),    X,        X,         D(LLD),  D(LDC1),  X,       D(LD),
    D(SC),       D(SWC1),    X,        X,         D(SCD),  D(SDC1),  X,       D(SD),
};

// SPECIAL function field (bits 0-5). Row 6 holds the register traps, which are left undecoded.
constexpr std::array<Opcode, 64> kSpecial = {
    SLL,  INVALID, SRL,   SRA,    SLLV,    INVALID, SRLV,    SRAV,
    JR,   JALR,    INVALID, INVALID, SYSCALL, BREAK, INVALID, SYNC,
    MFHI, MTHI,    MFLO,  MTLO,   DSLLV,   INVALID, DSRLV,   DSRAV,
    MULT, MULTU,   DIV,   DIVU,   DMULT,   DMULTU,  DDIV,    DDIVU,
    ADD,  ADDU,    SUB,   SUBU,   AND,     OR,      XOR,     NOR,
    INVALID, INVALID, SLT, SLTU,  DADD,    DADDU,   DSUB,    DSUBU,
    INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID,
    DSLL, INVALID, DSRL,  DSRA,   DSLL32,  INVALID, DSRL32,  DSRA32,
};

// REGIMM rt field (bits 16-20); the trap-immediate forms stay undecoded.
constexpr std::array<Opcode, 32> kRegimm = {
    BLTZ,   BGEZ,   BLTZL,   BGEZL,   INVALID, INVALID, INVALID, INVALID,
    INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID,
    BLTZAL, BGEZAL, BLTZALL, BGEZALL, INVALID, INVALID, INVALID, INVALID,
    INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID,
};

// COP0 rs field. rs 16 is the TLB/ERET group selected by the function field (kCop0Function);
// the 64-bit moves (rs 1, 5) are not used by N64 code and stay undecoded.
constexpr uint8_t kCop0Co = 16;
constexpr std::array<Opcode, 32> kCop0Rs = {
    MFC0,    INVALID, INVALID, INVALID, MTC0,    INVALID, INVALID, INVALID,
    INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID,
    INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID,
    INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID, INVALID,
};

constexpr std::array<Opcode, 64> kCop0Function = [] {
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
constexpr std::array<Cop1Entry, 32> kCop1Rs = [] {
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
constexpr std::array<Opcode, 4> kCop1Branch = {BC1F, BC1T, BC1FL, BC1TL};

constexpr std::array<Opcode, 64> kCop1Function = [] {
    std::array<Opcode, 64> t{};
    constexpr Opcode first16[16] = {ADD_FMT, SUB_FMT, MUL_FMT, DIV_FMT, SQRT_FMT, ABS_FMT,
                                    MOV_FMT, NEG_FMT, ROUND_L, TRUNC_L, CEIL_L,   FLOOR_L,
                                    ROUND_W, TRUNC_W, CEIL_W,  FLOOR_W};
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

constexpr TargetKind B = TargetKind::Branch;
constexpr TargetKind JT = TargetKind::Jump;
constexpr TargetKind N = TargetKind::None;

// Every operation that transfers control; all of them have a delay slot. is_return is
// decided per word (jr $ra only).
constexpr ControlRow kControlRows[] = {
    {BEQ, B, true, false, false, false},      {BNE, B, true, false, false, false},
    {BLEZ, B, true, false, false, false},     {BGTZ, B, true, false, false, false},
    {BLTZ, B, true, false, false, false},     {BGEZ, B, true, false, false, false},
    {BC1F, B, true, false, false, false},     {BC1T, B, true, false, false, false},
    {BEQL, B, true, false, false, true},      {BNEL, B, true, false, false, true},
    {BLEZL, B, true, false, false, true},     {BGTZL, B, true, false, false, true},
    {BLTZL, B, true, false, false, true},     {BGEZL, B, true, false, false, true},
    {BC1FL, B, true, false, false, true},     {BC1TL, B, true, false, false, true},
    {BLTZAL, B, true, false, true, false},    {BGEZAL, B, true, false, true, false},
    {BLTZALL, B, true, false, true, true},    {BGEZALL, B, true, false, true, true},
    {J, JT, false, true, false, false},       {JAL, JT, false, true, true, false},
    {JR, N, false, true, false, false},       {JALR, N, false, true, true, false},
};

struct ControlInfo {
    TargetKind target = TargetKind::None;
    bool is_branch = false, is_jump = false, is_call = false, is_likely = false;
    bool has_delay_slot = false;
};

// Indexed by Opcode, so the decoder sets the flags with one lookup.
constexpr std::array<ControlInfo, kOpcodeCount> kControl = [] {
    std::array<ControlInfo, kOpcodeCount> t{};
    for (const ControlRow& r : kControlRows) {
        t[static_cast<unsigned>(r.op)] = {r.target, r.is_branch, r.is_jump, r.is_call, r.is_likely, true};
    }
    return t;
}();

// Disassembly renderings; every operation not listed prints as its Opcode value and raw word.
enum class TextArgs : uint8_t { None, RtRsImm, RtRsUimm, RtUimm, RtImmRs, RsRtTarget, Target, Rs };

struct TextRow {
    Opcode op;
    std::string_view format;
    TextArgs args;
};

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

Instruction decode_instruction(uint32_t word, uint32_t vaddr) {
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

    const PrimaryEntry& p = kPrimary[word >> 26];
    const unsigned function = word & 63;
    Opcode op = p.op;
    switch (p.map) {
        case Map::Direct:
            break;
        case Map::Special:
            op = kSpecial[function];
            break;
        case Map::Regimm:
            op = kRegimm[d.rt];
            break;
        case Map::Cop0:
            op = d.rs == kCop0Co ? kCop0Function[function] : kCop0Rs[d.rs];
            break;
        case Map::Cop1: {
            const Cop1Entry& c = kCop1Rs[d.rs];
            switch (c.kind) {
                case Cop1Kind::Invalid:
                case Cop1Kind::Move:
                    op = c.op;
                    break;
                case Cop1Kind::Branch:
                    op = kCop1Branch[d.rt & 3];
                    break;
                case Cop1Kind::Arith:
                    op = kCop1Function[function];
                    if (op != INVALID) d.fmt = d.rs;
                    break;
            }
            break;
        }
    }
    d.op = op;

    const ControlInfo& c = kControl[static_cast<unsigned>(op)];
    if (c.has_delay_slot) {
        d.is_branch = c.is_branch;
        d.is_jump = c.is_jump;
        d.is_call = c.is_call;
        d.is_likely = c.is_likely;
        d.has_delay_slot = true;
        d.is_return = op == JR && d.rs == 31;
        if (c.target == TargetKind::Branch) {
            d.target = vaddr + 4 + (static_cast<uint32_t>(static_cast<int32_t>(d.imm)) << 2);
        } else if (c.target == TargetKind::Jump) {
            // The region comes from the delay slot's address, not the jump's own.
            d.target = ((vaddr + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
        }
    }
    return d;
}

std::string_view mips_register_name(uint8_t index) {
    return index < kRegisterNames.size() ? kRegisterNames[index] : std::string_view("invalid");
}

std::string Instruction::disassemble() const {
    if (word == 0) return "nop";
    const TextRow* row = static_cast<unsigned>(op) < kOpcodeCount ? kText[static_cast<unsigned>(op)] : nullptr;
    const TextArgs args = row ? row->args : TextArgs::None;
    switch (args) {
        case TextArgs::RtRsImm:
            return format(row->format, mips_register_name(rt), mips_register_name(rs), imm);
        case TextArgs::RtRsUimm:
            return format(row->format, mips_register_name(rt), mips_register_name(rs), uimm);
        case TextArgs::RtUimm:
            return format(row->format, mips_register_name(rt), uimm);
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
