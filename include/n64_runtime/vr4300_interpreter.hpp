#pragma once
// A VR4300 interpreter for the code no lifted function covers: code reached only through pointers
// in memory, jumps into KSEG1, code the program copies or DMAs into RDRAM itself. It decodes with
// the analyzer's decoder, follows the translation templates' semantics instruction for
// instruction, and reaches memory through the same mem_read / mem_write as generated code.
//
// Decoded code is cached per physical address in blocks (straight-line code up to and including
// the first control transfer and its delay slot). Each block keeps the raw words it was decoded
// from and is checked against RDRAM every time it runs: stores by lifted code go through memory
// functions that cannot watch them, and a compare of a few words is cheaper than decoding again.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "korvix/format.hpp"
#include "n64_analyzer/vr4300_decoder.hpp"
#include "recomp_runtime.hpp"
#include "recompiler/instruction_templates.hpp"

namespace n64_rt {

// No RDRAM offset: the runtime's code look-up (Runtime::CodeAt) says so with the same value.
inline constexpr uint32_t kNoPhys = Runtime::kNoCode;

// An aligned KSEG0 or KSEG1 address: its fetch goes straight to physical memory and cannot fault.
constexpr bool direct_fetch(uint32_t vaddr) { return vaddr - 0x80000000u < 0x40000000u && (vaddr & 3u) == 0; }

// The RDRAM offset code at `vaddr` runs from: KSEG0, KSEG1 and bare physical addresses inside
// RDRAM; kNoPhys for everything else, and for an address that is not word-aligned (the VR4300
// takes an address error there).
constexpr uint32_t rdram_code_phys(uint32_t vaddr) {
    if ((vaddr & 3u) != 0) return kNoPhys;
    uint32_t phys = vaddr;
    if (vaddr >= 0x80000000u && vaddr < 0xC0000000u) phys = vaddr & 0x1FFFFFFFu;
    return phys < kRdramSize ? phys : kNoPhys;
}

// The lifted function for `vaddr`, also reached through its KSEG0, KSEG1 or physical alias.
inline RecompFunc lookup_lifted_alias(const Runtime& rt, uint32_t vaddr) {
    if (RecompFunc fn = rt.lookup(vaddr)) return fn;
    uint32_t phys = vaddr;
    if (vaddr >= 0x80000000u && vaddr < 0xC0000000u) phys = vaddr & 0x1FFFFFFFu;
    else if (vaddr >= 0x20000000u) return nullptr;
    if (RecompFunc fn = rt.lookup(0x80000000u | phys)) return fn;
    return rt.lookup(0xA0000000u | phys);
}

namespace interp_detail {

using korvix::Opcode;

// One decoded instruction, reduced to what execution reads. `op` is the Opcode value; an
// instruction with no effect (the zero word, a templated write to $zero, the system operations)
// is kNop so that the loop skips it without looking further.
struct Op {
    uint8_t op = 0;
    uint8_t rs = 0, rt = 0, rd = 0, sa = 0, fmt = 0;
    uint8_t aux = 0;  // C.cond predicate
    uint8_t flags = 0;
    uint32_t imm = 0;  // sign-extended immediate; uimm for ANDI/ORI/XORI; LUI value; branch offset; J index
};
inline constexpr uint8_t kNop = static_cast<uint8_t>(Opcode::INVALID);
// Op::flags: the instruction may take an exception after which lifted code returns (the run stops
// there when it does), and it needs the FPU usable first. Instructions with neither run the plain
// way; a load or store whose fault unwinds goes on to the end of its block, as in lifted code.
inline constexpr uint8_t kMayLeave = 1u << 0;
inline constexpr uint8_t kNeedsCop1 = 1u << 1;

// The general register each templated operation writes, from the template table: a write to
// $zero there is a comment in lifted code, and so a no-op here (loads included: they read nothing).
inline constexpr auto kDest = [] {
    std::array<korvix::DestField, korvix::kOpcodeCount> dest{};
    for (size_t op = 0; op < korvix::kOpcodeCount; ++op)
        if (korvix::kTemplateIndex[op] != korvix::kNoTemplate)
            dest[op] = korvix::kInstructionTemplates[korvix::kTemplateIndex[op]].dest;
    return dest;
}();

// Operations whose template is a comment (SYNC, CACHE, the TLB): they change nothing here either.
inline constexpr auto kNoEffect = [] {
    std::array<bool, korvix::kOpcodeCount> none{};
    for (size_t op = 0; op < korvix::kOpcodeCount; ++op)
        if (korvix::kTemplateIndex[op] != korvix::kNoTemplate)
            none[op] = korvix::kInstructionTemplates[korvix::kTemplateIndex[op]].text.starts_with("    //");
    return none;
}();
static_assert(kNoEffect[static_cast<size_t>(Opcode::SYNC)] && kNoEffect[static_cast<size_t>(Opcode::CACHE)] &&
              !kNoEffect[static_cast<size_t>(Opcode::MFC0)] && !kNoEffect[static_cast<size_t>(Opcode::SLL)]);

// Operations whose template returns after an exception (the FPU's check among them): after one
// the interpreter looks at the stop flag.
inline constexpr auto kMayLeaveOp = [] {
    std::array<bool, korvix::kOpcodeCount> leave{};
    for (size_t op = 0; op < korvix::kOpcodeCount; ++op)
        if (korvix::kTemplateIndex[op] != korvix::kNoTemplate) {
            const std::string_view text = korvix::kInstructionTemplates[korvix::kTemplateIndex[op]].text;
            leave[op] = korvix::kUsesCop1[op] || text.find("return;") != std::string_view::npos;
        }
    return leave;
}();

// Operations that may leave the code they stand in (an exception, an exception return): a block
// ends with them, and the run loop performs them with their address.
inline constexpr std::array kExits = {Opcode::ERET, Opcode::SYSCALL, Opcode::BREAK};
constexpr bool is_exit(Opcode op) {
    for (Opcode exit : kExits)
        if (exit == op) return true;
    return false;
}

inline Op lower(const korvix::Instruction& in) {
    Op o;
    o.rs = in.rs;
    o.rt = in.rt;
    o.rd = in.rd;
    o.sa = in.sa;
    o.fmt = in.fmt;
    o.imm = static_cast<uint32_t>(static_cast<int32_t>(in.imm));
    const auto index = static_cast<size_t>(in.op);
    if (in.word == 0 || kNoEffect[index]) return o;  // the zero word is the canonical nop
    const korvix::DestField dest = kDest[index];
    if ((dest == korvix::DestField::Rd && in.rd == 0) || (dest == korvix::DestField::Rt && in.rt == 0)) return o;
    o.op = static_cast<uint8_t>(index);
    o.flags = static_cast<uint8_t>((kMayLeaveOp[index] ? kMayLeave : 0) | (korvix::kUsesCop1[index] ? kNeedsCop1 : 0));
    switch (in.op) {
    case Opcode::ANDI:
    case Opcode::ORI:
    case Opcode::XORI: o.imm = in.uimm; break;
    case Opcode::LUI: o.imm = static_cast<uint32_t>(in.uimm) << 16; break;
    case Opcode::J:
    case Opcode::JAL: o.imm = (in.word & 0x03FFFFFFu) << 2; break;
    case Opcode::C_COND: o.aux = static_cast<uint8_t>(in.word & 0xFu); break;
    default:
        if (in.is_branch) o.imm = static_cast<uint32_t>(static_cast<int32_t>(in.imm)) << 2;
        break;
    }
    return o;
}

// A 32-bit result as the sign-extended register value.
template <typename T>
constexpr uint64_t sx(T v) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
}

// The FPU source read as a double, as the conversions and the compare read it.
inline double fpu_source(const CpuContext& ctx, uint8_t fpr, uint8_t fmt) {
    return fmt == korvix::kFmtSingle ? static_cast<double>(ctx.fpr_f32(fpr)) : ctx.fpr_f64(fpr);
}

// The signed sums and differences take the overflow exception instead of writing their result
// (when it is delivered; else they wrap as the unsigned forms do).
inline bool overflows32(uint32_t a, uint32_t b, uint32_t s, bool sub) {
    return (((sub ? (a ^ b) : (b ^ s)) & (a ^ s)) >> 31) != 0;
}
inline bool overflows64(uint64_t a, uint64_t b, uint64_t s, bool sub) {
    return (((sub ? (a ^ b) : (b ^ s)) & (a ^ s)) >> 63) != 0;
}
inline void write_unless_overflow(CpuContext& ctx, unsigned rd, uint64_t value, bool overflow, uint32_t site) {
    if (!overflow || !global_runtime().raise(ctx, Exception::Overflow, site)) ctx.r[rd] = value;
}
inline void trap_if(CpuContext& ctx, bool condition, uint32_t site) {
    if (condition) global_runtime().exception(ctx, Exception::Trap, site);
}

// The effective address of a load or store: it wraps at 32 bits.
[[gnu::always_inline]] inline uint32_t effective_address(const CpuContext& ctx, const Op& o) {
    return static_cast<uint32_t>(ctx.r[o.rs]) + o.imm;
}

// One instruction that is not a control transfer, at `site` (its address, bit 0 set in a delay
// slot). A control transfer reaching here sits in a delay slot, where lifted code has no label
// for it either: it does nothing.
[[gnu::always_inline]] inline void execute(CpuContext& ctx, const Op& o, uint32_t site) {
    uint64_t* const r = ctx.r;
    const bool single = o.fmt == korvix::kFmtSingle;
    switch (static_cast<Opcode>(o.op)) {
    case Opcode::ADD: {
        const uint32_t a = static_cast<uint32_t>(r[o.rs]), b = static_cast<uint32_t>(r[o.rt]);
        write_unless_overflow(ctx, o.rd, sx(a + b), overflows32(a, b, a + b, false), site);
        break;
    }
    case Opcode::ADDU: r[o.rd] = sx(static_cast<uint32_t>(r[o.rs]) + static_cast<uint32_t>(r[o.rt])); break;
    case Opcode::ADDI: {
        const uint32_t a = static_cast<uint32_t>(r[o.rs]);
        write_unless_overflow(ctx, o.rt, sx(a + o.imm), overflows32(a, o.imm, a + o.imm, false), site);
        break;
    }
    case Opcode::ADDIU: r[o.rt] = sx(static_cast<uint32_t>(r[o.rs]) + o.imm); break;
    case Opcode::SUB: {
        const uint32_t a = static_cast<uint32_t>(r[o.rs]), b = static_cast<uint32_t>(r[o.rt]);
        write_unless_overflow(ctx, o.rd, sx(a - b), overflows32(a, b, a - b, true), site);
        break;
    }
    case Opcode::SUBU: r[o.rd] = sx(static_cast<uint32_t>(r[o.rs]) - static_cast<uint32_t>(r[o.rt])); break;
    case Opcode::DADD:
        write_unless_overflow(ctx, o.rd, r[o.rs] + r[o.rt], overflows64(r[o.rs], r[o.rt], r[o.rs] + r[o.rt], false),
                              site);
        break;
    case Opcode::DADDU: r[o.rd] = r[o.rs] + r[o.rt]; break;
    case Opcode::DADDI:
        write_unless_overflow(ctx, o.rt, r[o.rs] + sx(o.imm),
                              overflows64(r[o.rs], sx(o.imm), r[o.rs] + sx(o.imm), false), site);
        break;
    case Opcode::DADDIU: r[o.rt] = r[o.rs] + sx(o.imm); break;
    case Opcode::DSUB:
        write_unless_overflow(ctx, o.rd, r[o.rs] - r[o.rt], overflows64(r[o.rs], r[o.rt], r[o.rs] - r[o.rt], true),
                              site);
        break;
    case Opcode::DSUBU: r[o.rd] = r[o.rs] - r[o.rt]; break;
    // The traps compare whole registers; the immediate forms sign-extend, the unsigned ones too.
    case Opcode::TGE: trap_if(ctx, static_cast<int64_t>(r[o.rs]) >= static_cast<int64_t>(r[o.rt]), site); break;
    case Opcode::TGEU: trap_if(ctx, r[o.rs] >= r[o.rt], site); break;
    case Opcode::TLT: trap_if(ctx, static_cast<int64_t>(r[o.rs]) < static_cast<int64_t>(r[o.rt]), site); break;
    case Opcode::TLTU: trap_if(ctx, r[o.rs] < r[o.rt], site); break;
    case Opcode::TEQ: trap_if(ctx, r[o.rs] == r[o.rt], site); break;
    case Opcode::TNE: trap_if(ctx, r[o.rs] != r[o.rt], site); break;
    case Opcode::TGEI: trap_if(ctx, static_cast<int64_t>(r[o.rs]) >= static_cast<int64_t>(sx(o.imm)), site); break;
    case Opcode::TGEIU: trap_if(ctx, r[o.rs] >= sx(o.imm), site); break;
    case Opcode::TLTI: trap_if(ctx, static_cast<int64_t>(r[o.rs]) < static_cast<int64_t>(sx(o.imm)), site); break;
    case Opcode::TLTIU: trap_if(ctx, r[o.rs] < sx(o.imm), site); break;
    case Opcode::TEQI: trap_if(ctx, r[o.rs] == sx(o.imm), site); break;
    case Opcode::TNEI: trap_if(ctx, r[o.rs] != sx(o.imm), site); break;
    // Elsewhere SYSCALL and BREAK end their block (kExits); in a delay slot they run here, their
    // exception taken at the branch.
    case Opcode::SYSCALL: global_runtime().exception(ctx, Exception::Syscall, site); break;
    case Opcode::BREAK: global_runtime().exception(ctx, Exception::Breakpoint, site); break;
    case Opcode::AND: r[o.rd] = r[o.rs] & r[o.rt]; break;
    case Opcode::ANDI: r[o.rt] = r[o.rs] & o.imm; break;
    case Opcode::OR: r[o.rd] = r[o.rs] | r[o.rt]; break;
    case Opcode::ORI: r[o.rt] = r[o.rs] | o.imm; break;
    case Opcode::XOR: r[o.rd] = r[o.rs] ^ r[o.rt]; break;
    case Opcode::XORI: r[o.rt] = r[o.rs] ^ o.imm; break;
    case Opcode::NOR: r[o.rd] = ~(r[o.rs] | r[o.rt]); break;
    case Opcode::LUI: r[o.rt] = sx(o.imm); break;
    case Opcode::SLT: r[o.rd] = static_cast<int64_t>(r[o.rs]) < static_cast<int64_t>(r[o.rt]) ? 1 : 0; break;
    case Opcode::SLTU: r[o.rd] = r[o.rs] < r[o.rt] ? 1 : 0; break;
    case Opcode::SLTI: r[o.rt] = static_cast<int64_t>(r[o.rs]) < static_cast<int64_t>(sx(o.imm)) ? 1 : 0; break;
    case Opcode::SLTIU: r[o.rt] = r[o.rs] < sx(o.imm) ? 1 : 0; break;
    case Opcode::SLL: r[o.rd] = sx(static_cast<uint32_t>(r[o.rt]) << o.sa); break;
    case Opcode::SRL: r[o.rd] = sx(static_cast<uint32_t>(r[o.rt]) >> o.sa); break;
    // The whole register shifts; its low word is kept (bits of the upper word shift in).
    case Opcode::SRA: r[o.rd] = sx(static_cast<uint32_t>(r[o.rt] >> o.sa)); break;
    case Opcode::SLLV: r[o.rd] = sx(static_cast<uint32_t>(r[o.rt]) << (r[o.rs] & 31)); break;
    case Opcode::SRLV: r[o.rd] = sx(static_cast<uint32_t>(r[o.rt]) >> (r[o.rs] & 31)); break;
    case Opcode::SRAV: r[o.rd] = sx(static_cast<uint32_t>(r[o.rt] >> (r[o.rs] & 31))); break;
    case Opcode::DSLL: r[o.rd] = r[o.rt] << o.sa; break;
    case Opcode::DSRL: r[o.rd] = r[o.rt] >> o.sa; break;
    case Opcode::DSRA: r[o.rd] = static_cast<uint64_t>(static_cast<int64_t>(r[o.rt]) >> o.sa); break;
    case Opcode::DSLLV: r[o.rd] = r[o.rt] << (r[o.rs] & 63); break;
    case Opcode::DSRLV: r[o.rd] = r[o.rt] >> (r[o.rs] & 63); break;
    case Opcode::DSRAV: r[o.rd] = static_cast<uint64_t>(static_cast<int64_t>(r[o.rt]) >> (r[o.rs] & 63)); break;
    case Opcode::DSLL32: r[o.rd] = r[o.rt] << (o.sa + 32); break;
    case Opcode::DSRL32: r[o.rd] = r[o.rt] >> (o.sa + 32); break;
    case Opcode::DSRA32: r[o.rd] = static_cast<uint64_t>(static_cast<int64_t>(r[o.rt]) >> (o.sa + 32)); break;

    case Opcode::MULT: {
        const int64_t p = static_cast<int64_t>(static_cast<int32_t>(r[o.rs])) * static_cast<int32_t>(r[o.rt]);
        ctx.lo = sx(static_cast<uint32_t>(p));
        ctx.hi = sx(static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32));
        break;
    }
    case Opcode::MULTU: {
        const uint64_t p = static_cast<uint64_t>(static_cast<uint32_t>(r[o.rs])) * static_cast<uint32_t>(r[o.rt]);
        ctx.lo = sx(static_cast<uint32_t>(p));
        ctx.hi = sx(static_cast<uint32_t>(p >> 32));
        break;
    }
    case Opcode::DMULT: ctx.dmult(static_cast<int64_t>(r[o.rs]), static_cast<int64_t>(r[o.rt])); break;
    case Opcode::DMULTU: ctx.dmultu(r[o.rs], r[o.rt]); break;
    // Widened: INT32_MIN / -1 narrows back to the VR4300's 0x80000000, remainder 0. By zero: HI
    // the dividend, LO -1 for a dividend >= 0 and +1 for a negative one (unsigned: all ones).
    case Opcode::DIV:
        if (static_cast<int32_t>(r[o.rt]) != 0) {
            ctx.lo = sx(static_cast<int64_t>(static_cast<int32_t>(r[o.rs])) / static_cast<int32_t>(r[o.rt]));
            ctx.hi = sx(static_cast<int64_t>(static_cast<int32_t>(r[o.rs])) % static_cast<int32_t>(r[o.rt]));
        } else {
            ctx.lo = static_cast<int32_t>(r[o.rs]) < 0 ? 1 : ~0ull;
            ctx.hi = sx(r[o.rs]);
        }
        break;
    case Opcode::DIVU:
        if (static_cast<uint32_t>(r[o.rt]) != 0) {
            ctx.lo = sx(static_cast<uint32_t>(r[o.rs]) / static_cast<uint32_t>(r[o.rt]));
            ctx.hi = sx(static_cast<uint32_t>(r[o.rs]) % static_cast<uint32_t>(r[o.rt]));
        } else {
            ctx.lo = ~0ull;
            ctx.hi = sx(r[o.rs]);
        }
        break;
    case Opcode::DDIV:
        if (r[o.rs] == 0x8000000000000000ull && r[o.rt] == ~0ull) {
            ctx.lo = r[o.rs];
            ctx.hi = 0;
        } else if (static_cast<int64_t>(r[o.rt]) != 0) {
            ctx.lo = static_cast<uint64_t>(static_cast<int64_t>(r[o.rs]) / static_cast<int64_t>(r[o.rt]));
            ctx.hi = static_cast<uint64_t>(static_cast<int64_t>(r[o.rs]) % static_cast<int64_t>(r[o.rt]));
        } else {
            ctx.lo = static_cast<int64_t>(r[o.rs]) < 0 ? 1 : ~0ull;
            ctx.hi = r[o.rs];
        }
        break;
    case Opcode::DDIVU:
        if (r[o.rt] != 0) {
            ctx.lo = r[o.rs] / r[o.rt];
            ctx.hi = r[o.rs] % r[o.rt];
        } else {
            ctx.lo = ~0ull;
            ctx.hi = r[o.rs];
        }
        break;
    case Opcode::MFHI: r[o.rd] = ctx.hi; break;
    case Opcode::MTHI: ctx.hi = r[o.rs]; break;
    case Opcode::MFLO: r[o.rd] = ctx.lo; break;
    case Opcode::MTLO: ctx.lo = r[o.rs]; break;

    case Opcode::LB:
        r[o.rt] = static_cast<uint64_t>(static_cast<int64_t>(mem_read<int8_t>(ctx, effective_address(ctx, o), site)));
        break;
    case Opcode::LBU: r[o.rt] = mem_read<uint8_t>(ctx, effective_address(ctx, o), site); break;
    case Opcode::LH:
        r[o.rt] = static_cast<uint64_t>(static_cast<int64_t>(mem_read<int16_t>(ctx, effective_address(ctx, o), site)));
        break;
    case Opcode::LHU: r[o.rt] = mem_read<uint16_t>(ctx, effective_address(ctx, o), site); break;
    case Opcode::LW:
        r[o.rt] = static_cast<uint64_t>(static_cast<int64_t>(mem_read<int32_t>(ctx, effective_address(ctx, o), site)));
        break;
    case Opcode::LWU: r[o.rt] = mem_read<uint32_t>(ctx, effective_address(ctx, o), site); break;
    case Opcode::LD: r[o.rt] = mem_read<uint64_t>(ctx, effective_address(ctx, o), site); break;
    // Load-linked sets the LLbit; store-conditional stores only while it is set and leaves it in rt.
    case Opcode::LL:
        r[o.rt] = static_cast<uint64_t>(static_cast<int64_t>(mem_read<int32_t>(ctx, effective_address(ctx, o), site)));
        ctx.llbit = true;
        break;
    case Opcode::LLD:
        r[o.rt] = mem_read<uint64_t>(ctx, effective_address(ctx, o), site);
        ctx.llbit = true;
        break;
    case Opcode::SC:
        if (ctx.llbit) mem_write<uint32_t>(ctx, effective_address(ctx, o), static_cast<uint32_t>(r[o.rt]), site);
        r[o.rt] = ctx.llbit ? 1 : 0;
        break;
    case Opcode::SCD:
        if (ctx.llbit) mem_write<uint64_t>(ctx, effective_address(ctx, o), r[o.rt], site);
        r[o.rt] = ctx.llbit ? 1 : 0;
        break;
    // Big-endian unaligned pairs: LWL fills the high end of the word from the address on, LWR the
    // low end up to the address; SWL and SWR write the same spans back. The doubleword forms
    // work the same way on the aligned doubleword.
    case Opcode::LWL: {
        const uint32_t a = effective_address(ctx, o);
        const uint32_t w = mem_read<uint32_t>(ctx, a & ~3u, site);
        const uint32_t s = (a & 3u) * 8u;
        const uint32_t m = 0xFFFFFFFFu << s;
        r[o.rt] = sx((static_cast<uint32_t>(r[o.rt]) & ~m) | (w << s));
        break;
    }
    case Opcode::LWR: {
        const uint32_t a = effective_address(ctx, o);
        const uint32_t w = mem_read<uint32_t>(ctx, a & ~3u, site);
        const uint32_t s = (3u - (a & 3u)) * 8u;
        const uint32_t m = 0xFFFFFFFFu >> s;
        r[o.rt] = sx((static_cast<uint32_t>(r[o.rt]) & ~m) | (w >> s));
        break;
    }
    case Opcode::LDL: {
        const uint32_t a = effective_address(ctx, o);
        const uint64_t w = mem_read<uint64_t>(ctx, a & ~7u, site);
        const uint32_t s = (a & 7u) * 8u;
        const uint64_t m = ~0ull << s;
        r[o.rt] = (r[o.rt] & ~m) | (w << s);
        break;
    }
    case Opcode::LDR: {
        const uint32_t a = effective_address(ctx, o);
        const uint64_t w = mem_read<uint64_t>(ctx, a & ~7u, site);
        const uint32_t s = (7u - (a & 7u)) * 8u;
        const uint64_t m = ~0ull >> s;
        r[o.rt] = (r[o.rt] & ~m) | (w >> s);
        break;
    }
    case Opcode::SB: mem_write<uint8_t>(ctx, effective_address(ctx, o), static_cast<uint8_t>(r[o.rt]), site); break;
    case Opcode::SH: mem_write<uint16_t>(ctx, effective_address(ctx, o), static_cast<uint16_t>(r[o.rt]), site); break;
    case Opcode::SW: mem_write<uint32_t>(ctx, effective_address(ctx, o), static_cast<uint32_t>(r[o.rt]), site); break;
    case Opcode::SD: mem_write<uint64_t>(ctx, effective_address(ctx, o), r[o.rt], site); break;
    case Opcode::SWL: {
        const uint32_t a = effective_address(ctx, o);
        const uint32_t w = mem_read<uint32_t>(ctx, a & ~3u, site);
        const uint32_t s = (a & 3u) * 8u;
        const uint32_t m = 0xFFFFFFFFu >> s;
        mem_write<uint32_t>(ctx, a & ~3u, (w & ~m) | (static_cast<uint32_t>(r[o.rt]) >> s), site);
        break;
    }
    case Opcode::SWR: {
        const uint32_t a = effective_address(ctx, o);
        const uint32_t w = mem_read<uint32_t>(ctx, a & ~3u, site);
        const uint32_t s = (3u - (a & 3u)) * 8u;
        const uint32_t m = 0xFFFFFFFFu << s;
        mem_write<uint32_t>(ctx, a & ~3u, (w & ~m) | (static_cast<uint32_t>(r[o.rt]) << s), site);
        break;
    }
    case Opcode::SDL: {
        const uint32_t a = effective_address(ctx, o);
        const uint64_t w = mem_read<uint64_t>(ctx, a & ~7u, site);
        const uint32_t s = (a & 7u) * 8u;
        const uint64_t m = ~0ull >> s;
        mem_write<uint64_t>(ctx, a & ~7u, (w & ~m) | (r[o.rt] >> s), site);
        break;
    }
    case Opcode::SDR: {
        const uint32_t a = effective_address(ctx, o);
        const uint64_t w = mem_read<uint64_t>(ctx, a & ~7u, site);
        const uint32_t s = (7u - (a & 7u)) * 8u;
        const uint64_t m = ~0ull << s;
        mem_write<uint64_t>(ctx, a & ~7u, (w & ~m) | (r[o.rt] << s), site);
        break;
    }
    case Opcode::LWC1: ctx.set_fpr_u32(o.rt, mem_read<uint32_t>(ctx, effective_address(ctx, o), site)); break;
    case Opcode::LDC1: ctx.set_fpr_u64(o.rt, mem_read<uint64_t>(ctx, effective_address(ctx, o), site)); break;
    case Opcode::SWC1: mem_write<uint32_t>(ctx, effective_address(ctx, o), ctx.fpr_u32(o.rt), site); break;
    case Opcode::SDC1: mem_write<uint64_t>(ctx, effective_address(ctx, o), ctx.fpr_u64(o.rt), site); break;

    // Coprocessor 0, in the runtime as for lifted code.
    case Opcode::MFC0: r[o.rt] = sx(static_cast<uint32_t>(global_runtime().read_cop0(o.rd))); break;
    case Opcode::MTC0: global_runtime().write_cop0(o.rd, sx(static_cast<uint32_t>(r[o.rt]))); break;
    case Opcode::DMFC0: r[o.rt] = global_runtime().read_cop0(o.rd); break;
    case Opcode::DMTC0: global_runtime().write_cop0(o.rd, r[o.rt]); break;
    case Opcode::TLBWI: global_runtime().tlb_instruction(Runtime::TlbOp::WriteIndexed); break;
    case Opcode::TLBWR: global_runtime().tlb_instruction(Runtime::TlbOp::WriteRandom); break;
    case Opcode::TLBP: global_runtime().tlb_instruction(Runtime::TlbOp::Probe); break;
    case Opcode::TLBR: global_runtime().tlb_instruction(Runtime::TlbOp::Read); break;
    case Opcode::MFC1: r[o.rt] = sx(ctx.fpr_u32(o.rd)); break;
    case Opcode::DMFC1: r[o.rt] = ctx.fpr_u64(o.rd); break;
    case Opcode::MTC1: ctx.set_fpr_u32(o.rd, static_cast<uint32_t>(r[o.rt])); break;
    case Opcode::DMTC1: ctx.set_fpr_u64(o.rd, r[o.rt]); break;
    // Every CFC1 and CTC1 reaches FCR31, whatever control register they name.
    case Opcode::CFC1: r[o.rt] = sx(ctx.fcr31); break;
    case Opcode::CTC1:
        ctx.fcr31 = static_cast<uint32_t>(r[o.rt]);
        ctx.cp1_cond = ((ctx.fcr31 >> 23) & 1u) != 0;
        break;

    // FPU arithmetic: the single format, every other format as double. fs is rd's field, ft rt's,
    // fd sa's. The operations set FCR31's status as in lifted code.
    case Opcode::ADD_FMT:
        if (single) ctx.set_fpr_f32(o.sa, ctx.fpu_add(ctx.fpr_f32(o.rd), ctx.fpr_f32(o.rt)));
        else ctx.set_fpr_f64(o.sa, ctx.fpu_add(ctx.fpr_f64(o.rd), ctx.fpr_f64(o.rt)));
        break;
    case Opcode::SUB_FMT:
        if (single) ctx.set_fpr_f32(o.sa, ctx.fpu_sub(ctx.fpr_f32(o.rd), ctx.fpr_f32(o.rt)));
        else ctx.set_fpr_f64(o.sa, ctx.fpu_sub(ctx.fpr_f64(o.rd), ctx.fpr_f64(o.rt)));
        break;
    case Opcode::MUL_FMT:
        if (single) ctx.set_fpr_f32(o.sa, ctx.fpu_mul(ctx.fpr_f32(o.rd), ctx.fpr_f32(o.rt)));
        else ctx.set_fpr_f64(o.sa, ctx.fpu_mul(ctx.fpr_f64(o.rd), ctx.fpr_f64(o.rt)));
        break;
    case Opcode::DIV_FMT:
        if (single) ctx.set_fpr_f32(o.sa, ctx.fpu_div(ctx.fpr_f32(o.rd), ctx.fpr_f32(o.rt)));
        else ctx.set_fpr_f64(o.sa, ctx.fpu_div(ctx.fpr_f64(o.rd), ctx.fpr_f64(o.rt)));
        break;
    case Opcode::SQRT_FMT:
        if (single) ctx.set_fpr_f32(o.sa, ctx.fpu_sqrt(ctx.fpr_f32(o.rd)));
        else ctx.set_fpr_f64(o.sa, ctx.fpu_sqrt(ctx.fpr_f64(o.rd)));
        break;
    case Opcode::ABS_FMT:
        if (single) ctx.set_fpr_f32(o.sa, ctx.fpu_abs(ctx.fpr_f32(o.rd)));
        else ctx.set_fpr_f64(o.sa, ctx.fpu_abs(ctx.fpr_f64(o.rd)));
        break;
    case Opcode::MOV_FMT:  // copies bits: a NaN payload survives
        if (single) ctx.set_fpr_u32(o.sa, ctx.fpr_u32(o.rd));
        else ctx.set_fpr_u64(o.sa, ctx.fpr_u64(o.rd));
        break;
    case Opcode::NEG_FMT:
        if (single) ctx.set_fpr_f32(o.sa, ctx.fpu_neg(ctx.fpr_f32(o.rd)));
        else ctx.set_fpr_f64(o.sa, ctx.fpu_neg(ctx.fpr_f64(o.rd)));
        break;
    case Opcode::ROUND_L: ctx.set_fpr_u64(o.sa, ctx.fpu_to_l(fpu_source(ctx, o.rd, o.fmt), 0)); break;
    case Opcode::TRUNC_L: ctx.set_fpr_u64(o.sa, ctx.fpu_to_l(fpu_source(ctx, o.rd, o.fmt), 1)); break;
    case Opcode::CEIL_L: ctx.set_fpr_u64(o.sa, ctx.fpu_to_l(fpu_source(ctx, o.rd, o.fmt), 2)); break;
    case Opcode::FLOOR_L: ctx.set_fpr_u64(o.sa, ctx.fpu_to_l(fpu_source(ctx, o.rd, o.fmt), 3)); break;
    case Opcode::ROUND_W: ctx.set_fpr_u32(o.sa, ctx.fpu_to_w(fpu_source(ctx, o.rd, o.fmt), 0)); break;
    case Opcode::TRUNC_W: ctx.set_fpr_u32(o.sa, ctx.fpu_to_w(fpu_source(ctx, o.rd, o.fmt), 1)); break;
    case Opcode::CEIL_W: ctx.set_fpr_u32(o.sa, ctx.fpu_to_w(fpu_source(ctx, o.rd, o.fmt), 2)); break;
    case Opcode::FLOOR_W: ctx.set_fpr_u32(o.sa, ctx.fpu_to_w(fpu_source(ctx, o.rd, o.fmt), 3)); break;
    case Opcode::CVT_W: ctx.set_fpr_u32(o.sa, ctx.cvt_w(fpu_source(ctx, o.rd, o.fmt))); break;
    case Opcode::CVT_L: ctx.set_fpr_u64(o.sa, ctx.cvt_l(fpu_source(ctx, o.rd, o.fmt))); break;
    case Opcode::CVT_S:
        if (o.fmt == korvix::kFmtWord) ctx.set_fpr_f32(o.sa, ctx.fpu_cvt_s(static_cast<int32_t>(ctx.fpr_u32(o.rd))));
        else if (o.fmt == korvix::kFmtLong) ctx.set_fpr_f32(o.sa, ctx.fpu_cvt_s(static_cast<int64_t>(ctx.fpr_u64(o.rd))));
        else ctx.set_fpr_f32(o.sa, ctx.fpu_cvt_s(ctx.fpr_f64(o.rd)));
        break;
    case Opcode::CVT_D:
        if (o.fmt == korvix::kFmtWord) ctx.set_fpr_f64(o.sa, ctx.fpu_cvt_d(static_cast<int32_t>(ctx.fpr_u32(o.rd))));
        else if (o.fmt == korvix::kFmtLong) ctx.set_fpr_f64(o.sa, ctx.fpu_cvt_d(static_cast<int64_t>(ctx.fpr_u64(o.rd))));
        else ctx.set_fpr_f64(o.sa, ctx.fpu_cvt_d(ctx.fpr_f32(o.rd)));
        break;
    // The compare reads each format in its own type, so that a single's signalling NaN stays one.
    case Opcode::C_COND:
        if (single) ctx.eval_fpu_cond(ctx.fpr_f32(o.rd), ctx.fpr_f32(o.rt), o.aux);
        else ctx.eval_fpu_cond(ctx.fpr_f64(o.rd), ctx.fpr_f64(o.rt), o.aux);
        break;
    default: break;
    }
}

