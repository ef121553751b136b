/*
 * Boot-segment guest code expressed as C++, with registers and memory in ctx carrying values
 * between functions. The entry routine has a helper fill a 16-word table at 0x80000520, the helper
 * calling a small mixing function for each word. It then loops, calling through the pointer stored
 * at 0x80000510, adding the result of a call to 0x80000500 and storing the sum at 0x80000560.
 */
#include "korvix_ctx.hpp"

// Saves the return address and r16 to r19 in a 40-byte frame, since the calls and the loop
// overwrite them. The loop's closing branch is taken on every pass, so control leaves through an
// abort check, with the frame still open.
void func_80000400(n64_rt::CpuContext& ctx) {
    ctx.r[0] = 0;
// 80000400
    ctx.r[29] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[29]) + static_cast<int32_t>(-40))));
// 80000404
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 36, static_cast<uint32_t>(ctx.r[31]));
// 80000408
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 32, static_cast<uint32_t>(ctx.r[19]));
// 8000040C
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 28, static_cast<uint32_t>(ctx.r[18]));
// 80000410
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 24, static_cast<uint32_t>(ctx.r[17]));
// 80000414
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 20, static_cast<uint32_t>(ctx.r[16]));
// 80000418
    ctx.r[31] = 0xffffffff80000420ull;
    // Sits in the delay slot of the call at 80000418 and so takes effect first: the table is built
    // with r4 = 7.
    ctx.r[4] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[0]) + static_cast<int32_t>(7))));
    n64_rt::call_vaddr(ctx, 0x80000474u); if (n64_rt::global_runtime().abort_current_thread_) return;
// 80000420
    ctx.r[19] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(0x80000000u)));
// 80000424
    ctx.r[17] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(0x80000000u)));
// 80000428
    ctx.r[18] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[17]) + static_cast<int32_t>(1376))));
// Branch target of the loop. The setup above is not repeated, so the loop relies on its callees to
// preserve r17 and r19 (both 0x80000000) and r18 (0x80000560).
L_8000042C:;
    // 0x80000000 + 1296 is 0x80000510; the pointer is fetched anew on each pass.
    ctx.r[2] = static_cast<uint64_t>(static_cast<int64_t>(n64_rt::mem_read<int32_t>(ctx, static_cast<uint32_t>(ctx.r[19]) + 1296)));
// 80000430
    { uint32_t target = static_cast<uint32_t>(ctx.r[2]);
    // Links to 80000438, the instruction after the empty delay slot. The jump uses the copy in
    // target, taken before this point.
    ctx.r[31] = 0xffffffff80000438ull;
    // nop
    n64_rt::call_vaddr(ctx, target); }
// 80000438
    ctx.r[16] = ctx.r[2] | ctx.r[0];
// 8000043C
    ctx.r[31] = 0xffffffff80000444ull;
    // The argument is the address of the stored sum. The result of the pointer call waits in r16
    // meanwhile, because r2 is about to receive the next result.
    ctx.r[4] = ctx.r[18] | ctx.r[0];
    n64_rt::call_vaddr(ctx, 0x80000500u); if (n64_rt::global_runtime().abort_current_thread_) return;
// 80000444
    ctx.r[16] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[16]) + static_cast<uint32_t>(ctx.r[2]))));
// 80000448
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[17]) + 1376, static_cast<uint32_t>(ctx.r[16]));
// 8000044C
    { bool take = (ctx.r[0] == ctx.r[0]);
    // nop
    if (take) { if (n64_rt::global_runtime().abort_current_thread_) return; goto L_8000042C; } }
// 80000454
    // nop
// 80000458
    // nop
// 8000045C
    // nop
// 80000460
    ctx.r[2] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[4]) << 5)));
// 80000464
    ctx.r[2] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[2]) + static_cast<uint32_t>(ctx.r[4]))));
// 80000468
    ctx.r[5] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[5]) >> 3)));
// 8000046C
    ctx.r[2] = ctx.r[2] ^ ctx.r[5];
    return;
}

