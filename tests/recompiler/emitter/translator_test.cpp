// Instruction word -> generated statement, one row per template (and per $zero comment).
// The words come from GNU as (-march=vr4300); the expected lines are the templates filled by hand.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "recompiler/code_emitter.hpp"
#include "recompiler/instruction_templates.hpp"

namespace korvix {
namespace {

// One row of the table that drives the translator tests. The same row is read three ways: the full
// translation test compares the whole generated line, the extended translator test uses it to
// decide whether text or an empty optional is due, and the template coverage test only asks which
// opcode the word decodes to. A new template therefore needs at least one row here, or the
// coverage test fails for its opcode.
struct TranslationCase {
    // The raw encoding, which is the only input to the decoder besides the address. For example
    // 0x27BDFFE0 splits into operation 9 in the top six bits, register 29 as source, register 29
    // as target and the immediate 0xFFE0, which is -32 when sign extended; the expected line then
    // reads and writes ctx.r[29] and adds -32.
    uint32_t word;
    // A label for failure messages only. It is never assembled or compared with anything, so the
    // word decides what is tested. For branches it gives the distance and not the target: in the
    // beq row the word holds the offset 3, and 0x80001000 + 4 + 3 * 4 gives the 0x80001010 seen in
    // the expected text.
    std::string_view assembly;
    // The complete generated line, with its four leading spaces and without a newline. Arithmetic
    // rows spell out the whole computation, so a changed cast shows up. In the add row, a =
    // 0x7FFFFFFF and b = 1 give s = 0x80000000; a ^ s is 0xFFFFFFFF, b ^ s is 0x80000001, and bit
    // 31 of their AND is set, so Overflow is raised. Only when raise returns false is the register
    // left to the else branch, otherwise the wrapped sum is not stored.
    std::string_view expected;
};

// The address every word is decoded at. It shows up literally in the expected lines, as the site
// passed to memory accesses and exception calls and as the base of the beq target, so changing it
// means changing those strings too. It is a multiple of four, which leaves bit 0 free for the
// delay slot mark tested below.
constexpr uint32_t kAt = 0x80001000;

// Every row is a non-zero word, so each counts once in instructions_emitted.
// clang-format off
constexpr TranslationCase kTranslations[] = {
    {0x00851020, "add $v0, $a0, $a1", "    { const uint32_t a = static_cast<uint32_t>(ctx.r[4]), b = static_cast<uint32_t>(ctx.r[5]), s = a + b; if ((((a ^ s) & (b ^ s)) >> 31) == 0 || !n64_rt::global_runtime().raise(ctx, n64_rt::Exception::Overflow, 0x80001000u)) ctx.r[2] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(s))); else if (n64_rt::global_runtime().abort_current_thread_) return; }"},
    {0x00850020, "add $zero, $a0, $a1", "    // add $zero"},
    {0x00851021, "addu $v0, $a0, $a1", "    ctx.r[2] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[4]) + static_cast<uint32_t>(ctx.r[5]))));"},
    {0x00850021, "addu $zero, $a0, $a1", "    // addu $zero"},
    {0x21280064, "addi $t0, $t1, 100", "    { const uint32_t a = static_cast<uint32_t>(ctx.r[9]), b = static_cast<uint32_t>(100), s = a + b; if ((((a ^ s) & (b ^ s)) >> 31) == 0 || !n64_rt::global_runtime().raise(ctx, n64_rt::Exception::Overflow, 0x80001000u)) ctx.r[8] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(s))); else if (n64_rt::global_runtime().abort_current_thread_) return; }"},
    {0x27BDFFE0, "addiu $sp, $sp, -32", "    ctx.r[29] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[29]) + static_cast<int32_t>(-32))));"},
    {0x27A00004, "addiu $zero, $sp, 4", "    // addiu $zero"},
    {0x00851022, "sub $v0, $a0, $a1", "    { const uint32_t a = static_cast<uint32_t>(ctx.r[4]), b = static_cast<uint32_t>(ctx.r[5]), s = a - b; if ((((a ^ b) & (a ^ s)) >> 31) == 0 || !n64_rt::global_runtime().raise(ctx, n64_rt::Exception::Overflow, 0x80001000u)) ctx.r[2] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(s))); else if (n64_rt::global_runtime().abort_current_thread_) return; }"},
    {0x00C71823, "subu $v1, $a2, $a3", "    ctx.r[3] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[6]) - static_cast<uint32_t>(ctx.r[7]))));"},
    {0x00850022, "sub $zero, $a0, $a1", "    // sub $zero"},
    {0x0085102C, "dadd $v0, $a0, $a1", "    { const uint64_t a = ctx.r[4], b = ctx.r[5], s = a + b; if ((((a ^ s) & (b ^ s)) >> 63) == 0 || !n64_rt::global_runtime().raise(ctx, n64_rt::Exception::Overflow, 0x80001000u)) ctx.r[2] = s; else if (n64_rt::global_runtime().abort_current_thread_) return; }"},
    {0x0085102D, "daddu $v0, $a0, $a1", "    ctx.r[2] = ctx.r[4] + ctx.r[5];"},
    {0x0085002D, "daddu $zero, $a0, $a1", "    // daddu $zero"},
    {0x6128FFFB, "daddi $t0, $t1, -5", "    { const uint64_t a = ctx.r[9], b = static_cast<uint64_t>(static_cast<int64_t>(-5)), s = a + b; if ((((a ^ s) & (b ^ s)) >> 63) == 0 || !n64_rt::global_runtime().raise(ctx, n64_rt::Exception::Overflow, 0x80001000u)) ctx.r[8] = s; else if (n64_rt::global_runtime().abort_current_thread_) return; }"},
    {0x65280010, "daddiu $t0, $t1, 16", "    ctx.r[8] = ctx.r[9] + static_cast<int64_t>(16);"},
    {0x65200010, "daddiu $zero, $t1, 16", "    // daddiu $zero"},
    {0x016C5024, "and $t2, $t3, $t4", "    ctx.r[10] = ctx.r[11] & ctx.r[12];"},
    {0x016C0024, "and $zero, $t3, $t4", "    // and $zero"},
    {0x31288001, "andi $t0, $t1, 0x8001", "    ctx.r[8] = ctx.r[9] & 0x8001ull;"},
    {0x31200001, "andi $zero, $t1, 1", "    // andi $zero"},
    {0x02002025, "or $a0, $s0, $zero", "    ctx.r[4] = ctx.r[16] | ctx.r[0];"},
    {0x02000025, "or $zero, $s0, $zero", "    // or $zero"},
    {0x350800FF, "ori $t0, $t0, 0xff", "    ctx.r[8] = ctx.r[8] | 0x00ffull;"},
    {0x35000001, "ori $zero, $t0, 1", "    // ori $zero"},
    {0x01CF6826, "xor $t5, $t6, $t7", "    ctx.r[13] = ctx.r[14] ^ ctx.r[15];"},
    {0x01CF0026, "xor $zero, $t6, $t7", "    // xor $zero"},
    {0x3928FFFF, "xori $t0, $t1, 0xffff", "    ctx.r[8] = ctx.r[9] ^ 0xffffull;"},
    {0x39200001, "xori $zero, $t1, 1", "    // xori $zero"},
    {0x02538827, "nor $s1, $s2, $s3", "    ctx.r[17] = ~(ctx.r[18] | ctx.r[19]);"},
    {0x02530027, "nor $zero, $s2, $s3", "    // nor $zero"},
    {0x3C018000, "lui $at, 0x8000", "    ctx.r[1] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(0x80000000u)));"},
    {0x3C000001, "lui $zero, 1", "    // lui $zero"},
    {0x0085102A, "slt $v0, $a0, $a1", "    ctx.r[2] = (static_cast<int64_t>(ctx.r[4]) < static_cast<int64_t>(ctx.r[5])) ? 1ull : 0ull;"},
    {0x0085002A, "slt $zero, $a0, $a1", "    // slt $zero"},
    {0x0085102B, "sltu $v0, $a0, $a1", "    ctx.r[2] = (ctx.r[4] < ctx.r[5]) ? 1ull : 0ull;"},
    {0x0085002B, "sltu $zero, $a0, $a1", "    // sltu $zero"},
    {0x2882FFFF, "slti $v0, $a0, -1", "    ctx.r[2] = (static_cast<int64_t>(ctx.r[4]) < static_cast<int64_t>(-1)) ? 1ull : 0ull;"},
    {0x2880FFFF, "slti $zero, $a0, -1", "    // slti $zero"},
    {0x2C82FFFF, "sltiu $v0, $a0, -1", "    ctx.r[2] = (ctx.r[4] < static_cast<uint64_t>(static_cast<int64_t>(-1))) ? 1ull : 0ull;"},
    {0x2C800001, "sltiu $zero, $a0, 1", "    // sltiu $zero"},
    {0x00094100, "sll $t0, $t1, 4", "    ctx.r[8] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[9]) << 4)));"},
    {0x00090100, "sll $zero, $t1, 4", "    // nop"},
    {0x000947C2, "srl $t0, $t1, 31", "    ctx.r[8] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[9]) >> 31)));"},
    {0x00090042, "srl $zero, $t1, 1", "    // srl $zero"},
    {0x000940C3, "sra $t0, $t1, 3", "    ctx.r[8] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[9] >> 3))));"},
    {0x000900C3, "sra $zero, $t1, 3", "    // sra $zero"},
    {0x8088FFFF, "lb $t0, -1($a0)", "    ctx.r[8] = static_cast<uint64_t>(static_cast<int64_t>(n64_rt::mem_read<int8_t>(ctx, static_cast<uint32_t>(ctx.r[4]) + -1, 0x80001000u)));"},
    {0x80800000, "lb $zero, 0($a0)", "    // lb $zero"},
    {0x90880001, "lbu $t0, 1($a0)", "    ctx.r[8] = n64_rt::mem_read<uint8_t>(ctx, static_cast<uint32_t>(ctx.r[4]) + 1, 0x80001000u);"},
    {0x90800001, "lbu $zero, 1($a0)", "    // lbu $zero"},
    {0x84880002, "lh $t0, 2($a0)", "    ctx.r[8] = static_cast<uint64_t>(static_cast<int64_t>(n64_rt::mem_read<int16_t>(ctx, static_cast<uint32_t>(ctx.r[4]) + 2, 0x80001000u)));"},
    {0x84800002, "lh $zero, 2($a0)", "    // lh $zero"},
    {0x94880002, "lhu $t0, 2($a0)", "    ctx.r[8] = n64_rt::mem_read<uint16_t>(ctx, static_cast<uint32_t>(ctx.r[4]) + 2, 0x80001000u);"},
    {0x94800002, "lhu $zero, 2($a0)", "    // lhu $zero"},
    {0x8FBF001C, "lw $ra, 28($sp)", "    ctx.r[31] = static_cast<uint64_t>(static_cast<int64_t>(n64_rt::mem_read<int32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 28, 0x80001000u)));"},
    {0x8FA0001C, "lw $zero, 28($sp)", "    // lw $zero"},
    {0x9C880004, "lwu $t0, 4($a0)", "    ctx.r[8] = n64_rt::mem_read<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[4]) + 4, 0x80001000u);"},
    {0x9C800004, "lwu $zero, 4($a0)", "    // lwu $zero"},
    {0x88880001, "lwl $t0, 1($a0)", "    { uint32_t a = static_cast<uint32_t>(ctx.r[4]) + 1; uint32_t w = n64_rt::mem_read<uint32_t>(ctx, a & ~3u, 0x80001000u); uint32_t s = (a & 3u) * 8u; uint32_t m = 0xFFFFFFFFu << s; uint32_t r = (static_cast<uint32_t>(ctx.r[8]) & ~m) | (w << s); ctx.r[8] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(r))); }"},
    {0x88800001, "lwl $zero, 1($a0)", "    // lwl $zero"},
    {0x98880004, "lwr $t0, 4($a0)", "    { uint32_t a = static_cast<uint32_t>(ctx.r[4]) + 4; uint32_t w = n64_rt::mem_read<uint32_t>(ctx, a & ~3u, 0x80001000u); uint32_t s = (3u - (a & 3u)) * 8u; uint32_t m = 0xFFFFFFFFu >> s; uint32_t r = (static_cast<uint32_t>(ctx.r[8]) & ~m) | (w >> s); ctx.r[8] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(r))); }"},
    {0x98800004, "lwr $zero, 4($a0)", "    // lwr $zero"},
    {0xA088FFF0, "sb $t0, -16($a0)", "    n64_rt::mem_write<uint8_t>(ctx, static_cast<uint32_t>(ctx.r[4]) + -16, static_cast<uint8_t>(ctx.r[8]), 0x80001000u);"},
    {0xA4880002, "sh $t0, 2($a0)", "    n64_rt::mem_write<uint16_t>(ctx, static_cast<uint32_t>(ctx.r[4]) + 2, static_cast<uint16_t>(ctx.r[8]), 0x80001000u);"},
    {0xAFBF001C, "sw $ra, 28($sp)", "    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 28, static_cast<uint32_t>(ctx.r[31]), 0x80001000u);"},
    {0xA8880000, "swl $t0, 0($a0)", "    { uint32_t a = static_cast<uint32_t>(ctx.r[4]) + 0; uint32_t w = n64_rt::mem_read<uint32_t>(ctx, a & ~3u, 0x80001000u); uint32_t s = (a & 3u) * 8u; uint32_t m = 0xFFFFFFFFu >> s; n64_rt::mem_write<uint32_t>(ctx, a & ~3u, (w & ~m) | (static_cast<uint32_t>(ctx.r[8]) >> s), 0x80001000u); }"},
    {0xB8880003, "swr $t0, 3($a0)", "    { uint32_t a = static_cast<uint32_t>(ctx.r[4]) + 3; uint32_t w = n64_rt::mem_read<uint32_t>(ctx, a & ~3u, 0x80001000u); uint32_t s = (3u - (a & 3u)) * 8u; uint32_t m = 0xFFFFFFFFu << s; n64_rt::mem_write<uint32_t>(ctx, a & ~3u, (w & ~m) | (static_cast<uint32_t>(ctx.r[8]) << s), 0x80001000u); }"},
    {0x0085102E, "dsub $v0, $a0, $a1", "    { const uint64_t a = ctx.r[4], b = ctx.r[5], s = a - b; if ((((a ^ b) & (a ^ s)) >> 63) == 0 || !n64_rt::global_runtime().raise(ctx, n64_rt::Exception::Overflow, 0x80001000u)) ctx.r[2] = s; else if (n64_rt::global_runtime().abort_current_thread_) return; }"},
    {0x0085102F, "dsubu $v0, $a0, $a1", "    ctx.r[2] = ctx.r[4] - ctx.r[5];"},
    {0x0085002E, "dsub $zero, $a0, $a1", "    // nop"},
    {0x01494004, "sllv $t0, $t1, $t2", "    ctx.r[8] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[9]) << (ctx.r[10] & 31))));"},
    {0x01490004, "sllv $zero, $t1, $t2", "    // nop"},
    {0x01494006, "srlv $t0, $t1, $t2", "    ctx.r[8] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[9]) >> (ctx.r[10] & 31))));"},
    {0x01494007, "srav $t0, $t1, $t2", "    ctx.r[8] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[9] >> (ctx.r[10] & 31)))));"},
    {0x01490007, "srav $zero, $t1, $t2", "    // nop"},
    {0x00094178, "dsll $t0, $t1, 5", "    ctx.r[8] = ctx.r[9] << 5;"},
    {0x0009417A, "dsrl $t0, $t1, 5", "    ctx.r[8] = ctx.r[9] >> 5;"},
    {0x0009417B, "dsra $t0, $t1, 5", "    ctx.r[8] = static_cast<uint64_t>(static_cast<int64_t>(ctx.r[9]) >> 5);"},
    {0x01494014, "dsllv $t0, $t1, $t2", "    ctx.r[8] = ctx.r[9] << (ctx.r[10] & 63);"},
    {0x01494016, "dsrlv $t0, $t1, $t2", "    ctx.r[8] = ctx.r[9] >> (ctx.r[10] & 63);"},
    {0x01494017, "dsrav $t0, $t1, $t2", "    ctx.r[8] = static_cast<uint64_t>(static_cast<int64_t>(ctx.r[9]) >> (ctx.r[10] & 63));"},
    {0x000947FC, "dsll32 $t0, $t1, 31", "    ctx.r[8] = ctx.r[9] << (31 + 32);"},
    {0x0009403E, "dsrl32 $t0, $t1, 0", "    ctx.r[8] = ctx.r[9] >> (0 + 32);"},
    {0x0009413F, "dsra32 $t0, $t1, 4", "    ctx.r[8] = static_cast<uint64_t>(static_cast<int64_t>(ctx.r[9]) >> (4 + 32));"},
    {0x0009013F, "dsra32 $zero, $t1, 4", "    // nop"},
    {0x00850018, "mult $a0, $a1", "    { int64_t p = static_cast<int64_t>(static_cast<int32_t>(ctx.r[4])) * static_cast<int32_t>(ctx.r[5]); ctx.lo = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(p)))); ctx.hi = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32)))); }"},
    {0x00850019, "multu $a0, $a1", "    { uint64_t p = static_cast<uint64_t>(static_cast<uint32_t>(ctx.r[4])) * static_cast<uint32_t>(ctx.r[5]); ctx.lo = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(p)))); ctx.hi = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(p >> 32)))); }"},
    {0x0085001C, "dmult $a0, $a1", "    ctx.dmult(static_cast<int64_t>(ctx.r[4]), static_cast<int64_t>(ctx.r[5]));"},
    {0x0085001D, "dmultu $a0, $a1", "    ctx.dmultu(ctx.r[4], ctx.r[5]);"},
    {0x0085001A, "div $zero, $a0, $a1", "    { const int32_t a = static_cast<int32_t>(ctx.r[4]), b = static_cast<int32_t>(ctx.r[5]); if (b == 0) { ctx.lo = a < 0 ? 1ull : ~0ull; ctx.hi = static_cast<uint64_t>(static_cast<int64_t>(a)); } else { ctx.lo = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<int64_t>(a) / b))); ctx.hi = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<int64_t>(a) % b))); } }"},
    {0x0085001B, "divu $zero, $a0, $a1", "    { const uint32_t a = static_cast<uint32_t>(ctx.r[4]), b = static_cast<uint32_t>(ctx.r[5]); if (b == 0) { ctx.lo = ~0ull; ctx.hi = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(a))); } else { ctx.lo = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(a / b))); ctx.hi = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(a % b))); } }"},
    {0x0085001E, "ddiv $zero, $a0, $a1", "    { const int64_t a = static_cast<int64_t>(ctx.r[4]), b = static_cast<int64_t>(ctx.r[5]); if (b == 0) { ctx.lo = a < 0 ? 1ull : ~0ull; ctx.hi = static_cast<uint64_t>(a); } else if (b == -1) { ctx.lo = 0 - static_cast<uint64_t>(a); ctx.hi = 0; } else { ctx.lo = static_cast<uint64_t>(a / b); ctx.hi = static_cast<uint64_t>(a % b); } }"},
    {0x0085001F, "ddivu $zero, $a0, $a1", "    { const uint64_t a = ctx.r[4], b = ctx.r[5]; if (b == 0) { ctx.lo = ~0ull; ctx.hi = a; } else { ctx.lo = a / b; ctx.hi = a % b; } }"},
    {0x00001010, "mfhi $v0", "    ctx.r[2] = ctx.hi;"},
    {0x00000010, "mfhi $zero", "    // nop"},
    {0x00800011, "mthi $a0", "    ctx.hi = ctx.r[4];"},
    {0x00001812, "mflo $v1", "    ctx.r[3] = ctx.lo;"},
    {0x00000012, "mflo $zero", "    // nop"},
    {0x00A00013, "mtlo $a1", "    ctx.lo = ctx.r[5];"},
    {0xDFA80008, "ld $t0, 8($sp)", "    ctx.r[8] = n64_rt::mem_read<uint64_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 8, 0x80001000u);"},
    {0xDFA00008, "ld $zero, 8($sp)", "    // nop"},
    {0xFFA8FFF8, "sd $t0, -8($sp)", "    n64_rt::mem_write<uint64_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + -8, ctx.r[8], 0x80001000u);"},
    {0xC484000C, "lwc1 $f4, 12($a0)", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_u32(4, n64_rt::mem_read<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[4]) + 12, 0x80001000u)); }"},
    {0xD4860010, "ldc1 $f6, 16($a0)", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_u64(6, n64_rt::mem_read<uint64_t>(ctx, static_cast<uint32_t>(ctx.r[4]) + 16, 0x80001000u)); }"},
    {0xE484000C, "swc1 $f4, 12($a0)", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[4]) + 12, ctx.fpr_u32(4), 0x80001000u); }"},
    {0xF4860010, "sdc1 $f6, 16($a0)", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; n64_rt::mem_write<uint64_t>(ctx, static_cast<uint32_t>(ctx.r[4]) + 16, ctx.fpr_u64(6), 0x80001000u); }"},
    {0x0000000C, "syscall", "    if (n64_rt::global_runtime().exception(ctx, n64_rt::Exception::Syscall, 0x80001000u)) return;"},
    {0x0000000D, "break", "    if (n64_rt::global_runtime().exception(ctx, n64_rt::Exception::Breakpoint, 0x80001000u)) return;"},
    {0x0000000F, "sync", "    // sync"},
    {0xBC990000, "cache 0x19, 0($a0)", "    // cache"},
    {0x40084800, "mfc0 $t0, $9", "    ctx.r[8] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(n64_rt::global_runtime().read_cop0(9))));"},
    {0x40086000, "mfc0 $t0, $12", "    ctx.r[8] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(n64_rt::global_runtime().read_cop0(12))));"},
    {0x40004800, "mfc0 $zero, $9", "    // nop"},
    {0x40006000, "mfc0 $zero, $12", "    // nop"},
    {0x40886000, "mtc0 $t0, $12", "    n64_rt::global_runtime().write_cop0(12, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(ctx.r[8]))));"},
    {0x42000018, "eret", "    if (n64_rt::global_runtime().eret(ctx)) return;"},
    {0x40284800, "dmfc0 $t0, $9", "    ctx.r[8] = n64_rt::global_runtime().read_cop0(9);"},
    {0x40204800, "dmfc0 $zero, $9", "    // nop"},
    {0x40A87000, "dmtc0 $t0, $14", "    n64_rt::global_runtime().write_cop0(14, ctx.r[8]);"},
    {0x42000008, "tlbp", "    n64_rt::global_runtime().tlb_instruction(n64_rt::Runtime::TlbOp::Probe);"},
    {0x42000001, "tlbr", "    n64_rt::global_runtime().tlb_instruction(n64_rt::Runtime::TlbOp::Read);"},
    {0x42000002, "tlbwi", "    n64_rt::global_runtime().tlb_instruction(n64_rt::Runtime::TlbOp::WriteIndexed);"},
    {0x42000006, "tlbwr", "    n64_rt::global_runtime().tlb_instruction(n64_rt::Runtime::TlbOp::WriteRandom);"},
    {0x00850030, "tge $a0, $a1", "    if (static_cast<int64_t>(ctx.r[4]) >= static_cast<int64_t>(ctx.r[5]) && n64_rt::global_runtime().exception(ctx, n64_rt::Exception::Trap, 0x80001000u)) return;"},
    {0x00850031, "tgeu $a0, $a1", "    if (ctx.r[4] >= ctx.r[5] && n64_rt::global_runtime().exception(ctx, n64_rt::Exception::Trap, 0x80001000u)) return;"},
    {0x00850032, "tlt $a0, $a1", "    if (static_cast<int64_t>(ctx.r[4]) < static_cast<int64_t>(ctx.r[5]) && n64_rt::global_runtime().exception(ctx, n64_rt::Exception::Trap, 0x80001000u)) return;"},
    {0x00850033, "tltu $a0, $a1", "    if (ctx.r[4] < ctx.r[5] && n64_rt::global_runtime().exception(ctx, n64_rt::Exception::Trap, 0x80001000u)) return;"},
    {0x00850034, "teq $a0, $a1", "    if (ctx.r[4] == ctx.r[5] && n64_rt::global_runtime().exception(ctx, n64_rt::Exception::Trap, 0x80001000u)) return;"},
    {0x00850036, "tne $a0, $a1", "    if (ctx.r[4] != ctx.r[5] && n64_rt::global_runtime().exception(ctx, n64_rt::Exception::Trap, 0x80001000u)) return;"},
    {0x0488FFFF, "tgei $a0, -1", "    if (static_cast<int64_t>(ctx.r[4]) >= static_cast<int64_t>(-1) && n64_rt::global_runtime().exception(ctx, n64_rt::Exception::Trap, 0x80001000u)) return;"},
    {0x0489FFFF, "tgeiu $a0, -1", "    if (ctx.r[4] >= static_cast<uint64_t>(static_cast<int64_t>(-1)) && n64_rt::global_runtime().exception(ctx, n64_rt::Exception::Trap, 0x80001000u)) return;"},
    {0x048A0005, "tlti $a0, 5", "    if (static_cast<int64_t>(ctx.r[4]) < static_cast<int64_t>(5) && n64_rt::global_runtime().exception(ctx, n64_rt::Exception::Trap, 0x80001000u)) return;"},
    {0x048B0005, "tltiu $a0, 5", "    if (ctx.r[4] < static_cast<uint64_t>(static_cast<int64_t>(5)) && n64_rt::global_runtime().exception(ctx, n64_rt::Exception::Trap, 0x80001000u)) return;"},
    {0x048C0007, "teqi $a0, 7", "    if (static_cast<int64_t>(ctx.r[4]) == static_cast<int64_t>(7) && n64_rt::global_runtime().exception(ctx, n64_rt::Exception::Trap, 0x80001000u)) return;"},
    {0x048E0007, "tnei $a0, 7", "    if (static_cast<int64_t>(ctx.r[4]) != static_cast<int64_t>(7) && n64_rt::global_runtime().exception(ctx, n64_rt::Exception::Trap, 0x80001000u)) return;"},
    {0x44081000, "mfc1 $t0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.r[8] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(ctx.fpr_u32(2)))); }"},
    {0x44001000, "mfc1 $zero, $f2", "    // nop"},
    {0x44281000, "dmfc1 $t0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.r[8] = ctx.fpr_u64(2); }"},
    {0x44201000, "dmfc1 $zero, $f2", "    // nop"},
    {0x44881000, "mtc1 $t0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_u32(2, static_cast<uint32_t>(ctx.r[8])); }"},
    {0x44A81000, "dmtc1 $t0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_u64(2, ctx.r[8]); }"},
    {0x44480000, "cfc1 $t0, $0", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.r[8] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(ctx.fcr31))); }"},
    {0x4448F800, "cfc1 $t0, $31", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.r[8] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(ctx.fcr31))); }"},
    {0x4440F800, "cfc1 $zero, $31", "    // nop"},
    {0x44C8F800, "ctc1 $t0, $31", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; { ctx.fcr31 = static_cast<uint32_t>(ctx.r[8]); ctx.cp1_cond = ((ctx.fcr31 >> 23) & 1u) != 0; } }"},
    {0x44C90000, "ctc1 $t1, $0", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; { ctx.fcr31 = static_cast<uint32_t>(ctx.r[9]); ctx.cp1_cond = ((ctx.fcr31 >> 23) & 1u) != 0; } }"},
    {0x46041000, "add.s $f0, $f2, $f4", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_f32(0, ctx.fpu_add(ctx.fpr_f32(2), ctx.fpr_f32(4))); }"},
    {0x46241000, "add.d $f0, $f2, $f4", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_f64(0, ctx.fpu_add(ctx.fpr_f64(2), ctx.fpr_f64(4))); }"},
    {0x46041001, "sub.s $f0, $f2, $f4", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_f32(0, ctx.fpu_sub(ctx.fpr_f32(2), ctx.fpr_f32(4))); }"},
    {0x46241001, "sub.d $f0, $f2, $f4", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_f64(0, ctx.fpu_sub(ctx.fpr_f64(2), ctx.fpr_f64(4))); }"},
    {0x46041002, "mul.s $f0, $f2, $f4", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_f32(0, ctx.fpu_mul(ctx.fpr_f32(2), ctx.fpr_f32(4))); }"},
    {0x46241002, "mul.d $f0, $f2, $f4", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_f64(0, ctx.fpu_mul(ctx.fpr_f64(2), ctx.fpr_f64(4))); }"},
    {0x46041003, "div.s $f0, $f2, $f4", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_f32(0, ctx.fpu_div(ctx.fpr_f32(2), ctx.fpr_f32(4))); }"},
    {0x46241003, "div.d $f0, $f2, $f4", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_f64(0, ctx.fpu_div(ctx.fpr_f64(2), ctx.fpr_f64(4))); }"},
    {0x46001004, "sqrt.s $f0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_f32(0, ctx.fpu_sqrt(ctx.fpr_f32(2))); }"},
    {0x46201004, "sqrt.d $f0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_f64(0, ctx.fpu_sqrt(ctx.fpr_f64(2))); }"},
    {0x46001005, "abs.s $f0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_f32(0, ctx.fpu_abs(ctx.fpr_f32(2))); }"},
    {0x46201005, "abs.d $f0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_f64(0, ctx.fpu_abs(ctx.fpr_f64(2))); }"},
    {0x46001006, "mov.s $f0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_u32(0, ctx.fpr_u32(2)); }"},
    {0x46201006, "mov.d $f0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_u64(0, ctx.fpr_u64(2)); }"},
    {0x46001007, "neg.s $f0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_f32(0, ctx.fpu_neg(ctx.fpr_f32(2))); }"},
    {0x46201007, "neg.d $f0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_f64(0, ctx.fpu_neg(ctx.fpr_f64(2))); }"},
    {0x46001008, "round.l.s $f0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_u64(0, ctx.fpu_to_l(static_cast<double>(ctx.fpr_f32(2)), 0u)); }"},
    {0x46201008, "round.l.d $f0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_u64(0, ctx.fpu_to_l(ctx.fpr_f64(2), 0u)); }"},
    {0x46201009, "trunc.l.d $f0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_u64(0, ctx.fpu_to_l(ctx.fpr_f64(2), 1u)); }"},
    {0x4600100A, "ceil.l.s $f0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_u64(0, ctx.fpu_to_l(static_cast<double>(ctx.fpr_f32(2)), 2u)); }"},
    {0x4620100B, "floor.l.d $f0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_u64(0, ctx.fpu_to_l(ctx.fpr_f64(2), 3u)); }"},
    {0x4600100C, "round.w.s $f0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_u32(0, ctx.fpu_to_w(static_cast<double>(ctx.fpr_f32(2)), 0u)); }"},
    {0x4620310D, "trunc.w.d $f4, $f6", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_u32(4, ctx.fpu_to_w(ctx.fpr_f64(6), 1u)); }"},
    {0x4600310D, "trunc.w.s $f4, $f6", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_u32(4, ctx.fpu_to_w(static_cast<double>(ctx.fpr_f32(6)), 1u)); }"},
    {0x4620100E, "ceil.w.d $f0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_u32(0, ctx.fpu_to_w(ctx.fpr_f64(2), 2u)); }"},
    {0x4600100F, "floor.w.s $f0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_u32(0, ctx.fpu_to_w(static_cast<double>(ctx.fpr_f32(2)), 3u)); }"},
    {0x46001024, "cvt.w.s $f0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_u32(0, ctx.cvt_w(static_cast<double>(ctx.fpr_f32(2)))); }"},
    {0x46201025, "cvt.l.d $f0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_u64(0, ctx.cvt_l(ctx.fpr_f64(2))); }"},
    {0x46801020, "cvt.s.w $f0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_f32(0, ctx.fpu_cvt_s(static_cast<int32_t>(ctx.fpr_u32(2)))); }"},
    {0x46A01020, "cvt.s.l $f0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_f32(0, ctx.fpu_cvt_s(static_cast<int64_t>(ctx.fpr_u64(2)))); }"},
    {0x46201020, "cvt.s.d $f0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_f32(0, ctx.fpu_cvt_s(ctx.fpr_f64(2))); }"},
    {0x46801021, "cvt.d.w $f0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_f64(0, ctx.fpu_cvt_d(static_cast<int32_t>(ctx.fpr_u32(2)))); }"},
    {0x46A01021, "cvt.d.l $f0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_f64(0, ctx.fpu_cvt_d(static_cast<int64_t>(ctx.fpr_u64(2)))); }"},
    {0x46001021, "cvt.d.s $f0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_f64(0, ctx.fpu_cvt_d(ctx.fpr_f32(2))); }"},
    {0x4602003C, "c.lt.s $f0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.eval_fpu_cond(ctx.fpr_f32(0), ctx.fpr_f32(2), 0x0cu); }"},
    {0x46262032, "c.eq.d $f4, $f6", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.eval_fpu_cond(ctx.fpr_f64(4), ctx.fpr_f64(6), 0x02u); }"},
    {0x46020030, "c.f.s $f0, $f2", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.eval_fpu_cond(ctx.fpr_f32(0), ctx.fpr_f32(2), 0x00u); }"},
    {0x462A403F, "c.ngt.d $f8, $f10", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.eval_fpu_cond(ctx.fpr_f64(8), ctx.fpr_f64(10), 0x0fu); }"},
    {0x68880003, "ldl $t0, 3($a0)", "    { uint32_t a = static_cast<uint32_t>(ctx.r[4]) + 3; uint64_t w = n64_rt::mem_read<uint64_t>(ctx, a & ~7u, 0x80001000u); uint32_t s = (a & 7u) * 8u; uint64_t m = ~0ull << s; ctx.r[8] = (ctx.r[8] & ~m) | (w << s); }"},
    {0x68800003, "ldl $zero, 3($a0)", "    // nop"},
    {0x6C880004, "ldr $t0, 4($a0)", "    { uint32_t a = static_cast<uint32_t>(ctx.r[4]) + 4; uint64_t w = n64_rt::mem_read<uint64_t>(ctx, a & ~7u, 0x80001000u); uint32_t s = (7u - (a & 7u)) * 8u; uint64_t m = ~0ull >> s; ctx.r[8] = (ctx.r[8] & ~m) | (w >> s); }"},
    {0xB0880002, "sdl $t0, 2($a0)", "    { uint32_t a = static_cast<uint32_t>(ctx.r[4]) + 2; uint64_t w = n64_rt::mem_read<uint64_t>(ctx, a & ~7u, 0x80001000u); uint32_t s = (a & 7u) * 8u; uint64_t m = ~0ull >> s; n64_rt::mem_write<uint64_t>(ctx, a & ~7u, (w & ~m) | (ctx.r[8] >> s), 0x80001000u); }"},
    {0xB4880007, "sdr $t0, 7($a0)", "    { uint32_t a = static_cast<uint32_t>(ctx.r[4]) + 7; uint64_t w = n64_rt::mem_read<uint64_t>(ctx, a & ~7u, 0x80001000u); uint32_t s = (7u - (a & 7u)) * 8u; uint64_t m = ~0ull << s; n64_rt::mem_write<uint64_t>(ctx, a & ~7u, (w & ~m) | (ctx.r[8] << s), 0x80001000u); }"},
    {0xC0880000, "ll $t0, 0($a0)", "    { ctx.r[8] = static_cast<uint64_t>(static_cast<int64_t>(n64_rt::mem_read<int32_t>(ctx, static_cast<uint32_t>(ctx.r[4]) + 0, 0x80001000u))); ctx.llbit = true; }"},
    {0xC0800000, "ll $zero, 0($a0)", "    // nop"},
    {0xD088FFF8, "lld $t0, -8($a0)", "    { ctx.r[8] = n64_rt::mem_read<uint64_t>(ctx, static_cast<uint32_t>(ctx.r[4]) + -8, 0x80001000u); ctx.llbit = true; }"},
    {0xE0880004, "sc $t0, 4($a0)", "    { if (ctx.llbit) n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[4]) + 4, static_cast<uint32_t>(ctx.r[8]), 0x80001000u); ctx.r[8] = ctx.llbit ? 1 : 0; }"},
    {0xE0800004, "sc $zero, 4($a0)", "    // nop"},
    {0xF0880000, "scd $t0, 0($a0)", "    { if (ctx.llbit) n64_rt::mem_write<uint64_t>(ctx, static_cast<uint32_t>(ctx.r[4]) + 0, ctx.r[8], 0x80001000u); ctx.r[8] = ctx.llbit ? 1 : 0; }"},
    {0x10850003, "beq $a0, $a1, 16", "    // [UNHANDLED @ 0x80001000] beq $a0, $a1, 0x80001010"},
    {0x03E00008, "jr $ra", "    // [UNHANDLED @ 0x80001000] jr $ra"},
    {0x45010003, "bc1t 16", "    // [UNHANDLED @ 0x80001000] op_113 (raw=0x45010003)"},
    {0x46841000, "add.w $f0, $f2, $f4 (word format, double template)", "    { if (n64_rt::cop1_unusable(ctx, 0x80001000u)) return; ctx.set_fpr_f64(0, ctx.fpu_add(ctx.fpr_f64(2), ctx.fpr_f64(4))); }"},
};
// clang-format on

