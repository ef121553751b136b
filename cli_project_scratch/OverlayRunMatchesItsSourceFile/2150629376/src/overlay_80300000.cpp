/*
 * Guest MIPS code at 0x80300000 expressed as C++ functions that pass values through the registers
 * and memory in ctx. The main routine has a helper fill a 16-word table at 0x80300120, then loops:
 * it calls the function whose address is stored at 0x80300110, adds the result of a second call
 * and stores the sum at 0x80300160. Calls go by guest address through call_vaddr, and the
 * registration function supplies the matching pairs of address and function.
 */
#include "recomp_runtime.hpp"

namespace korvix {

// Opens a 40-byte stack frame, saves the return address and r16 to r19, has the table built and
// enters a loop whose branch compares r0 with itself, so it is taken on every pass. The abort
// checks are the way out of that loop, and leaving through them skips any restore of registers or
// stack pointer.
void func_80300000(n64_rt::CpuContext& ctx) {
    // MIPS register zero reads as 0 by definition. Later lines use it as an operand to load
    // constants and copy registers, so it has to be cleared before they run.
    ctx.r[0] = 0;
// 80300000
    ctx.r[29] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[29]) + static_cast<int32_t>(-40))));
// 80300004
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 36, static_cast<uint32_t>(ctx.r[31]));
// 80300008
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 32, static_cast<uint32_t>(ctx.r[19]));
// 8030000C
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 28, static_cast<uint32_t>(ctx.r[18]));
// 80300010
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 24, static_cast<uint32_t>(ctx.r[17]));
// 80300014
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 20, static_cast<uint32_t>(ctx.r[16]));
// 80300018
    ctx.r[31] = 0xffffffff80300020ull;
    // Delay slot of the call at 80300018: the hardware runs this instruction before the jump takes
    // effect, so r4 = 7 reaches the table builder as its argument.
    ctx.r[4] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[0]) + static_cast<int32_t>(7))));
    n64_rt::call_vaddr(ctx, 0x80300074u); if (n64_rt::global_runtime().abort_current_thread_) return;
// 80300020
    ctx.r[19] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(0x80300000u)));
// 80300024
    ctx.r[17] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(0x80300000u)));
// 80300028
    ctx.r[18] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[17]) + static_cast<int32_t>(352))));
// The branch back lands here, past the setup, so r17, r18 and r19 have to survive both calls, and
// r16 the second one. The MIPS calling convention demands that of a callee. The sum is formed in
// 32 bits and wraps on overflow.
L_8030002C:;
    // 0x80300000 + 272 is 0x80300110. The pointer is read again on each pass, so a change to that
    // word redirects the next call.
    ctx.r[2] = static_cast<uint64_t>(static_cast<int64_t>(n64_rt::mem_read<int32_t>(ctx, static_cast<uint32_t>(ctx.r[19]) + 272)));
// 80300030
    { uint32_t target = static_cast<uint32_t>(ctx.r[2]);
    // The target is copied before the link register and the delay slot are handled, so a
    // delay-slot write to r2 could not alter the jump; here the slot is empty. The link value is
    // the address of the jump plus 8.
    ctx.r[31] = 0xffffffff80300038ull;
    // nop
    n64_rt::call_vaddr(ctx, target); }
// 80300038
    ctx.r[16] = ctx.r[2] | ctx.r[0];
// 8030003C
    ctx.r[31] = 0xffffffff80300044ull;
    // Passes 0x80300160, the word in which the previous pass stored its sum.
    ctx.r[4] = ctx.r[18] | ctx.r[0];
    n64_rt::call_vaddr(ctx, 0x80300100u); if (n64_rt::global_runtime().abort_current_thread_) return;
// 80300044
    ctx.r[16] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[16]) + static_cast<uint32_t>(ctx.r[2]))));
// 80300048
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[17]) + 352, static_cast<uint32_t>(ctx.r[16]));
// 8030004C
    { bool take = (ctx.r[0] == ctx.r[0]);
    // nop
    if (take) { if (n64_rt::global_runtime().abort_current_thread_) return; goto L_8030002C; } }
// 80300054
    // nop
// 80300058
    // nop
// 8030005C
    // nop