// An instruction with flags (kMayLeave, kNeedsCop1): the FPU check first, the stop flag after.
// False when it left the code.
[[gnu::always_inline]] inline bool execute_checked(CpuContext& ctx, const Op& o, uint32_t site) {
    if ((o.flags & kNeedsCop1) != 0 && cop1_unusable(ctx, site)) return false;
    execute(ctx, o, site);
    return (o.flags & kMayLeave) == 0 || !global_runtime().abort_current_thread_;
}

// Any instruction; false when it left the code.
[[gnu::always_inline]] inline bool run_one(CpuContext& ctx, const Op& o, uint32_t site) {
    if (o.flags == 0) [[likely]] {
        execute(ctx, o, site);
        return true;
    }
    return execute_checked(ctx, o, site);
}

// The condition of a conditional branch, read before its delay slot runs.
[[gnu::always_inline]] inline bool branch_taken(const CpuContext& ctx, const Op& o) {
    const uint64_t* r = ctx.r;
    switch (static_cast<Opcode>(o.op)) {
    case Opcode::BEQ:
    case Opcode::BEQL: return r[o.rs] == r[o.rt];
    case Opcode::BNE:
    case Opcode::BNEL: return r[o.rs] != r[o.rt];
    case Opcode::BLEZ:
    case Opcode::BLEZL: return static_cast<int64_t>(r[o.rs]) <= 0;
    case Opcode::BGTZ:
    case Opcode::BGTZL: return static_cast<int64_t>(r[o.rs]) > 0;
    case Opcode::BLTZ:
    case Opcode::BLTZL:
    case Opcode::BLTZAL:
    case Opcode::BLTZALL: return static_cast<int64_t>(r[o.rs]) < 0;
    case Opcode::BGEZ:
    case Opcode::BGEZL:
    case Opcode::BGEZAL:
    case Opcode::BGEZALL: return static_cast<int64_t>(r[o.rs]) >= 0;
    case Opcode::BC1T:
    case Opcode::BC1TL: return ctx.cp1_cond;
    case Opcode::BC1F:
    case Opcode::BC1FL: return !ctx.cp1_cond;
    default: return false;
    }
}