// Returns (r4 * 33) ^ (r5 >> 3) in r2, with 32-bit wraparound in the shift and the add. For r4 = 7
// and r5 = 9 that is 231 ^ 1 = 230. The right shift is logical, so a large r5 is not treated as
// negative, and r5 is left changed.
void func_80000460(n64_rt::CpuContext& ctx) {
    ctx.r[0] = 0;
// 80000460
    ctx.r[2] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[4]) << 5)));
// 80000464
    ctx.r[2] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[2]) + static_cast<uint32_t>(ctx.r[4]))));
// 80000468
    ctx.r[5] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[5]) >> 3)));
// 8000046C
    ctx.r[2] = ctx.r[2] ^ ctx.r[5];
    return;
}

// Writes 16 words, 0x80000520 to 0x8000055C, by calling func_80000460 with the incoming r4 and the
// index. It keeps its seed, index, pointer and limit in r18, r16, r17 and r19, whose earlier
// values are reloaded from the frame at the end.
void func_80000474(n64_rt::CpuContext& ctx) {
    ctx.r[0] = 0;
// 80000474
    ctx.r[29] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[29]) + static_cast<int32_t>(-40))));
// 80000478
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 36, static_cast<uint32_t>(ctx.r[31]));
// 8000047C
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 32, static_cast<uint32_t>(ctx.r[19]));
// 80000480
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 28, static_cast<uint32_t>(ctx.r[18]));
// 80000484
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 24, static_cast<uint32_t>(ctx.r[17]));
// 80000488
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 20, static_cast<uint32_t>(ctx.r[16]));
// 8000048C
    ctx.r[18] = ctx.r[4] | ctx.r[0];
// 80000490
    ctx.r[17] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(0x80000000u)));
// 80000494
    ctx.r[17] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[17]) + static_cast<int32_t>(1312))));
// 80000498
    ctx.r[16] = ctx.r[0] | ctx.r[0];
// 8000049C
    ctx.r[19] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[0]) + static_cast<int32_t>(16))));
// Tested at the bottom, so the first word is written before any comparison. With r4 = 7, indexes 0
// to 7 store 231 and indexes 8 to 15 store 230.
L_800004A0:;
    ctx.r[5] = ctx.r[16] | ctx.r[0];
// 800004A4
    ctx.r[31] = 0xffffffff800004acull;
    // The seed comes from r18 each time, so the loop does not depend on r4 surviving the call.
    ctx.r[4] = ctx.r[18] | ctx.r[0];
    n64_rt::call_vaddr(ctx, 0x80000460u); if (n64_rt::global_runtime().abort_current_thread_) return;
// 800004AC
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[17]) + 0, static_cast<uint32_t>(ctx.r[2]));
// 800004B0
    ctx.r[16] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[16]) + static_cast<int32_t>(1))));
// 800004B4
    { bool take = (ctx.r[16] != ctx.r[19]);
    // Advances the pointer in the delay slot, after the comparison but before the jump, so it also
    // happens on the last pass and leaves r17 at 0x80000560.
    ctx.r[17] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[17]) + static_cast<int32_t>(4))));
    if (take) { if (n64_rt::global_runtime().abort_current_thread_) return; goto L_800004A0; } }
// 800004BC
    ctx.r[31] = static_cast<uint64_t>(static_cast<int64_t>(n64_rt::mem_read<int32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 36)));
// 800004C0
    ctx.r[19] = static_cast<uint64_t>(static_cast<int64_t>(n64_rt::mem_read<int32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 32)));
// 800004C4
    ctx.r[18] = static_cast<uint64_t>(static_cast<int64_t>(n64_rt::mem_read<int32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 28)));
// 800004C8
    ctx.r[17] = static_cast<uint64_t>(static_cast<int64_t>(n64_rt::mem_read<int32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 24)));
// 800004CC
    ctx.r[16] = static_cast<uint64_t>(static_cast<int64_t>(n64_rt::mem_read<int32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 20)));
// 800004D0
    ctx.r[29] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[29]) + static_cast<int32_t>(40))));
    return;
}

void func_80000500(n64_rt::CpuContext& ctx) {
    ctx.r[0] = 0;
// 80000500
    // [UNHANDLED @ 0x80000500] op_0 (raw=0x4a000000)
}