class TranslatorTest : public ::testing::Test {
protected:
    // Default-constructed inputs, enough because these tests translate single words that are
    // decoded directly and never loaded from a ROM image. GoogleTest builds a new fixture object
    // for each TEST_F, so nothing a test leaves in them reaches the next one.
    RomImage rom;
    FunctionMap map;
    FaultLog log;
    // Must stay the last member. Members are initialised in the order they are declared, and this
    // initialiser passes rom, map and log to the constructor, so moving it above them would hand
    // over objects whose lifetime has not begun.
    CodeEmitter emitter{rom, map, {}, log};
};

// Tells by the fixed prefix whether a row expects the fallback comment and not a translation. The
// prefix stops before the address, so it holds for any site. Both table tests take their
// expectations from this answer: if the wording of the fallback changes in the emitter, this
// string and the rows that use it have to change together.
bool is_unhandled(std::string_view text) { return text.starts_with("    // [UNHANDLED @ "); }

// Runs each row through the full path of decoding and translating, and checks the text as well as
// the effect on the counters. The rows include discarded writes to register 0, which still have to
// give a comment line, and control flow words, which have to give the unhandled comment.
TEST_F(TranslatorTest, EveryTemplateRowGivesItsLine) {
    // Rows do not depend on each other, so their order in the table is free. All checks in the
    // body are EXPECT ones, so one failing row does not hide the failures of the rows after it.
    for (const TranslationCase& c : kTranslations) {
        // Without this label a failure would only show the two generated strings, and many rows
        // with a discarded result share the text "// nop", which would not tell them apart.
        SCOPED_TRACE(c.assembly);
        // Created inside the loop so that the counters start at zero for each row. The checks
        // below can then compare with absolute values; with one object shared by the rows they
        // would have to track a running total.
        EmitStats stats;
        // The address matters here as well as the word, since it is the source of the site numbers
        // and the branch target in the expected lines.
        const Instruction in = decode_instruction(c.word, kAt);
        // An exact comparison, because small differences in the text change behaviour. The div row
        // divides in 64 bits: -2147483648 / -1 gives 2147483648, which fits, and narrowing then
        // leaves 0x80000000 in the low word. The same division in int32_t would overflow, which is
        // undefined in C++. The ddiv row has no wider type to use and so has a separate branch for
        // a divisor of -1.
        EXPECT_EQ(emitter.translate_instruction(in, stats), c.expected);
        // Exactly one for every row, including the ones that only produce a comment: an unhandled
        // word and a discarded write to register 0 both count as emitted. Only the all-zero word
        // is left out of the count, and it has its own test.
        EXPECT_EQ(stats.instructions_emitted, 1u);
        // Checked in both directions, so a translated row that also bumped this counter would fail
        // just like an unhandled row that did not. An unhandled row raises this counter in
        // addition to the one above, not in place of it.
        EXPECT_EQ(stats.unhandled_op_comments, is_unhandled(c.expected) ? 1u : 0u);
        // Translating one instruction must leave the two function-level counters alone. They are
        // added up here because a freshly zeroed pair has the sum 0 only while neither has been
        // raised.
        EXPECT_EQ(stats.functions_emitted + stats.libultra_hooks, 0u);
        // Single line, newline left to the caller.
        EXPECT_EQ(c.expected.find('\n'), std::string_view::npos);
    }
}

