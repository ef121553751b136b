/* Joybus blocks and PI DMA for the save memory test programs (see hw_save.h). */
#include "hw_save.h"

/* Sends joybus blocks through PIF RAM and moves data between the cartridge and pi_buffer by polled
   DMA. A wait that runs out is added to save_timeouts and the transfer goes on, so the count must
   be read afterwards. */
u32 save_timeouts;
u8 pi_buffer[256] __attribute__((aligned(16)));
static u8 pif_block[64] __attribute__((aligned(16)));

static void note(u32 polls) { save_timeouts += polls == kTimedOut; }

u32 be32(const volatile u8* p) { return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | p[3]; }

void put_be32(volatile u8* p, u32 v) {
    p[0] = (u8)(v >> 24);
    p[1] = (u8)(v >> 16);
    p[2] = (u8)(v >> 8);
    p[3] = (u8)v;
}

/* The result points into the shared pif_block, so the next call overwrites it. */
const volatile u8* si_run(const u8* block, u32 size) {
    volatile u8* b = uncached(pif_block);
    u32 i;
    for (i = 0; i < 64; ++i) b[i] = i < size ? block[i] : 0;
    b[63] = 0x01;
    note(wait_clear(SI_STATUS, 3, kTicksPerField));
    reg_write(SI_DRAM_ADDR, phys_of(pif_block));
    reg_write(SI_PIF_WR64B, 0x1FC007C0u);
    note(wait_clear(SI_STATUS, 3, kTicksPerField));
    reg_write(SI_STATUS, 0);
    /* Bytes the read DMA does not fill then show as 0xEE, not as the command just sent. */
    for (i = 0; i < 64; ++i) b[i] = 0xEE;
    reg_write(SI_DRAM_ADDR, phys_of(pif_block));
    reg_write(SI_PIF_RD64B, 0x1FC007C0u);
    note(wait_clear(SI_STATUS, 3, kTicksPerField));
    reg_write(SI_STATUS, 0);
    return b;
}

static void pi_dma(u32 cart, u32 bytes, u32 length_register) {
    note(wait_clear(PI_STATUS, 3, kTicksPerField));
    reg_write(PI_DRAM_ADDR, phys_of(pi_buffer));
    reg_write(PI_CART_ADDR, cart);
    /* The length registers take the count less one: 255 moves 256 bytes. */
    reg_write(length_register, bytes - 1);
    note(wait_clear(PI_STATUS, 3, kTicksPerField));
    reg_write(PI_STATUS, 2);
}

void pi_to_rdram(u32 cart, u32 bytes) { pi_dma(cart, bytes, PI_WR_LEN); }
void pi_from_rdram(u32 cart, u32 bytes) { pi_dma(cart, bytes, PI_RD_LEN); }
