#pragma once
// Per-instruction C++ templates: one row per operation (or per format variant of one), holding the
// written register, the statement text, the fields that fill it in order, and the comment used
// when the written register is $zero. The translator renders rows; tests walk them.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "n64_analyzer/vr4300_decoder.hpp"

namespace korvix {

// Which entry point owns a row: the primary set is rendered by translate_instruction directly,
// the rest through translate_extended.
enum class TemplateSet : uint8_t { Primary, Extended };

// The general register a row writes; $zero there turns the row into its comment.
enum class DestField : uint8_t { None, Rd, Rt };

// When a row applies. Rows of one operation are tried in table order; `Always` closes the list.
enum class TemplateCase : uint8_t { Always, FmtSingle, FmtWord, FmtLong };

// What fills one placeholder.
// clang-format off
enum class Operand : uint8_t {
    Rs, Rt, Rd, Sa, Imm, Uimm,
    LuiValue,      // uimm << 16 as a 32-bit value
    Fs, Ft, Fd,
    FsDouble,      // fpu_source_expr of fs
    FtDouble,      // fpu_source_expr of ft
    FsValue,       // fs in the format's own type: ctx.fpr_f32 for single, ctx.fpr_f64 otherwise
    FtValue,       // ft likewise (a single's bits reach the compare unchanged, signalling NaNs too)
    Predicate,     // low four bits of the word (C.cond)
    Part0, Part1,  // the row's sub-expressions, each rendered and then sign-extended
    Site,          // where an exception of the instruction is taken: its address, bit 0 set in a delay slot
};
// clang-format on

template <typename T, size_t N>
struct SmallList {
    std::array<T, N> items{};
    uint8_t count = 0;
    constexpr SmallList() = default;
    constexpr SmallList(std::initializer_list<T> list) {
        for (T item : list) items[count++] = item;
    }
    constexpr const T* begin() const { return items.data(); }
    constexpr const T* end() const { return items.data() + count; }
    constexpr bool contains(T value) const {
        for (T item : *this) if (item == value) return true;
        return false;
    }
};

using OperandList = SmallList<Operand, 8>;
using OpcodeList = SmallList<Opcode, 6>;

// A 32-bit sub-expression that lands in a register sign-extended.
struct TemplatePart {
    std::string_view text;
    OperandList operands;
};

struct InstructionTemplate {
    OpcodeList ops;
    TemplateSet set = TemplateSet::Primary;
    TemplateCase when = TemplateCase::Always;
    DestField dest = DestField::None;
    std::string_view text;
    OperandList operands;
    std::array<TemplatePart, 2> parts{};
    std::string_view zero_comment;
};

inline constexpr std::string_view kNopComment = "    // nop";
// A 32-bit result assigned to a general register, sign-extended.
inline constexpr std::string_view kAssign32 = "    ctx.r[{}] = {};";
inline constexpr std::string_view kUnhandledComment = "    // [UNHANDLED @ {:#010x}] {}";
inline constexpr std::string_view kSignExtend = "static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>({})))";
inline constexpr std::string_view kFpuSingleSource = "static_cast<double>(ctx.fpr_f32({}))";
inline constexpr std::string_view kFpuDoubleSource = "ctx.fpr_f64({})";
inline constexpr std::string_view kFpuSingleValue = "ctx.fpr_f32({})";

namespace tmpl_detail {
using enum Operand;
using O = Opcode;
constexpr TemplateSet P = TemplateSet::Primary;
constexpr TemplateSet X = TemplateSet::Extended;
constexpr TemplateCase Always = TemplateCase::Always;
constexpr TemplateCase Single = TemplateCase::FmtSingle;

// Primary row writing a sign-extended 32-bit expression.
constexpr InstructionTemplate expr32(OpcodeList ops, DestField dest, std::string_view expr, OperandList operands,
                                     std::string_view zero_comment) {
    Operand d = dest == DestField::Rd ? Rd : Rt;
    return {ops, P, Always, dest, kAssign32, {d, Part0}, {{{expr, operands}, {}}}, zero_comment};
}
constexpr InstructionTemplate primary(OpcodeList ops, DestField dest, std::string_view text, OperandList operands,
                                      std::string_view zero_comment) {
    return {ops, P, Always, dest, text, operands, {}, zero_comment};
}
constexpr InstructionTemplate extended(OpcodeList ops, DestField dest, std::string_view text, OperandList operands,
                                       TemplateCase when = Always) {
    return {ops, X, when, dest, text, operands, {}, dest == DestField::None ? std::string_view{} : kNopComment};
}
constexpr InstructionTemplate extended_expr32(OpcodeList ops, DestField dest, std::string_view expr,
                                              OperandList operands, TemplateCase when = Always) {
    Operand d = dest == DestField::Rd ? Rd : Rt;
    return {ops, X, when, dest, kAssign32, {d, Part0}, {{{expr, operands}, {}}}, kNopComment};
}
constexpr DestField kRd = DestField::Rd;
constexpr DestField kRt = DestField::Rt;
constexpr DestField kNone = DestField::None;
}  // namespace tmpl_detail

// clang-format off
inline constexpr auto kInstructionTemplates = [] {
    using namespace tmpl_detail;
    return std::array{
        // Integer arithmetic and logic. The signed forms take the overflow exception: the result is
        // written only when the sum's sign is not the opposite of both operands' (or when the
        // exception was not delivered; then they wrap as their unsigned twins do).
        InstructionTemplate{{O::ADD}, P, Always, kRd, "    {{ const uint32_t a = static_cast<uint32_t>(ctx.r[{}]), b = static_cast<uint32_t>(ctx.r[{}]), s = a + b; if ((((a ^ s) & (b ^ s)) >> 31) == 0 || !n64_rt::global_runtime().raise(ctx, n64_rt::Exception::Overflow, {:#010x}u)) ctx.r[{}] = {}; else if (n64_rt::global_runtime().abort_current_thread_) return; }}", {Rs, Rt, Site, Rd, Part0}, {{{"s", {}}, {}}}, "    // add $zero"},
        expr32({O::ADDU}, kRd, "static_cast<uint32_t>(ctx.r[{}]) + static_cast<uint32_t>(ctx.r[{}])", {Rs, Rt}, "    // addu $zero"),
        InstructionTemplate{{O::ADDI}, P, Always, kRt, "    {{ const uint32_t a = static_cast<uint32_t>(ctx.r[{}]), b = static_cast<uint32_t>({}), s = a + b; if ((((a ^ s) & (b ^ s)) >> 31) == 0 || !n64_rt::global_runtime().raise(ctx, n64_rt::Exception::Overflow, {:#010x}u)) ctx.r[{}] = {}; else if (n64_rt::global_runtime().abort_current_thread_) return; }}", {Rs, Imm, Site, Rt, Part0}, {{{"s", {}}, {}}}, "    // addi $zero"},
        expr32({O::ADDIU}, kRt, "static_cast<uint32_t>(ctx.r[{}]) + static_cast<int32_t>({})", {Rs, Imm}, "    // addiu $zero"),
        // a - b overflows when the operands' signs differ and the result's is b's.
        InstructionTemplate{{O::SUB}, P, Always, kRd, "    {{ const uint32_t a = static_cast<uint32_t>(ctx.r[{}]), b = static_cast<uint32_t>(ctx.r[{}]), s = a - b; if ((((a ^ b) & (a ^ s)) >> 31) == 0 || !n64_rt::global_runtime().raise(ctx, n64_rt::Exception::Overflow, {:#010x}u)) ctx.r[{}] = {}; else if (n64_rt::global_runtime().abort_current_thread_) return; }}", {Rs, Rt, Site, Rd, Part0}, {{{"s", {}}, {}}}, "    // sub $zero"},
        expr32({O::SUBU}, kRd, "static_cast<uint32_t>(ctx.r[{}]) - static_cast<uint32_t>(ctx.r[{}])", {Rs, Rt}, "    // subu $zero"),
        primary({O::DADD}, kRd, "    {{ const uint64_t a = ctx.r[{}], b = ctx.r[{}], s = a + b; if ((((a ^ s) & (b ^ s)) >> 63) == 0 || !n64_rt::global_runtime().raise(ctx, n64_rt::Exception::Overflow, {:#010x}u)) ctx.r[{}] = s; else if (n64_rt::global_runtime().abort_current_thread_) return; }}", {Rs, Rt, Site, Rd}, "    // dadd $zero"),
        primary({O::DADDU}, kRd, "    ctx.r[{}] = ctx.r[{}] + ctx.r[{}];", {Rd, Rs, Rt}, "    // daddu $zero"),
        primary({O::DADDI}, kRt, "    {{ const uint64_t a = ctx.r[{}], b = static_cast<uint64_t>(static_cast<int64_t>({})), s = a + b; if ((((a ^ s) & (b ^ s)) >> 63) == 0 || !n64_rt::global_runtime().raise(ctx, n64_rt::Exception::Overflow, {:#010x}u)) ctx.r[{}] = s; else if (n64_rt::global_runtime().abort_current_thread_) return; }}", {Rs, Imm, Site, Rt}, "    // daddi $zero"),
        primary({O::DADDIU}, kRt, "    ctx.r[{}] = ctx.r[{}] + static_cast<int64_t>({});", {Rt, Rs, Imm}, "    // daddiu $zero"),
        primary({O::AND}, kRd, "    ctx.r[{}] = ctx.r[{}] & ctx.r[{}];", {Rd, Rs, Rt}, "    // and $zero"),
        primary({O::ANDI}, kRt, "    ctx.r[{}] = ctx.r[{}] & {:#06x}ull;", {Rt, Rs, Uimm}, "    // andi $zero"),
        primary({O::OR}, kRd, "    ctx.r[{}] = ctx.r[{}] | ctx.r[{}];", {Rd, Rs, Rt}, "    // or $zero"),
        primary({O::ORI}, kRt, "    ctx.r[{}] = ctx.r[{}] | {:#06x}ull;", {Rt, Rs, Uimm}, "    // ori $zero"),
        primary({O::XOR}, kRd, "    ctx.r[{}] = ctx.r[{}] ^ ctx.r[{}];", {Rd, Rs, Rt}, "    // xor $zero"),
        primary({O::XORI}, kRt, "    ctx.r[{}] = ctx.r[{}] ^ {:#06x}ull;", {Rt, Rs, Uimm}, "    // xori $zero"),
        primary({O::NOR}, kRd, "    ctx.r[{}] = ~(ctx.r[{}] | ctx.r[{}]);", {Rd, Rs, Rt}, "    // nor $zero"),
        expr32({O::LUI}, kRt, "{:#010x}u", {LuiValue}, "    // lui $zero"),
        primary({O::SLT}, kRd, "    ctx.r[{}] = (static_cast<int64_t>(ctx.r[{}]) < static_cast<int64_t>(ctx.r[{}])) ? 1ull : 0ull;", {Rd, Rs, Rt}, "    // slt $zero"),
        primary({O::SLTU}, kRd, "    ctx.r[{}] = (ctx.r[{}] < ctx.r[{}]) ? 1ull : 0ull;", {Rd, Rs, Rt}, "    // sltu $zero"),
        primary({O::SLTI}, kRt, "    ctx.r[{}] = (static_cast<int64_t>(ctx.r[{}]) < static_cast<int64_t>({})) ? 1ull : 0ull;", {Rt, Rs, Imm}, "    // slti $zero"),
        primary({O::SLTIU}, kRt, "    ctx.r[{}] = (ctx.r[{}] < static_cast<uint64_t>(static_cast<int64_t>({}))) ? 1ull : 0ull;", {Rt, Rs, Imm}, "    // sltiu $zero"),
        // sll $zero, $zero, 0 is the canonical nop; every SLL to $zero reads as one.
        expr32({O::SLL}, kRd, "static_cast<uint32_t>(ctx.r[{}]) << {}", {Rt, Sa}, kNopComment),
        expr32({O::SRL}, kRd, "static_cast<uint32_t>(ctx.r[{}]) >> {}", {Rt, Sa}, "    // srl $zero"),
        // SRA and SRAV shift the whole 64-bit register and keep its low word: bits of the upper
        // word shift in (for shifts up to 31 arithmetic and logical agree there).
        expr32({O::SRA}, kRd, "static_cast<uint32_t>(ctx.r[{}] >> {})", {Rt, Sa}, "    // sra $zero"),

        // Loads and stores of the primary set; the effective address wraps at 32 bits.
        primary({O::LB}, kRt, "    ctx.r[{}] = static_cast<uint64_t>(static_cast<int64_t>(n64_rt::mem_read<int8_t>(ctx, static_cast<uint32_t>(ctx.r[{}]) + {}, {3:#010x}u)));", {Rt, Rs, Imm, Site}, "    // lb $zero"),
        primary({O::LBU}, kRt, "    ctx.r[{}] = n64_rt::mem_read<uint8_t>(ctx, static_cast<uint32_t>(ctx.r[{}]) + {}, {3:#010x}u);", {Rt, Rs, Imm, Site}, "    // lbu $zero"),
        primary({O::LH}, kRt, "    ctx.r[{}] = static_cast<uint64_t>(static_cast<int64_t>(n64_rt::mem_read<int16_t>(ctx, static_cast<uint32_t>(ctx.r[{}]) + {}, {3:#010x}u)));", {Rt, Rs, Imm, Site}, "    // lh $zero"),
        primary({O::LHU}, kRt, "    ctx.r[{}] = n64_rt::mem_read<uint16_t>(ctx, static_cast<uint32_t>(ctx.r[{}]) + {}, {3:#010x}u);", {Rt, Rs, Imm, Site}, "    // lhu $zero"),
        primary({O::LW}, kRt, "    ctx.r[{}] = static_cast<uint64_t>(static_cast<int64_t>(n64_rt::mem_read<int32_t>(ctx, static_cast<uint32_t>(ctx.r[{}]) + {}, {3:#010x}u)));", {Rt, Rs, Imm, Site}, "    // lw $zero"),
        primary({O::LWU}, kRt, "    ctx.r[{}] = n64_rt::mem_read<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[{}]) + {}, {3:#010x}u);", {Rt, Rs, Imm, Site}, "    // lwu $zero"),
        // Big-endian unaligned pairs: LWL fills the high end of the word from the address on,
        // LWR the low end up to the address; SWL and SWR write the same spans back.
        InstructionTemplate{{O::LWL}, P, Always, kRt, "    {{ uint32_t a = static_cast<uint32_t>(ctx.r[{}]) + {}; uint32_t w = n64_rt::mem_read<uint32_t>(ctx, a & ~3u, {5:#010x}u); uint32_t s = (a & 3u) * 8u; uint32_t m = 0xFFFFFFFFu << s; uint32_t r = (static_cast<uint32_t>(ctx.r[{}]) & ~m) | (w << s); ctx.r[{}] = {}; }}", {Rs, Imm, Rt, Rt, Part0, Site}, {{{"r", {}}, {}}}, "    // lwl $zero"},
        InstructionTemplate{{O::LWR}, P, Always, kRt, "    {{ uint32_t a = static_cast<uint32_t>(ctx.r[{}]) + {}; uint32_t w = n64_rt::mem_read<uint32_t>(ctx, a & ~3u, {5:#010x}u); uint32_t s = (3u - (a & 3u)) * 8u; uint32_t m = 0xFFFFFFFFu >> s; uint32_t r = (static_cast<uint32_t>(ctx.r[{}]) & ~m) | (w >> s); ctx.r[{}] = {}; }}", {Rs, Imm, Rt, Rt, Part0, Site}, {{{"r", {}}, {}}}, "    // lwr $zero"},
        primary({O::SB}, kNone, "    n64_rt::mem_write<uint8_t>(ctx, static_cast<uint32_t>(ctx.r[{}]) + {}, static_cast<uint8_t>(ctx.r[{}]), {3:#010x}u);", {Rs, Imm, Rt, Site}, {}),
        primary({O::SH}, kNone, "    n64_rt::mem_write<uint16_t>(ctx, static_cast<uint32_t>(ctx.r[{}]) + {}, static_cast<uint16_t>(ctx.r[{}]), {3:#010x}u);", {Rs, Imm, Rt, Site}, {}),
        primary({O::SW}, kNone, "    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[{}]) + {}, static_cast<uint32_t>(ctx.r[{}]), {3:#010x}u);", {Rs, Imm, Rt, Site}, {}),
        primary({O::SWL}, kNone, "    {{ uint32_t a = static_cast<uint32_t>(ctx.r[{}]) + {}; uint32_t w = n64_rt::mem_read<uint32_t>(ctx, a & ~3u, {3:#010x}u); uint32_t s = (a & 3u) * 8u; uint32_t m = 0xFFFFFFFFu >> s; n64_rt::mem_write<uint32_t>(ctx, a & ~3u, (w & ~m) | (static_cast<uint32_t>(ctx.r[{}]) >> s), {3:#010x}u); }}", {Rs, Imm, Rt, Site}, {}),
        primary({O::SWR}, kNone, "    {{ uint32_t a = static_cast<uint32_t>(ctx.r[{}]) + {}; uint32_t w = n64_rt::mem_read<uint32_t>(ctx, a & ~3u, {3:#010x}u); uint32_t s = (3u - (a & 3u)) * 8u; uint32_t m = 0xFFFFFFFFu << s; n64_rt::mem_write<uint32_t>(ctx, a & ~3u, (w & ~m) | (static_cast<uint32_t>(ctx.r[{}]) << s), {3:#010x}u); }}", {Rs, Imm, Rt, Site}, {}),

        // Doubleword arithmetic and shifts.
        extended({O::DSUB}, kRd, "    {{ const uint64_t a = ctx.r[{}], b = ctx.r[{}], s = a - b; if ((((a ^ b) & (a ^ s)) >> 63) == 0 || !n64_rt::global_runtime().raise(ctx, n64_rt::Exception::Overflow, {:#010x}u)) ctx.r[{}] = s; else if (n64_rt::global_runtime().abort_current_thread_) return; }}", {Rs, Rt, Site, Rd}),
        extended({O::DSUBU}, kRd, "    ctx.r[{}] = ctx.r[{}] - ctx.r[{}];", {Rd, Rs, Rt}),
        extended_expr32({O::SLLV}, kRd, "static_cast<uint32_t>(ctx.r[{}]) << (ctx.r[{}] & 31)", {Rt, Rs}),
        extended_expr32({O::SRLV}, kRd, "static_cast<uint32_t>(ctx.r[{}]) >> (ctx.r[{}] & 31)", {Rt, Rs}),
        extended_expr32({O::SRAV}, kRd, "static_cast<uint32_t>(ctx.r[{}] >> (ctx.r[{}] & 31))", {Rt, Rs}),
        extended({O::DSLL}, kRd, "    ctx.r[{}] = ctx.r[{}] << {};", {Rd, Rt, Sa}),
        extended({O::DSRL}, kRd, "    ctx.r[{}] = ctx.r[{}] >> {};", {Rd, Rt, Sa}),
        extended({O::DSRA}, kRd, "    ctx.r[{}] = static_cast<uint64_t>(static_cast<int64_t>(ctx.r[{}]) >> {});", {Rd, Rt, Sa}),
        extended({O::DSLLV}, kRd, "    ctx.r[{}] = ctx.r[{}] << (ctx.r[{}] & 63);", {Rd, Rt, Rs}),
        extended({O::DSRLV}, kRd, "    ctx.r[{}] = ctx.r[{}] >> (ctx.r[{}] & 63);", {Rd, Rt, Rs}),
        extended({O::DSRAV}, kRd, "    ctx.r[{}] = static_cast<uint64_t>(static_cast<int64_t>(ctx.r[{}]) >> (ctx.r[{}] & 63));", {Rd, Rt, Rs}),
        extended({O::DSLL32}, kRd, "    ctx.r[{}] = ctx.r[{}] << ({} + 32);", {Rd, Rt, Sa}),
        extended({O::DSRL32}, kRd, "    ctx.r[{}] = ctx.r[{}] >> ({} + 32);", {Rd, Rt, Sa}),
        extended({O::DSRA32}, kRd, "    ctx.r[{}] = static_cast<uint64_t>(static_cast<int64_t>(ctx.r[{}]) >> ({} + 32));", {Rd, Rt, Sa}),

        // Multiply and divide write HI/LO only, so they have no $zero form.
        InstructionTemplate{{O::MULT}, X, Always, kNone, "    {{ int64_t p = static_cast<int64_t>(static_cast<int32_t>(ctx.r[{}])) * static_cast<int32_t>(ctx.r[{}]); ctx.lo = {}; ctx.hi = {}; }}", {Rs, Rt, Part0, Part1}, {{{"static_cast<uint32_t>(p)", {}}, {"static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32)", {}}}}, {}},
        InstructionTemplate{{O::MULTU}, X, Always, kNone, "    {{ uint64_t p = static_cast<uint64_t>(static_cast<uint32_t>(ctx.r[{}])) * static_cast<uint32_t>(ctx.r[{}]); ctx.lo = {}; ctx.hi = {}; }}", {Rs, Rt, Part0, Part1}, {{{"static_cast<uint32_t>(p)", {}}, {"static_cast<uint32_t>(p >> 32)", {}}}}, {}},
        extended({O::DMULT}, kNone, "    ctx.dmult(static_cast<int64_t>(ctx.r[{}]), static_cast<int64_t>(ctx.r[{}]));", {Rs, Rt}),
        extended({O::DMULTU}, kNone, "    ctx.dmultu(ctx.r[{}], ctx.r[{}]);", {Rs, Rt}),
        // Division as the VR4300's divider does it. The dividend is widened so that INT32_MIN / -1
        // cannot trap on the host (narrowed back it is the VR4300's 0x80000000, remainder 0), and
        // a 64-bit division by -1 is a negation (INT64_MIN stays, remainder 0). By zero: HI the
        // dividend, LO -1 for a dividend >= 0 and +1 for a negative one, all ones when unsigned.
        InstructionTemplate{{O::DIV}, X, Always, kNone, "    {{ const int32_t a = static_cast<int32_t>(ctx.r[{}]), b = static_cast<int32_t>(ctx.r[{}]); if (b == 0) {{ ctx.lo = a < 0 ? 1ull : ~0ull; ctx.hi = static_cast<uint64_t>(static_cast<int64_t>(a)); }} else {{ ctx.lo = {}; ctx.hi = {}; }} }}", {Rs, Rt, Part0, Part1}, {{{"static_cast<int64_t>(a) / b", {}}, {"static_cast<int64_t>(a) % b", {}}}}, {}},
        InstructionTemplate{{O::DIVU}, X, Always, kNone, "    {{ const uint32_t a = static_cast<uint32_t>(ctx.r[{}]), b = static_cast<uint32_t>(ctx.r[{}]); if (b == 0) {{ ctx.lo = ~0ull; ctx.hi = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(a))); }} else {{ ctx.lo = {}; ctx.hi = {}; }} }}", {Rs, Rt, Part0, Part1}, {{{"a / b", {}}, {"a % b", {}}}}, {}},
        extended({O::DDIV}, kNone, "    {{ const int64_t a = static_cast<int64_t>(ctx.r[{}]), b = static_cast<int64_t>(ctx.r[{}]); if (b == 0) {{ ctx.lo = a < 0 ? 1ull : ~0ull; ctx.hi = static_cast<uint64_t>(a); }} else if (b == -1) {{ ctx.lo = 0 - static_cast<uint64_t>(a); ctx.hi = 0; }} else {{ ctx.lo = static_cast<uint64_t>(a / b); ctx.hi = static_cast<uint64_t>(a % b); }} }}", {Rs, Rt}),
        extended({O::DDIVU}, kNone, "    {{ const uint64_t a = ctx.r[{}], b = ctx.r[{}]; if (b == 0) {{ ctx.lo = ~0ull; ctx.hi = a; }} else {{ ctx.lo = a / b; ctx.hi = a % b; }} }}", {Rs, Rt}),
        extended({O::MFHI}, kRd, "    ctx.r[{}] = ctx.hi;", {Rd}),
        extended({O::MTHI}, kNone, "    ctx.hi = ctx.r[{}];", {Rs}),
        extended({O::MFLO}, kRd, "    ctx.r[{}] = ctx.lo;", {Rd}),
        extended({O::MTLO}, kNone, "    ctx.lo = ctx.r[{}];", {Rs}),

        // Doubleword and FPU loads and stores.
        extended({O::LD}, kRt, "    ctx.r[{}] = n64_rt::mem_read<uint64_t>(ctx, static_cast<uint32_t>(ctx.r[{}]) + {}, {3:#010x}u);", {Rt, Rs, Imm, Site}),
        extended({O::SD}, kNone, "    n64_rt::mem_write<uint64_t>(ctx, static_cast<uint32_t>(ctx.r[{}]) + {}, ctx.r[{}], {3:#010x}u);", {Rs, Imm, Rt, Site}),
        // The doubleword pairs work as LWL/LWR/SWL/SWR do, on the aligned doubleword.
        extended({O::LDL}, kRt, "    {{ uint32_t a = static_cast<uint32_t>(ctx.r[{}]) + {}; uint64_t w = n64_rt::mem_read<uint64_t>(ctx, a & ~7u, {4:#010x}u); uint32_t s = (a & 7u) * 8u; uint64_t m = ~0ull << s; ctx.r[{}] = (ctx.r[{}] & ~m) | (w << s); }}", {Rs, Imm, Rt, Rt, Site}),
        extended({O::LDR}, kRt, "    {{ uint32_t a = static_cast<uint32_t>(ctx.r[{}]) + {}; uint64_t w = n64_rt::mem_read<uint64_t>(ctx, a & ~7u, {4:#010x}u); uint32_t s = (7u - (a & 7u)) * 8u; uint64_t m = ~0ull >> s; ctx.r[{}] = (ctx.r[{}] & ~m) | (w >> s); }}", {Rs, Imm, Rt, Rt, Site}),
        extended({O::SDL}, kNone, "    {{ uint32_t a = static_cast<uint32_t>(ctx.r[{}]) + {}; uint64_t w = n64_rt::mem_read<uint64_t>(ctx, a & ~7u, {3:#010x}u); uint32_t s = (a & 7u) * 8u; uint64_t m = ~0ull >> s; n64_rt::mem_write<uint64_t>(ctx, a & ~7u, (w & ~m) | (ctx.r[{}] >> s), {3:#010x}u); }}", {Rs, Imm, Rt, Site}),
        extended({O::SDR}, kNone, "    {{ uint32_t a = static_cast<uint32_t>(ctx.r[{}]) + {}; uint64_t w = n64_rt::mem_read<uint64_t>(ctx, a & ~7u, {3:#010x}u); uint32_t s = (7u - (a & 7u)) * 8u; uint64_t m = ~0ull << s; n64_rt::mem_write<uint64_t>(ctx, a & ~7u, (w & ~m) | (ctx.r[{}] << s), {3:#010x}u); }}", {Rs, Imm, Rt, Site}),
        // Load-linked sets the LLbit; store-conditional stores only while it is set and leaves
        // it in rt (a write to $zero is dropped with the rest, as for any load).
        extended({O::LL}, kRt, "    {{ ctx.r[{}] = static_cast<uint64_t>(static_cast<int64_t>(n64_rt::mem_read<int32_t>(ctx, static_cast<uint32_t>(ctx.r[{}]) + {}, {3:#010x}u))); ctx.llbit = true; }}", {Rt, Rs, Imm, Site}),
        extended({O::LLD}, kRt, "    {{ ctx.r[{}] = n64_rt::mem_read<uint64_t>(ctx, static_cast<uint32_t>(ctx.r[{}]) + {}, {3:#010x}u); ctx.llbit = true; }}", {Rt, Rs, Imm, Site}),
        extended({O::SC}, kRt, "    {{ if (ctx.llbit) n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[{}]) + {}, static_cast<uint32_t>(ctx.r[{}]), {4:#010x}u); ctx.r[{}] = ctx.llbit ? 1 : 0; }}", {Rs, Imm, Rt, Rt, Site}),
        extended({O::SCD}, kRt, "    {{ if (ctx.llbit) n64_rt::mem_write<uint64_t>(ctx, static_cast<uint32_t>(ctx.r[{}]) + {}, ctx.r[{}], {4:#010x}u); ctx.r[{}] = ctx.llbit ? 1 : 0; }}", {Rs, Imm, Rt, Rt, Site}),
        extended({O::LWC1}, kNone, "    ctx.set_fpr_u32({}, n64_rt::mem_read<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[{}]) + {}, {3:#010x}u));", {Ft, Rs, Imm, Site}),
        extended({O::LDC1}, kNone, "    ctx.set_fpr_u64({}, n64_rt::mem_read<uint64_t>(ctx, static_cast<uint32_t>(ctx.r[{}]) + {}, {3:#010x}u));", {Ft, Rs, Imm, Site}),
        extended({O::SWC1}, kNone, "    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[{}]) + {}, ctx.fpr_u32({}), {3:#010x}u);", {Rs, Imm, Ft, Site}),
        extended({O::SDC1}, kNone, "    n64_rt::mem_write<uint64_t>(ctx, static_cast<uint32_t>(ctx.r[{}]) + {}, ctx.fpr_u64({}), {3:#010x}u);", {Rs, Imm, Ft, Site}),

        // SYSCALL and BREAK take their exception (when the program has installed a vector; the
        // handler returns past them). SYNC and CACHE have no effect on the recompiled program.
        extended({O::SYSCALL}, kNone, "    if (n64_rt::global_runtime().exception(ctx, n64_rt::Exception::Syscall, {:#010x}u)) return;", {Site}),
        extended({O::BREAK}, kNone, "    if (n64_rt::global_runtime().exception(ctx, n64_rt::Exception::Breakpoint, {:#010x}u)) return;", {Site}),
        extended({O::SYNC}, kNone, "    // sync", {}),
        extended({O::CACHE}, kNone, "    // cache", {}),
        // The traps compare the whole registers (the immediate sign-extended, for the unsigned
        // forms too) and take the trap exception, after which the program goes on past them.
        extended({O::TGE}, kNone, "    if (static_cast<int64_t>(ctx.r[{}]) >= static_cast<int64_t>(ctx.r[{}]) && n64_rt::global_runtime().exception(ctx, n64_rt::Exception::Trap, {:#010x}u)) return;", {Rs, Rt, Site}),
        extended({O::TGEU}, kNone, "    if (ctx.r[{}] >= ctx.r[{}] && n64_rt::global_runtime().exception(ctx, n64_rt::Exception::Trap, {:#010x}u)) return;", {Rs, Rt, Site}),
        extended({O::TLT}, kNone, "    if (static_cast<int64_t>(ctx.r[{}]) < static_cast<int64_t>(ctx.r[{}]) && n64_rt::global_runtime().exception(ctx, n64_rt::Exception::Trap, {:#010x}u)) return;", {Rs, Rt, Site}),
        extended({O::TLTU}, kNone, "    if (ctx.r[{}] < ctx.r[{}] && n64_rt::global_runtime().exception(ctx, n64_rt::Exception::Trap, {:#010x}u)) return;", {Rs, Rt, Site}),
        extended({O::TEQ}, kNone, "    if (ctx.r[{}] == ctx.r[{}] && n64_rt::global_runtime().exception(ctx, n64_rt::Exception::Trap, {:#010x}u)) return;", {Rs, Rt, Site}),
        extended({O::TNE}, kNone, "    if (ctx.r[{}] != ctx.r[{}] && n64_rt::global_runtime().exception(ctx, n64_rt::Exception::Trap, {:#010x}u)) return;", {Rs, Rt, Site}),
        extended({O::TGEI}, kNone, "    if (static_cast<int64_t>(ctx.r[{}]) >= static_cast<int64_t>({}) && n64_rt::global_runtime().exception(ctx, n64_rt::Exception::Trap, {:#010x}u)) return;", {Rs, Imm, Site}),
        extended({O::TGEIU}, kNone, "    if (ctx.r[{}] >= static_cast<uint64_t>(static_cast<int64_t>({})) && n64_rt::global_runtime().exception(ctx, n64_rt::Exception::Trap, {:#010x}u)) return;", {Rs, Imm, Site}),
        extended({O::TLTI}, kNone, "    if (static_cast<int64_t>(ctx.r[{}]) < static_cast<int64_t>({}) && n64_rt::global_runtime().exception(ctx, n64_rt::Exception::Trap, {:#010x}u)) return;", {Rs, Imm, Site}),
        extended({O::TLTIU}, kNone, "    if (ctx.r[{}] < static_cast<uint64_t>(static_cast<int64_t>({})) && n64_rt::global_runtime().exception(ctx, n64_rt::Exception::Trap, {:#010x}u)) return;", {Rs, Imm, Site}),
        extended({O::TEQI}, kNone, "    if (static_cast<int64_t>(ctx.r[{}]) == static_cast<int64_t>({}) && n64_rt::global_runtime().exception(ctx, n64_rt::Exception::Trap, {:#010x}u)) return;", {Rs, Imm, Site}),
        extended({O::TNEI}, kNone, "    if (static_cast<int64_t>(ctx.r[{}]) != static_cast<int64_t>({}) && n64_rt::global_runtime().exception(ctx, n64_rt::Exception::Trap, {:#010x}u)) return;", {Rs, Imm, Site}),

        // Coprocessor 0 lives in the runtime (cop0.hpp), for lifted code and the interpreter alike.
        // ERET returns to the context the handler restored: back through the host frames that
        // lead there, or on at its address (true: this function is left).
        InstructionTemplate{{O::MFC0}, X, Always, kRt, kAssign32, {Rt, Part0}, {{{"n64_rt::global_runtime().read_cop0({})", {Rd}}, {}}}, kNopComment},
        extended({O::MTC0}, kNone, "    n64_rt::global_runtime().write_cop0({}, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(ctx.r[{}]))));", {Rd, Rt}),
        // The doubleword forms move all 64 bits.
        extended({O::DMFC0}, kRt, "    ctx.r[{}] = n64_rt::global_runtime().read_cop0({});", {Rt, Rd}),
        extended({O::DMTC0}, kNone, "    n64_rt::global_runtime().write_cop0({}, ctx.r[{}]);", {Rd, Rt}),
        extended({O::ERET}, kNone, "    if (n64_rt::global_runtime().eret(ctx)) return;", {}),
        extended({O::TLBP}, kNone, "    n64_rt::global_runtime().tlb_instruction(n64_rt::Runtime::TlbOp::Probe);", {}),
        extended({O::TLBR}, kNone, "    n64_rt::global_runtime().tlb_instruction(n64_rt::Runtime::TlbOp::Read);", {}),
        extended({O::TLBWI}, kNone, "    n64_rt::global_runtime().tlb_instruction(n64_rt::Runtime::TlbOp::WriteIndexed);", {}),
        extended({O::TLBWR}, kNone, "    n64_rt::global_runtime().tlb_instruction(n64_rt::Runtime::TlbOp::WriteRandom);", {}),

        // Moves to and from coprocessor 1. CFC1 and CTC1 always reach FCR31, whatever fs names.
        InstructionTemplate{{O::MFC1}, X, Always, kRt, kAssign32, {Rt, Part0}, {{{"ctx.fpr_u32({})", {Fs}}, {}}}, kNopComment},
        extended({O::DMFC1}, kRt, "    ctx.r[{}] = ctx.fpr_u64({});", {Rt, Fs}),
        extended({O::MTC1}, kNone, "    ctx.set_fpr_u32({}, static_cast<uint32_t>(ctx.r[{}]));", {Fs, Rt}),
        extended({O::DMTC1}, kNone, "    ctx.set_fpr_u64({}, ctx.r[{}]);", {Fs, Rt}),
        InstructionTemplate{{O::CFC1}, X, Always, kRt, kAssign32, {Rt, Part0}, {{{"ctx.fcr31", {}}, {}}}, kNopComment},
        // Bit 23 of FCR31 is the compare condition the FPU branches test.
        extended({O::CTC1}, kNone, "    {{ ctx.fcr31 = static_cast<uint32_t>(ctx.r[{}]); ctx.cp1_cond = ((ctx.fcr31 >> 23) & 1u) != 0; }}", {Rt}),

        // FPU arithmetic: single format, then every other format as double. The operations set
        // FCR31's cause and flag bits (n64_runtime/vr4300_fpu.hpp).
        extended({O::ADD_FMT}, kNone, "    ctx.set_fpr_f32({}, ctx.fpu_add(ctx.fpr_f32({}), ctx.fpr_f32({})));", {Fd, Fs, Ft}, Single),
        extended({O::ADD_FMT}, kNone, "    ctx.set_fpr_f64({}, ctx.fpu_add(ctx.fpr_f64({}), ctx.fpr_f64({})));", {Fd, Fs, Ft}),
        extended({O::SUB_FMT}, kNone, "    ctx.set_fpr_f32({}, ctx.fpu_sub(ctx.fpr_f32({}), ctx.fpr_f32({})));", {Fd, Fs, Ft}, Single),
        extended({O::SUB_FMT}, kNone, "    ctx.set_fpr_f64({}, ctx.fpu_sub(ctx.fpr_f64({}), ctx.fpr_f64({})));", {Fd, Fs, Ft}),
        extended({O::MUL_FMT}, kNone, "    ctx.set_fpr_f32({}, ctx.fpu_mul(ctx.fpr_f32({}), ctx.fpr_f32({})));", {Fd, Fs, Ft}, Single),
        extended({O::MUL_FMT}, kNone, "    ctx.set_fpr_f64({}, ctx.fpu_mul(ctx.fpr_f64({}), ctx.fpr_f64({})));", {Fd, Fs, Ft}),
        extended({O::DIV_FMT}, kNone, "    ctx.set_fpr_f32({}, ctx.fpu_div(ctx.fpr_f32({}), ctx.fpr_f32({})));", {Fd, Fs, Ft}, Single),
        extended({O::DIV_FMT}, kNone, "    ctx.set_fpr_f64({}, ctx.fpu_div(ctx.fpr_f64({}), ctx.fpr_f64({})));", {Fd, Fs, Ft}),
        extended({O::SQRT_FMT}, kNone, "    ctx.set_fpr_f32({}, ctx.fpu_sqrt(ctx.fpr_f32({})));", {Fd, Fs}, Single),
        extended({O::SQRT_FMT}, kNone, "    ctx.set_fpr_f64({}, ctx.fpu_sqrt(ctx.fpr_f64({})));", {Fd, Fs}),
        extended({O::ABS_FMT}, kNone, "    ctx.set_fpr_f32({}, ctx.fpu_abs(ctx.fpr_f32({})));", {Fd, Fs}, Single),
        extended({O::ABS_FMT}, kNone, "    ctx.set_fpr_f64({}, ctx.fpu_abs(ctx.fpr_f64({})));", {Fd, Fs}),
        // MOV copies bits: a NaN payload must survive.
        extended({O::MOV_FMT}, kNone, "    ctx.set_fpr_u32({}, ctx.fpr_u32({}));", {Fd, Fs}, Single),
        extended({O::MOV_FMT}, kNone, "    ctx.set_fpr_u64({}, ctx.fpr_u64({}));", {Fd, Fs}),
        extended({O::NEG_FMT}, kNone, "    ctx.set_fpr_f32({}, ctx.fpu_neg(ctx.fpr_f32({})));", {Fd, Fs}, Single),
        extended({O::NEG_FMT}, kNone, "    ctx.set_fpr_f64({}, ctx.fpu_neg(ctx.fpr_f64({})));", {Fd, Fs}),

        // Conversions to integer, from the source read as a double: ROUND, TRUNC, CEIL and FLOOR
        // round as their names say (modes 0 to 3), CVT as FCR31 says. NaN and values out of range
        // are invalid and give the largest positive integer.
        extended({O::ROUND_L}, kNone, "    ctx.set_fpr_u64({}, ctx.fpu_to_l({}, 0u));", {Fd, FsDouble}),
        extended({O::TRUNC_L}, kNone, "    ctx.set_fpr_u64({}, ctx.fpu_to_l({}, 1u));", {Fd, FsDouble}),
        extended({O::CEIL_L}, kNone, "    ctx.set_fpr_u64({}, ctx.fpu_to_l({}, 2u));", {Fd, FsDouble}),
        extended({O::FLOOR_L}, kNone, "    ctx.set_fpr_u64({}, ctx.fpu_to_l({}, 3u));", {Fd, FsDouble}),
        extended({O::ROUND_W}, kNone, "    ctx.set_fpr_u32({}, ctx.fpu_to_w({}, 0u));", {Fd, FsDouble}),
        extended({O::TRUNC_W}, kNone, "    ctx.set_fpr_u32({}, ctx.fpu_to_w({}, 1u));", {Fd, FsDouble}),
        extended({O::CEIL_W}, kNone, "    ctx.set_fpr_u32({}, ctx.fpu_to_w({}, 2u));", {Fd, FsDouble}),
        extended({O::FLOOR_W}, kNone, "    ctx.set_fpr_u32({}, ctx.fpu_to_w({}, 3u));", {Fd, FsDouble}),
        extended({O::CVT_W}, kNone, "    ctx.set_fpr_u32({}, ctx.cvt_w({}));", {Fd, FsDouble}),
        extended({O::CVT_L}, kNone, "    ctx.set_fpr_u64({}, ctx.cvt_l({}));", {Fd, FsDouble}),

        // Conversions to floating point, chosen by the source format.
        extended({O::CVT_S}, kNone, "    ctx.set_fpr_f32({}, ctx.fpu_cvt_s(static_cast<int32_t>(ctx.fpr_u32({}))));", {Fd, Fs}, TemplateCase::FmtWord),
        extended({O::CVT_S}, kNone, "    ctx.set_fpr_f32({}, ctx.fpu_cvt_s(static_cast<int64_t>(ctx.fpr_u64({}))));", {Fd, Fs}, TemplateCase::FmtLong),
        extended({O::CVT_S}, kNone, "    ctx.set_fpr_f32({}, ctx.fpu_cvt_s(ctx.fpr_f64({})));", {Fd, Fs}),
        extended({O::CVT_D}, kNone, "    ctx.set_fpr_f64({}, ctx.fpu_cvt_d(static_cast<int32_t>(ctx.fpr_u32({}))));", {Fd, Fs}, TemplateCase::FmtWord),
        extended({O::CVT_D}, kNone, "    ctx.set_fpr_f64({}, ctx.fpu_cvt_d(static_cast<int64_t>(ctx.fpr_u64({}))));", {Fd, Fs}, TemplateCase::FmtLong),
        extended({O::CVT_D}, kNone, "    ctx.set_fpr_f64({}, ctx.fpu_cvt_d(ctx.fpr_f32({})));", {Fd, Fs}),

        extended({O::C_COND}, kNone, "    ctx.eval_fpu_cond({}, {}, {:#04x}u);", {FsValue, FtValue, Predicate}),
    };
}();
// clang-format on

// The operations that need the FPU usable (Status.CU1): the COP1 moves and arithmetic, and the FPU
// loads and stores. With CU1 clear each takes the coprocessor-unusable exception first (kCop1Check);
// the FPU branches do not check (they read only the condition a compare set before).
inline constexpr auto kUsesCop1 = [] {
    std::array<bool, kOpcodeCount> uses{};
    for (const opcode_maps::Cop1Entry& e : opcode_maps::kCop1Rs)
        if (e.kind == opcode_maps::Cop1Kind::Move) uses[static_cast<size_t>(e.op)] = true;
    for (Opcode op : opcode_maps::kCop1Function) uses[static_cast<size_t>(op)] = true;
    for (Opcode op : {Opcode::LWC1, Opcode::LDC1, Opcode::SWC1, Opcode::SDC1}) uses[static_cast<size_t>(op)] = true;
    uses[static_cast<size_t>(Opcode::INVALID)] = false;
    return uses;
}();
// Such an operation's statement goes inside a block behind this check, with the instruction's site.
inline constexpr std::string_view kCop1Check = "    {{ if (n64_rt::cop1_unusable(ctx, {:#010x}u)) return;";

// Index of the first row of each operation, or kNoTemplate.
inline constexpr uint16_t kNoTemplate = 0xFFFF;
inline constexpr auto kTemplateIndex = [] {
    std::array<uint16_t, kOpcodeCount> index{};
    index.fill(kNoTemplate);
    for (size_t row = kInstructionTemplates.size(); row-- > 0;)
        for (Opcode op : kInstructionTemplates[row].ops) index[static_cast<size_t>(op)] = static_cast<uint16_t>(row);
    return index;
}();

}  // namespace korvix