// Pins the split between the two translators. translate_extended must return an empty optional for
// operations that are handled elsewhere and for those without a translation, and the finished line
// for the rest. It is called on the class and not on the emitter, so its answer can depend only on
// the instruction.
TEST_F(TranslatorTest, ExtendedAnswersOnlyForItsOwnOpcodes) {
    // Uses the same rows as the test above, so for the extended operations both entry points are
    // held to one and the same string.
    for (const TranslationCase& c : kTranslations) {
        SCOPED_TRACE(c.assembly);
        // Decoded at the same address as before, since the extended rows for loads, stores, traps
        // and FPU operations carry the site in their text.
        const Instruction in = decode_instruction(c.word, kAt);
        // The optional keeps two cases apart that a plain string would blur: an empty optional
        // means the operation is not handled here, while "    // nop" is a real answer for an
        // extended operation whose result goes to register 0.
        const auto text = CodeEmitter::translate_extended(in);
        // The operations outside the extended translator, written as ranges over the Opcode
        // enumerators. The ranges rely on the declaration order of the enum: an enumerator
        // inserted between ADD and DADDIU, for instance, would be counted as primary here without
        // any edit to this test. The four unaligned word accesses are named one by one, next to
        // the ranges for the plain loads and stores.
        const bool primary =
            (in.op >= Opcode::ADD && in.op <= Opcode::DADDIU) || (in.op >= Opcode::AND && in.op <= Opcode::SRA) ||
            (in.op >= Opcode::LB && in.op <= Opcode::LWU) || in.op == Opcode::LWL || in.op == Opcode::LWR ||
            (in.op >= Opcode::SB && in.op <= Opcode::SW) || in.op == Opcode::SWL || in.op == Opcode::SWR;
        // The second half catches the branch, jump and bc1t rows. They are not in the primary
        // ranges, yet the extended translator must decline them too, so that the caller is the one
        // to write the unhandled comment.
        if (primary || is_unhandled(c.expected)) {
            // Returning any text here would be wrong even if the text were right, as the two
            // translators would then both claim the same operation.
            EXPECT_FALSE(text.has_value());
        } else {
            // An ASSERT because the next line dereferences the optional, which is undefined when
            // it is empty. A failure leaves the whole test body, so the rows after it are not
            // checked in that run.
            ASSERT_TRUE(text.has_value());
            // The string already has its indentation and no newline, so the extended translator
            // has to deliver the finished line and not a fragment for the caller to complete.
            EXPECT_EQ(*text, c.expected);
        }
    }
}