// Straight-line code from `phys` up to and including the first control transfer and its delay
// slot, or kMaxWords words.
struct Block {
    static constexpr uint32_t kMaxWords = 64;
    uint32_t phys = 0;  // with bit 0 set for a block of mapped code (Interpreter::block_at)
    uint32_t words = 0;
    uint32_t body = 0;      // instructions before the control transfer (all of them when there is none)
    bool control = false;   // ops[body] is a control transfer, ops[body + 1] its delay slot (if inside RDRAM)
    bool has_slot = false;
    bool likely = false;
    bool links = false;     // the linking conditional branches
    bool exits = false;     // ops[body - 1] is an exception or an exception return (kExits)
    // The control transfer is the last word of its 4 KiB page: its delay slot is fetched on its own
    // (through the TLB at a mapped address, where the next page may lie anywhere).
    bool slot_next_page = false;
    // Some instruction before the control transfer has flags (Op::flags): the block's body runs
    // the checked way; others run each instruction the plain way.
    bool checked = false;
    std::vector<uint8_t> raw;  // the bytes as they sat in RDRAM
    std::vector<Op> ops;
};

}  // namespace interp_detail

class Interpreter {
public:
    explicit Interpreter(Runtime& runtime) : runtime_(runtime), fast_(kFastSlots, nullptr) {}