// 80300060
    ctx.r[2] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[4]) << 5)));
// 80300064
    ctx.r[2] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[2]) + static_cast<uint32_t>(ctx.r[4]))));
// 80300068
    ctx.r[5] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[5]) >> 3)));
// 8030006C
    ctx.r[2] = ctx.r[2] ^ ctx.r[5];
    return;
}

// Entry to the same routine one instruction later. The stack pointer is not lowered here, so the
// five saves land at offsets 20 to 36 from the r29 the caller passes in. The loop is repeated in
// full because a C++ goto cannot jump into another function.
void func_80300004(n64_rt::CpuContext& ctx) {
    ctx.r[0] = 0;
// 80300004
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 36, static_cast<uint32_t>(ctx.r[31]));
// 80300008
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 32, static_cast<uint32_t>(ctx.r[19]));
// 8030000C
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 28, static_cast<uint32_t>(ctx.r[18]));
// 80300010
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 24, static_cast<uint32_t>(ctx.r[17]));
// 80300014
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 20, static_cast<uint32_t>(ctx.r[16]));
// 80300018
    ctx.r[31] = 0xffffffff80300020ull;
    ctx.r[4] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[0]) + static_cast<int32_t>(7))));
    n64_rt::call_vaddr(ctx, 0x80300074u); if (n64_rt::global_runtime().abort_current_thread_) return;
// 80300020
    ctx.r[19] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(0x80300000u)));
// 80300024
    ctx.r[17] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(0x80300000u)));
// 80300028
    ctx.r[18] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[17]) + static_cast<int32_t>(352))));
L_8030002C:;
    // Reading as int32_t and widening to int64_t sign-extends the word: 0x80300060 is held as
    // 0xffffffff80300060, the same form as the constants put in r31.
    ctx.r[2] = static_cast<uint64_t>(static_cast<int64_t>(n64_rt::mem_read<int32_t>(ctx, static_cast<uint32_t>(ctx.r[19]) + 272)));
// 80300030
    { uint32_t target = static_cast<uint32_t>(ctx.r[2]);
    ctx.r[31] = 0xffffffff80300038ull;
    // nop
    n64_rt::call_vaddr(ctx, target); }
// 80300038
    ctx.r[16] = ctx.r[2] | ctx.r[0];
// 8030003C
    ctx.r[31] = 0xffffffff80300044ull;
    // ORing with r0 is a register move and copies all 64 bits, whereas the additions keep 32 bits
    // and sign-extend the result.
    ctx.r[4] = ctx.r[18] | ctx.r[0];
    n64_rt::call_vaddr(ctx, 0x80300100u); if (n64_rt::global_runtime().abort_current_thread_) return;
// 80300044
    ctx.r[16] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[16]) + static_cast<uint32_t>(ctx.r[2]))));
// 80300048
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[17]) + 352, static_cast<uint32_t>(ctx.r[16]));
// 8030004C
    { bool take = (ctx.r[0] == ctx.r[0]);
    // nop
    if (take) { if (n64_rt::global_runtime().abort_current_thread_) return; goto L_8030002C; } }
// 80300054
    // nop
// 80300058
    // nop
// 8030005C
    // nop
// 80300060
    ctx.r[2] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[4]) << 5)));
// 80300064
    ctx.r[2] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[2]) + static_cast<uint32_t>(ctx.r[4]))));
// 80300068
    ctx.r[5] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[5]) >> 3)));
// 8030006C
    ctx.r[2] = ctx.r[2] ^ ctx.r[5];
    return;
}

// Computes r2 = (r4 * 33) ^ (r5 >> 3), with the multiplication done as a shift by 5 plus an add,
// modulo 2^32. For r4 = 7 the first part is 224 + 7 = 231; r5 from 0 to 7 leaves 231, and r5 from
// 8 to 15 gives 231 ^ 1 = 230. r5 itself is overwritten by the shift.
void func_80300060(n64_rt::CpuContext& ctx) {
    ctx.r[0] = 0;
// 80300060
    ctx.r[2] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[4]) << 5)));
// 80300064
    ctx.r[2] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[2]) + static_cast<uint32_t>(ctx.r[4]))));
// 80300068
    ctx.r[5] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[5]) >> 3)));