// In a delay slot an instruction's exceptions are taken at its branch: the site it passes has
// bit 0 set, in memory accesses, the FPU check and the exception calls alike.
TEST_F(TranslatorTest, ASiteInADelaySlotHasBitZeroSet) {
    // One sample for each way a site gets into the text: a load, a store that reads first, an FPU
    // access with its check in front, a conditional trap and an unconditional exception.
    const struct {
        // The same encodings as in the big table, where they are translated outside a delay slot.
        // Comparing a row here with its row there shows that only the site number should differ.
        uint32_t word;
        // The text to look for: 0x80001000 with bit 0 set, in the form the generator prints it,
        // with the u suffix. Instruction addresses are multiples of four, so the low bit can carry
        // this mark without being mistaken for another instruction.
        const char* site;
        // How often the marked site must occur in the line. Counting matters for statements with
        // several calls: if swl marked its read but not its write, a plain search would succeed,
        // while the count would be 1 where 2 is due.
        unsigned times;
    } cases[] = {
        {0x8FBF001C, "0x80001001u", 1},  // lw
        {0xA8880000, "0x80001001u", 2},  // swl: a read and a write
        {0xC484000C, "0x80001001u", 2},  // lwc1: the FPU check and the read
        {0x00850034, "0x80001001u", 1},  // teq
        {0x0000000C, "0x80001001u", 1},  // syscall
    };
    for (const auto& c : cases) {
        // The word is streamed as an integer and so appears in decimal in a failure message; the
        // lw row shows up as 2411659292.
        SCOPED_TRACE(c.word);
        // Needed as an argument only. Both translations below add to it and nothing in this test
        // reads it.
        EmitStats stats;
        std::string slot, plain;
        // The last argument says that the instruction sits in a delay slot. The address given to
        // the decoder is the ordinary one in both calls, so the mark has to come from this flag
        // and not from the decoded instruction.
        emitter.translate_instruction_to(slot, decode_instruction(c.word, kAt), stats, true);
        // The same word without the flag, as a control: it shows that the default is the unmarked
        // form.
        emitter.translate_instruction_to(plain, decode_instruction(c.word, kAt), stats);
        size_t found = 0;
        // Counts the occurrences by searching again from one character past the last hit, which
        // guarantees progress; searching from the hit itself would find it again forever. For lwc1
        // the first hit is in the FPU check, the second in the read, and the third search returns
        // npos and ends the loop with a count of 2.
        for (size_t at = slot.find(c.site); at != std::string::npos; at = slot.find(c.site, at + 1)) ++found;
        // The generated line is added to the message, since a wrong count alone would not show
        // which call lost or gained the mark.
        EXPECT_EQ(found, c.times) << slot;
        // The reverse check: outside a delay slot no call may carry the mark, or an exception
        // would be attributed to a branch that does not exist.
        EXPECT_EQ(plain.find(c.site), std::string::npos) << plain;
    }
}