    // Runs the code at `vaddr` on `ctx` until it jumps back to the return address it was entered
    // with, or the program ends. Calls and jumps to the start of a lifted function run that
    // function.
    // With `returns` false the run never ends by returning: code that resumes a context (an
    // exception return with no host frame to go back to) runs on until the program stops.
    void run(CpuContext& ctx, uint32_t vaddr, bool returns = true);

    // Instructions interpreted and the addresses interpretation started at (entries and the
    // call targets found inside interpreted code), since the last reset.
    uint64_t instructions() const { return instructions_; }
    const std::set<uint32_t>& entries() const { return entries_; }
    void reset_statistics() {
        instructions_ = 0;
        entries_.clear();
    }
    size_t cached_blocks() const { return blocks_.size(); }

private:
    static constexpr size_t kFastSlots = 1u << 14;
    // Decoded code is bounded (a block is at most about 1 KiB): past this many blocks the cache
    // starts again from empty.
    static constexpr size_t kMaxBlocks = 1u << 15;

    // `key` is the block's physical address, with bit 0 set for code reached at a mapped address:
    // such a block stays inside its 4 KiB page (the next virtual page may lie anywhere).
    interp_detail::Block& block_at(uint32_t key);
    // The delay slot of the branch at `at`, the last word of its page: fetched on its own (from
    // `phys` when known, else through the TLB, whose faults are taken at the branch) and run.
    // False when it left the code.
    [[gnu::cold]] bool run_slot_of_next_page(CpuContext& ctx, uint32_t at, uint32_t phys);
    void decode_into(interp_detail::Block& block, uint32_t key);
    void learn(uint32_t vaddr);

