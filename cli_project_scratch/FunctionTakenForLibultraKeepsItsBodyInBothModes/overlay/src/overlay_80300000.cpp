/*
 * Guest MIPS code expressed as C++ that starts a 64-byte transfer from cartridge to RDRAM. The
 * first routine loads the addresses and the length into registers and calls the second by guest
 * address; the second writes them to the N64 peripheral interface (PI) registers. Values pass
 * between them through ctx, and the registration function enters both in a table keyed by guest
 * address.
 */
#include "recomp_runtime.hpp"

namespace korvix {

void func_80300000(n64_rt::CpuContext& ctx) {
    ctx.r[0] = 0;
// 80300000
    ctx.r[29] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[29]) + static_cast<int32_t>(-24))));
// 80300004
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 20, static_cast<uint32_t>(ctx.r[31]));
// 80300008
    ctx.r[6] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[0]) + static_cast<int32_t>(64))));
// 8030000C
    ctx.r[5] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(0x10000000u)));
// 80300010
    ctx.r[5] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[5]) + static_cast<int32_t>(8192))));
// 80300014
    ctx.r[31] = 0xffffffff8030001cull;
    // Delay slot: MIPS runs it before the jump lands, so the callee sees r4 = 0x00100000, r5 =
    // 0x10002000 and r6 = 64.
    ctx.r[4] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(0x00100000u)));
    n64_rt::call_vaddr(ctx, 0x80300030u); if (n64_rt::global_runtime().abort_current_thread_) return;
// 8030001C
    ctx.r[31] = static_cast<uint64_t>(static_cast<int64_t>(n64_rt::mem_read<int32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 20)));
// 80300020
    ctx.r[29] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[29]) + static_cast<int32_t>(24))));
    return;
}

// The PI length register takes the byte count minus one, so 64 is stored as 63. That write comes
// last because it starts the transfer, using the two addresses already set.
void func_80300030(n64_rt::CpuContext& ctx) {
    ctx.r[0] = 0;
// 80300030
    ctx.r[2] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(0xa4600000u)));
// 80300034
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[2]) + 0, static_cast<uint32_t>(ctx.r[4]));
// 80300038
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[2]) + 4, static_cast<uint32_t>(ctx.r[5]));
// 8030003C
    ctx.r[6] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[6]) + static_cast<int32_t>(-1))));
// 80300040
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[2]) + 12, static_cast<uint32_t>(ctx.r[6]));
// 80300044
    // nop
    return;
}

// Indexing with operator[] replaces a function already stored under the same address.
void register_overlay_80300000(std::unordered_map<uint32_t, n64_rt::RecompFunc>& table) {
    table[0x80300000u] = &func_80300000;
    table[0x80300030u] = &func_80300030;
}

} // namespace korvix
