/* The cartridge FlashRAM (128 KiB) on PI domain 2, driven as libultra's flash code does: commands
 * written to the command register at domain 2 + 0x10000, the status read at domain 2, pages
 * programmed through the page buffer, contents read by DMA in read-array mode (page n at domain 2
 * + n * 64: the address counts 16-bit units).
 *   1       boot count kept in page 0 (0 on a blank chip)
 *   2, 3    page 1 at boot: what the run before programmed there
 *   4       status at boot                                  5, 6  the silicon id
 *   7       status after erasing sector 0                   8, 9  page 0 then
 *   10      status after it is cleared
 *   11      status after programming page 1                 12    and page 0
 *   13..16  page 1 read back                                17, 18 page 0 read back
 *   19, 20  bytes 8-15 of page 1, from domain 2 + 64 + 4
 *   21      page 200 (another sector), blank or the run before's
 *   22      waits that ran out */
#include "hw_save.h"

volatile u32 result[RESULT_WORDS];

#define FLASH_COMMAND (DOMAIN2 + 0x10000u)

static u32 word(u32 i) { return be32(uncached(pi_buffer) + 4 * i); }
static void flash_command(u32 c) { reg_write(FLASH_COMMAND, c); }
static u32 flash_status(void) {
    flash_command(0xD2000000u);
    return reg_read(DOMAIN2);
}
static void read_array(u32 page, u32 byte, u32 bytes) {
    flash_command(0xF0000000u);
    pi_to_rdram(DOMAIN2 + page * 64 + byte / 2, bytes);
}
static u32 program(u32 page) {
    flash_command(0xB4000000u);
    pi_from_rdram(DOMAIN2, 128);
    flash_command(0xA5000000u | page);
    return flash_status();
}

void program_main(void) {
    volatile u8* b = uncached(pi_buffer);
    u32 i, n;
    read_array(0, 0, 8);
    n = word(0) == kMagic ? word(1) : 0;
    result[1] = n++;
    read_array(1, 0, 8);
    result[2] = word(0);
    result[3] = word(1);
    result[4] = flash_status();
    flash_command(0xE1000000u);
    pi_to_rdram(DOMAIN2, 8);
    result[5] = word(0);
    result[6] = word(1);

    flash_command(0x4B000000u);
    flash_command(0x78000000u);
    result[7] = flash_status();
    read_array(0, 0, 8);
    result[8] = word(0);
    result[9] = word(1);
    flash_status();
    reg_write(DOMAIN2, 0);
    result[10] = reg_read(DOMAIN2);

    for (i = 0; i < 128; ++i) b[i] = (u8)(n * 8 + i * 3);
    result[11] = program(1);
    for (i = 0; i < 128; ++i) b[i] = 0;
    put_be32(b, kMagic);
    put_be32(b + 4, n);
    result[12] = program(0);

    read_array(1, 0, 16);
    for (i = 0; i < 4; ++i) result[13 + i] = word(i);
    read_array(0, 0, 8);
    result[17] = word(0);
    result[18] = word(1);
    read_array(1, 8, 8);
    result[19] = word(0);
    result[20] = word(1);
    read_array(200, 0, 4);
    result[21] = word(0);
    result[22] = save_timeouts;
    result[RESULT_POLL_GAP] = poll_worst_gap;
    result[0] = kDone;
}