    Runtime& runtime_;
    std::vector<interp_detail::Block*> fast_;
    std::unordered_map<uint32_t, std::unique_ptr<interp_detail::Block>> blocks_;
    uint64_t instructions_ = 0;
    std::set<uint32_t> entries_;
};

inline void Interpreter::learn(uint32_t vaddr) {
    if (entries_.insert(vaddr).second) {
        runtime_.trace(korvix::format("Interpreter: no lifted function at {:#010x}, interpreting it", vaddr));
    }
}

inline void Interpreter::decode_into(interp_detail::Block& b, uint32_t key) {
    const uint8_t* ram = runtime_.rdram().data();
    const uint32_t phys = key & ~1u;
    b.phys = key;
    b.ops.clear();
    b.control = b.has_slot = b.likely = b.links = b.exits = b.slot_next_page = b.checked = false;
    uint32_t n = 0;
    const uint32_t room =
        ((key & 1u) != 0 ? std::min(kRdramSize - phys, 0x1000u - (phys & 0xFFFu)) : kRdramSize - phys) / 4;
    for (; n < interp_detail::Block::kMaxWords && n < room; ++n) {
        const uint32_t word = be32_at(ram + phys + 4 * n);
        // Addresses only matter to the decoder's targets, which are recomputed from the pc.
        const korvix::Instruction in = korvix::decode_instruction(word, 0);
        b.ops.push_back(interp_detail::lower(in));
        if (interp_detail::is_exit(in.op)) {
            b.exits = true;
            ++n;
            break;
        }
        if (!in.has_delay_slot) continue;
        b.control = true;
        b.likely = in.is_likely;
        b.links = in.is_branch && in.is_call;
        b.body = n;
        ++n;
        if (n < room) {
            b.ops.push_back(interp_detail::lower(korvix::decode_instruction(be32_at(ram + phys + 4 * n), 0)));
            b.has_slot = true;
            ++n;
        } else {
            b.slot_next_page = phys + 4 * n < kRdramSize;
        }
        break;
    }
    if (!b.control) b.body = n;
    for (uint32_t i = 0; i < b.body; ++i) b.checked = b.checked || b.ops[i].flags != 0;
    b.words = n;
    b.raw.assign(ram + phys, ram + phys + 4 * n);
}