// 8030006C
    ctx.r[2] = ctx.r[2] ^ ctx.r[5];
    return;
}

// Fills the words from 0x80300120 to 0x8030015C, each with what func_80300060 returns for the
// incoming r4 and the index of the word. The working values live in r16 to r19, so those registers
// are saved on the stack first and restored before the normal return.
void func_80300074(n64_rt::CpuContext& ctx) {
    ctx.r[0] = 0;
// 80300074
    ctx.r[29] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[29]) + static_cast<int32_t>(-40))));
// 80300078
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 36, static_cast<uint32_t>(ctx.r[31]));
// 8030007C
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 32, static_cast<uint32_t>(ctx.r[19]));
// 80300080
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 28, static_cast<uint32_t>(ctx.r[18]));
// 80300084
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 24, static_cast<uint32_t>(ctx.r[17]));
// 80300088
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 20, static_cast<uint32_t>(ctx.r[16]));
// 8030008C
    ctx.r[18] = ctx.r[4] | ctx.r[0];
// 80300090
    ctx.r[17] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(0x80300000u)));
// 80300094
    ctx.r[17] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[17]) + static_cast<int32_t>(288))));
// 80300098
    ctx.r[16] = ctx.r[0] | ctx.r[0];
// 8030009C
    ctx.r[19] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[0]) + static_cast<int32_t>(16))));
// The body runs before the test, with r16 counting from 0 to 15 and r19 holding the limit 16. For
// r4 = 7, index 0 stores 231 at 0x80300120 and index 8 stores 230 at 0x80300140.
L_803000A0:;
    ctx.r[5] = ctx.r[16] | ctx.r[0];
// 803000A4
    ctx.r[31] = 0xffffffff803000acull;
    // Both arguments are loaded again on each pass, since func_80300060 shifts r5 in place.
    ctx.r[4] = ctx.r[18] | ctx.r[0];
    n64_rt::call_vaddr(ctx, 0x80300060u); if (n64_rt::global_runtime().abort_current_thread_) return;
// 803000AC
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[17]) + 0, static_cast<uint32_t>(ctx.r[2]));
// 803000B0
    ctx.r[16] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[16]) + static_cast<int32_t>(1))));
// 803000B4
    { bool take = (ctx.r[16] != ctx.r[19]);
    // The branch decision is made before this delay-slot step, which runs whether or not the loop
    // repeats. After the last pass r17 is therefore 0x80300160, just past the table.
    ctx.r[17] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[17]) + static_cast<int32_t>(4))));
    if (take) { if (n64_rt::global_runtime().abort_current_thread_) return; goto L_803000A0; } }
// 803000BC
    ctx.r[31] = static_cast<uint64_t>(static_cast<int64_t>(n64_rt::mem_read<int32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 36)));
// 803000C0
    ctx.r[19] = static_cast<uint64_t>(static_cast<int64_t>(n64_rt::mem_read<int32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 32)));
// 803000C4
    ctx.r[18] = static_cast<uint64_t>(static_cast<int64_t>(n64_rt::mem_read<int32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 28)));
// 803000C8
    ctx.r[17] = static_cast<uint64_t>(static_cast<int64_t>(n64_rt::mem_read<int32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 24)));
// 803000CC
    ctx.r[16] = static_cast<uint64_t>(static_cast<int64_t>(n64_rt::mem_read<int32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 20)));
// 803000D0
    ctx.r[29] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[29]) + static_cast<int32_t>(40))));
    return;
}

void func_80300100(n64_rt::CpuContext& ctx) {
    ctx.r[0] = 0;
// 80300100
    // [UNHANDLED @ 0x80300100] op_0 (raw=0x4a000000)
}

// Includes 0x80300004, which lies inside the first routine, so a call to that address finds its
// own function. An existing entry under one of these addresses is overwritten.
void register_overlay_80300000(std::unordered_map<uint32_t, n64_rt::RecompFunc>& table) {
    table[0x80300000u] = &func_80300000;
    table[0x80300004u] = &func_80300004;
    table[0x80300060u] = &func_80300060;
    table[0x80300074u] = &func_80300074;
    table[0x80300100u] = &func_80300100;
}

} // namespace korvix