// The all-zero word encodes a shift of register 0 into register 0 and is what padding and empty
// delay slots consist of. It still produces a line but does not count as an emitted instruction.
TEST_F(TranslatorTest, ZeroWordIsAnUncountedNop) {
    EmitStats stats;
    // The text alone does not decide the counting. The row 0x00090100, a shift of $t1 into
    // register 0, gives the same "    // nop" and yet is counted once.
    EXPECT_EQ(emitter.translate_instruction(decode_instruction(0, kAt), stats), "    // nop");
    // This is why the big table has no zero word: its test expects a count of one for each row.
    EXPECT_EQ(stats.instructions_emitted, 0u);
    EXPECT_EQ(stats.unhandled_op_comments, 0u);
}

// The emitter adds to the counters it is given and never resets them, so a caller can pass one
// EmitStats through a whole run and read the totals at the end.
TEST_F(TranslatorTest, CountersAccumulateAcrossCalls) {
    // Four different non-zero starting values. A counter that is assigned and not incremented, or
    // an increment that lands in the wrong field, then ends in a number that does not match below.
    EmitStats stats{3, 2, 10, 4};
    // Raises two counters, the emitted instructions from 10 to 11 and the unhandled comments from
    // 4 to 5. The returned text is ignored here because the table already covers it.
    emitter.translate_instruction(decode_instruction(0x45010003, kAt), stats);  // bc1t: control flow, no template
    // Has a template, so it raises only the emitted instructions, from 11 to 12.
    emitter.translate_instruction(decode_instruction(0x27BDFFE0, kAt), stats);  // addiu
    // This and the next counter keep their starting values, as translating single instructions
    // does not complete a function or a hook.
    EXPECT_EQ(stats.functions_emitted, 3u);
    EXPECT_EQ(stats.libultra_hooks, 2u);
    // 10 at the start plus one for each of the two calls; the unhandled word counts as well.
    EXPECT_EQ(stats.instructions_emitted, 12u);
    // 4 at the start plus one for bc1t alone.
    EXPECT_EQ(stats.unhandled_op_comments, 5u);
}