inline bool Interpreter::run_slot_of_next_page(CpuContext& ctx, uint32_t at, uint32_t phys) {
    const uint32_t slot = at + 4, site = slot | 1u;
    if (phys == kNoPhys) phys = runtime_.code_at(ctx, slot, site).phys;
    if (phys == kNoPhys) return !runtime_.abort_current_thread_;
    const uint32_t word = be32_at(runtime_.rdram().data() + phys);
    return interp_detail::run_one(ctx, interp_detail::lower(korvix::decode_instruction(word, 0)), site);
}

inline interp_detail::Block& Interpreter::block_at(uint32_t key) {
    const uint8_t* ram = runtime_.rdram().data();
    const uint32_t phys = key & ~1u;
    interp_detail::Block*& slot = fast_[(phys >> 2) & (kFastSlots - 1)];
    if (slot && slot->phys == key) {
        if (std::memcmp(ram + phys, slot->raw.data(), slot->raw.size()) == 0) return *slot;
        decode_into(*slot, key);  // the program wrote over this code
        return *slot;
    }
    auto it = blocks_.find(key);
    if (it == blocks_.end()) {
        if (blocks_.size() >= kMaxBlocks) {
            blocks_.clear();
            std::fill(fast_.begin(), fast_.end(), nullptr);
        }
        it = blocks_.emplace(key, std::make_unique<interp_detail::Block>()).first;
        decode_into(*it->second, key);
    } else if (std::memcmp(ram + phys, it->second->raw.data(), it->second->raw.size()) != 0) {
        decode_into(*it->second, key);
    }
    slot = it->second.get();
    return *slot;
}

