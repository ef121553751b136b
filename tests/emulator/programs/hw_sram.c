/* The cartridge SRAM (32 KiB) on PI domain 2: PI DMA both ways, and CPU word reads and writes.
 *   1       boot count kept at 0x08000000 (0 on blank SRAM)
 *   2, 3    0x08000100 at boot: what the run before wrote there
 *   4..11   32 bytes DMA'd to 0x08000100 and read back
 *   12      a CPU word read of 0x08000104
 *   13, 14  a CPU word written to 0x08000200, read back by DMA with the word after it
 *   15, 16  6 bytes DMA'd to 0x08000300 (over 8 blank or old ones), 8 read back
 *   17..20  the last 16 bytes of the chip written and read back
 *   21      waits that ran out */
#include "hw_save.h"

volatile u32 result[RESULT_WORDS];

static u32 word(u32 i) { return be32(uncached(pi_buffer) + 4 * i); }

void program_main(void) {
    volatile u8* b = uncached(pi_buffer);
    u32 i, n;
    pi_to_rdram(DOMAIN2, 8);
    n = word(0) == kMagic ? word(1) : 0;
    result[1] = n++;
    pi_to_rdram(DOMAIN2 + 0x100, 8);
    result[2] = word(0);
    result[3] = word(1);

    for (i = 0; i < 32; ++i) b[i] = (u8)(n * 16 + i * 7);
    pi_from_rdram(DOMAIN2 + 0x100, 32);
    for (i = 0; i < 32; ++i) b[i] = 0;
    pi_to_rdram(DOMAIN2 + 0x100, 32);
    for (i = 0; i < 8; ++i) result[4 + i] = word(i);
    result[12] = reg_read(DOMAIN2 + 0x104);

    reg_write(DOMAIN2 + 0x200, 0xCAFE0000u | n);
    pi_to_rdram(DOMAIN2 + 0x200, 8);
    result[13] = word(0);
    result[14] = word(1);

    for (i = 0; i < 8; ++i) b[i] = (u8)(0xA0 + i + n);
    pi_from_rdram(DOMAIN2 + 0x300, 6);
    for (i = 0; i < 8; ++i) b[i] = 0;
    pi_to_rdram(DOMAIN2 + 0x300, 8);
    result[15] = word(0);
    result[16] = word(1);

    for (i = 0; i < 16; ++i) b[i] = (u8)(0x30 + i + n);
    pi_from_rdram(DOMAIN2 + 0x7FF0, 16);
    for (i = 0; i < 16; ++i) b[i] = 0;
    pi_to_rdram(DOMAIN2 + 0x7FF0, 16);
    for (i = 0; i < 4; ++i) result[17 + i] = word(i);

    put_be32(b, kMagic);
    put_be32(b + 4, n);
    pi_from_rdram(DOMAIN2, 8);
    result[21] = save_timeouts;
    result[RESULT_POLL_GAP] = poll_worst_gap;
    result[0] = kDone;
}