// The opcodes that have no template: everything else must have one, and the table above must
// exercise every opcode that has one.
constexpr Opcode kUntranslated[] = {Opcode::INVALID, Opcode::BC1F, Opcode::BC1T, Opcode::BC1FL, Opcode::BC1TL};

// Ties three things together over the whole Opcode range: the list of operations without a
// template, the index into the template table and the rows of the test table. Adding an opcode
// forces a decision, since it must either get a template and a row or be named as untranslated.
TEST(TemplateTable, CoversExactlyTheTranslatableOpcodes) {
    // Starts from the named exceptions, which lie outside the range added by the loop below.
    std::set<Opcode> untranslated(std::begin(kUntranslated), std::end(kUntranslated));
    // Adds the control flow operations as one range from BEQ to JALR, both ends included. An
    // opcode declared between these two is expected to have no template, so a translatable
    // operation has to be placed outside them in the enum.
    for (unsigned v = static_cast<unsigned>(Opcode::BEQ); v <= static_cast<unsigned>(Opcode::JALR); ++v)
        untranslated.insert(static_cast<Opcode>(v));
    // Holds opcodes and not rows, so several words that decode to the same operation collapse into
    // one entry. The check below therefore asks for one row per opcode; having a row for each
    // variant of an operation is up to whoever edits the table.
    std::set<Opcode> tested;
    // The opcode comes from decoding the word and not from the label, so a row with a mistyped
    // word does not count for the operation its label names.
    for (const TranslationCase& c : kTranslations) tested.insert(decode_instruction(c.word, kAt).op);
    // Walks the numeric values from 0, so INVALID and the control flow opcodes are visited too and
    // are checked for having no template.
    for (unsigned v = 0; v < kOpcodeCount; ++v) {
        const auto op = static_cast<Opcode>(v);
        // The opcode is shown as a number, to be looked up by its position in the enum.
        SCOPED_TRACE(v);
        // The index has one entry per opcode value. The marker kNoTemplate stands for an operation
        // without any row in the template table.
        const bool templated = kTemplateIndex[v] != kNoTemplate;
        // Comparing the two booleans catches both mistakes: an operation that lost its template or
        // never got one, and an operation listed as untranslated that has a template after all.
        EXPECT_EQ(!templated, untranslated.contains(op));
        // Only operations with a template need a row. The table does hold beq, jr and bc1t rows
        // for the unhandled comment, but nothing here depends on them.
        if (templated) {
            EXPECT_TRUE(tested.contains(op)) << "no table row exercises opcode " << v;
        }
    }
}

