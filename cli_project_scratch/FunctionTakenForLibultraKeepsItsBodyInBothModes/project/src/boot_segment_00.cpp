/*
 * Boot-segment guest code that starts a 64-byte cartridge transfer through a library routine. The
 * caller sets up the arguments and calls 0x80000430; the function for that address passes control
 * to a hook by name instead of touching the hardware itself. The translated register writes are
 * kept as a separate body, registered under the same address.
 */
#include "korvix_ctx.hpp"

void func_80000400(n64_rt::CpuContext& ctx) {
    ctx.r[0] = 0;
// 80000400
    ctx.r[29] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[29]) + static_cast<int32_t>(-24))));
// 80000404
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 20, static_cast<uint32_t>(ctx.r[31]));
// 80000408
    ctx.r[6] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[0]) + static_cast<int32_t>(64))));
// 8000040C
    ctx.r[5] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(0x10000000u)));
// 80000410
    ctx.r[5] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[5]) + static_cast<int32_t>(8192))));
// 80000414
    ctx.r[31] = 0xffffffff8000041cull;
    // Belongs to the delay slot, so it must run before the call; r5 is already 0x10002000 and r6
    // is 64.
    ctx.r[4] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(0x00100000u)));
    n64_rt::call_vaddr(ctx, 0x80000430u); if (n64_rt::global_runtime().abort_current_thread_) return;
// 8000041C
    ctx.r[31] = static_cast<uint64_t>(static_cast<int64_t>(n64_rt::mem_read<int32_t>(ctx, static_cast<uint32_t>(ctx.r[29]) + 20)));
// 80000420
    ctx.r[29] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[29]) + static_cast<int32_t>(24))));
    return;
}

// Passes the symbol name and the guest address, the same address the body below is registered
// under.
void osPiRawStartDma_80000430(n64_rt::CpuContext& ctx) {
    n64_rt::invoke_libultra_hook(ctx, "osPiRawStartDma", 0x80000430u);
}

// Writes the RDRAM address, the cartridge address and then the length minus one (64 becomes 63);
// the length write starts the transfer, so it has to stay last.
void osPiRawStartDma_80000430_body(n64_rt::CpuContext& ctx) {
    ctx.r[0] = 0;
// 80000430
    ctx.r[2] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(0xa4600000u)));
// 80000434
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[2]) + 0, static_cast<uint32_t>(ctx.r[4]));
// 80000438
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[2]) + 4, static_cast<uint32_t>(ctx.r[5]));
// 8000043C
    ctx.r[6] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(ctx.r[6]) + static_cast<int32_t>(-1))));
// 80000440
    n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[2]) + 12, static_cast<uint32_t>(ctx.r[6]));
// 80000444
    // nop
    return;
}
// The constructor of this static object does the registration during static initialization,
// without an explicit call.
static const n64_rt::LibultraBody osPiRawStartDma_80000430_body_registration(0x80000430u, &osPiRawStartDma_80000430_body);