inline void Interpreter::run(CpuContext& ctx, uint32_t vaddr, bool returns) {
    using korvix::Opcode;
    using interp_detail::sx;
    Runtime& rt = runtime_;
    // An odd address is never a return address: a run that does not return goes on until stopped.
    const auto return_to = returns ? static_cast<uint32_t>(ctx.r[31]) : 1u;
    learn(vaddr);
    ctx.r[0] = 0;
    uint32_t pc = vaddr;
    uint64_t count = 0;
    // A call or jump to `target`: a lifted function there runs at once; after a call the
    // interpreted code goes on at `resume`, after a jump (a tail call) where the function returned
    // to, which ends this run when that is the caller. False when the run is over.
    const auto enter = [&](uint32_t target, bool is_call, uint32_t resume) -> bool {
        // A fault of the target's fetch may be handled by returning to the caller: a host frame
        // for that, as for a call of a lifted function. Aligned KSEG0/KSEG1 fetches do not fault.
        const bool may_fault = is_call && !direct_fetch(target);
        const uint32_t fetch_frame = may_fault ? rt.frames().push(resume, static_cast<uint32_t>(ctx.r[29])) : 0;
        const Runtime::CodeAt code = rt.code_at(ctx, target);
        if (may_fault) {
            rt.frames().pop(fetch_frame);
            if (rt.abort_current_thread_) {
                rt.arrive(fetch_frame);
                if (rt.abort_current_thread_) return false;
                pc = resume;
                return true;
            }
        }
        if (RecompFunc fn = code.lifted) {
            // A host frame, as call_vaddr makes one: an exception return may come back to it. A
            // jump in a run that never returns (an exception handler's) has no caller to go back
            // to: $ra is the interrupted code's, and a frame for it would catch an ERET meant for
            // an older one.
            const bool framed = is_call || returns;
            const uint32_t frame = framed ? rt.frames().push(is_call ? resume : static_cast<uint32_t>(ctx.r[31]),
                                                             static_cast<uint32_t>(ctx.r[29]))
                                          : 0;
            fn(ctx);
            if (framed) {
                rt.frames().pop(frame);
                if (rt.abort_current_thread_) rt.arrive(frame);
            }
            pc = is_call ? resume : static_cast<uint32_t>(ctx.r[31]);
            return !rt.abort_current_thread_ && (is_call || pc != return_to);
        }
        if (code.phys == kNoPhys) {
            if (rt.abort_current_thread_) return false;
            rt.trace(korvix::format("call_vaddr: no function registered at {:#010x}", target));
            rt.request_stop();
            return false;
        }
        if (is_call) learn(target);
        pc = target;
        return true;
    };
    while (!rt.abort_current_thread_) {
        // KSEG0 and KSEG1 straight to RDRAM; mapped and misaligned addresses through the runtime,
        // which takes their exceptions.
        const bool unmapped = direct_fetch(pc);
        const uint32_t phys = unmapped ? rdram_code_phys(pc) : rt.code_at(ctx, pc).phys;
        if (phys == kNoPhys) {
            if (rt.abort_current_thread_) break;
            rt.trace(korvix::format("Interpreter: ran out of RDRAM at {:#010x}", pc));
            rt.request_stop();
            break;
        }
        const interp_detail::Block& b = block_at(unmapped ? phys : phys | 1u);
        const interp_detail::Op* ops = b.ops.data();
        // An instruction that may leave the code (an exception that unwinds, the stop) ends the run
        // there when it did.
        bool left = false;
        // A block's closing exception or exception return is performed below, with its address.
        const uint32_t body = b.exits ? b.body - 1 : b.body;
        uint32_t site = pc;
        if (!b.checked) [[likely]] {
            for (uint32_t i = 0; i < body; ++i, site += 4) interp_detail::execute(ctx, ops[i], site);
        } else {
            for (uint32_t i = 0; i < body; ++i, site += 4) {
                if (!interp_detail::run_one(ctx, ops[i], site)) [[unlikely]] {
                    left = true;
                    break;
                }
            }
        }
        if (left) break;
        count += b.words;
        if (b.exits) {
            const uint32_t at = pc + 4 * (b.body - 1);
            rt.clock().count_down(static_cast<int32_t>(b.words));
            const auto op = static_cast<Opcode>(ops[b.body - 1].op);
            // A run that never returns to a caller holds nothing of the thread it ran: a context
            // with no host frame goes on right here (host_frames.hpp).
            uint32_t go_on = at + 4;
            const bool leave = op == Opcode::ERET      ? rt.eret(ctx, returns ? nullptr : &go_on)
                               : op == Opcode::SYSCALL ? rt.exception(ctx, Exception::Syscall, at)
                                                       : rt.exception(ctx, Exception::Breakpoint, at);
            if (leave) break;
            pc = go_on;
            continue;
        }
        // Machine time moves by the block, as in lifted code (os_scheduler.hpp).
        uint32_t words = b.words;
        bool idle = false;
        if (!b.control) {
            pc += 4 * b.words;
        } else {
            const interp_detail::Op& c = ops[b.body];
            const uint32_t at = pc + 4 * b.body;
            const uint32_t after = at + 8;
            const interp_detail::Op* slot_op = b.has_slot ? &ops[b.body + 1] : nullptr;
            // The delay slot; false when it left the code. A slot in the next page is fetched as it
            // runs (its fetch may fault: at the branch, in the delay slot).
            const auto slot = [&] {
                if (b.slot_next_page) [[unlikely]] {
                    ++words;
                    ++count;
                    return run_slot_of_next_page(ctx, at, unmapped ? phys + 4 * b.words : kNoPhys);
                }
                return !slot_op || interp_detail::run_one(ctx, *slot_op, (at + 4) | 1u);
            };
            const bool empty_slot = !b.slot_next_page && (!slot_op || slot_op->op == interp_detail::kNop);
            const auto op = static_cast<Opcode>(c.op);
            if (op == Opcode::J || op == Opcode::JAL) {
                const uint32_t target = ((at + 4) & 0xF0000000u) | c.imm;
                if (op == Opcode::JAL) ctx.r[31] = sx(after);
                if (!slot()) break;
                rt.clock().count_down(static_cast<int32_t>(words));
                words = 0;
                if (op == Opcode::J && target == return_to) break;
                if (op == Opcode::J && target == at && empty_slot) {
                    pc = at;
                    idle = true;
                } else if (!enter(target, op == Opcode::JAL, after)) {
                    break;
                }
            } else if (op == Opcode::JR || op == Opcode::JALR) {
                const auto target = static_cast<uint32_t>(ctx.r[c.rs]);
                if (op == Opcode::JALR && c.rd != 0) ctx.r[c.rd] = sx(after);
                if (!slot()) break;
                rt.clock().count_down(static_cast<int32_t>(words));
                words = 0;
                if (op == Opcode::JR && target == return_to) break;
                if (!enter(target, op == Opcode::JALR, after)) break;
            } else {
                const bool take = interp_detail::branch_taken(ctx, c);
                if (b.links) ctx.r[31] = sx(after);
                const uint32_t target = at + 4 + c.imm;
                if (b.likely && !take) {
                    if (b.has_slot) {
                        --words;
                        --count;
                    }
                    pc = after;
                } else {
                    if (!slot()) break;
                    // A linking branch to the instruction after its delay slot (bal reading the
                    // pc) goes on there taken or not: it calls nothing.
                    if (!take || target == after) {
                        pc = after;
                    } else if (b.links) {
                        rt.clock().count_down(static_cast<int32_t>(words));
                        words = 0;
                        if (!enter(target, true, after)) break;
                    } else {
                        pc = target;
                        // `b .`: a branch to itself that is always taken.
                        idle = target == at && empty_slot && op == Opcode::BEQ && c.rs == c.rt;
                    }
                }
            }
        }
        if (idle) {
            rt.clock().count_down(static_cast<int32_t>(words));
            if (rt.idle(ctx, pc)) break;
        } else if (rt.clock().count_down(static_cast<int32_t>(words)) <= 0 && rt.service(ctx, pc)) {
            break;
        }
    }
    instructions_ += count;
}

}  // namespace n64_rt