// Checks the layout that makes a single starting index per operation enough: all rows for an
// operation follow each other from that index on, and the last of them applies unconditionally.
// Reading down from the start then reaches a usable row before leaving the group.
TEST(TemplateTable, RowsOfOneOperationAreAdjacentAndEndWithAFallback) {
    for (unsigned v = 0; v < kOpcodeCount; ++v) {
        // Operations without a template have no group to check, and the marker must not be used as
        // a row number below.
        if (kTemplateIndex[v] == kNoTemplate) continue;
        const auto op = static_cast<Opcode>(v);
        // Starts at the indexed row and is moved down by the loop while the next row still lists
        // the operation, so it ends on the last row of the group. With an index of 5 and the
        // operation in rows 5 and 6, it stops at 6. The bounds test comes first in the condition
        // so that the last row of the table is not read past.
        size_t row = kTemplateIndex[v];
        while (row + 1 < kInstructionTemplates.size() && kInstructionTemplates[row + 1].ops.contains(op)) ++row;
        SCOPED_TRACE(v);
        // Rows limited to a special case have to come before this one. If the group ended in a
        // limited row, an instruction that fits none of the cases would find no template although
        // the index says there is one.
        EXPECT_EQ(kInstructionTemplates[row].when, TemplateCase::Always);
        // Looks for stray rows after the group. A row for the same operation further down,
        // separated by rows of others, would lie beyond the point where the group ends. In the
        // example above the search covers row 7 to the end of the table.
        for (size_t later = row + 1; later < kInstructionTemplates.size(); ++later)
            EXPECT_FALSE(kInstructionTemplates[later].ops.contains(op));
    }
}

// Checks the two helpers that build pieces of the generated text. The strings also occur inside
// rows of the big table, so a failure here points to the helper as the cause of many failing rows
// there.
TEST(TemplateHelpers, SignExtendAndFpuSource) {
    // The order of the casts does the work. Narrowing to int32_t fixes the sign, widening to
    // int64_t copies it into the upper half, and the last cast gives the register type: 0x80000000
    // becomes 0xFFFFFFFF80000000, while 0x7FFFFFFF keeps a zero upper half.
    EXPECT_EQ(sign_extend_expr("r"), "static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(r)))");
    // A single is widened to double, because the rounding and conversion calls in the rows, such
    // as fpu_to_w, receive the value in that form. Every single has an exact double, so the
    // widening does not round.
    EXPECT_EQ(fpu_source_expr(2, kFmtSingle), "static_cast<double>(ctx.fpr_f32(2))");
    // Already a double, so there is no cast. Register 31 is the highest number a five-bit register
    // field can hold.
    EXPECT_EQ(fpu_source_expr(31, kFmtDouble), "ctx.fpr_f64(31)");
    // Any format other than single takes the double form, also the word format. The last row of
    // the big table shows the same choice for a whole instruction, where add.w gets the text of
    // add.d.
    EXPECT_EQ(fpu_source_expr(4, kFmtWord), "ctx.fpr_f64(4)");
}

}  // namespace
}  // namespace korvix
