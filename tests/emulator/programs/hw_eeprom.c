/* The cartridge EEPROM (4 Kbit) on joybus channel 4, as libultra's EEPROM code drives it: one
 * command a block, channels 0-3 skipped. Answers are packed as (receive count byte << 24) | the
 * answer bytes.
 *   1       boot count kept in block 0 (0 on a blank EEPROM)
 *   2       status: the type word and the status byte      3  reset, the same
 *   4, 5    block 9 at boot: what the run before wrote there
 *   6       the answer to the write of block 9
 *   7, 8    block 9 read back                                9  the read's receive count byte
 *   10, 11  block 63, the last, written and read back
 *   12      status sent to channel 5: nothing there
 *   13      an unknown command (0x10) on channel 4
 *   14      the answer to the write of the header
 *   15      waits that ran out */
#include "hw_save.h"

volatile u32 result[RESULT_WORDS];

static const volatile u8* command(u8 tx, u8 rx, const u8* bytes, u32 n) {
    u8 block[32];
    u32 i, at = 0;
    for (i = 0; i < 4; ++i) block[at++] = 0x00; /* channels 0-3 skipped */
    block[at++] = tx;
    block[at++] = rx;
    for (i = 0; i < n; ++i) block[at++] = bytes[i];
    for (i = 0; i < rx; ++i) block[at++] = 0xFF;
    block[at++] = 0xFE;
    return si_run(block, at);
}

/* Answer bytes, starting at the answer, packed after the receive count byte (at most three). */
static u32 packed(const volatile u8* b, u32 tx, u32 count) {
    u32 v = b[5], i;
    for (i = 0; i < 3; ++i) v = (v << 8) | (i < count ? b[6 + tx + i] : 0);
    return v;
}

static void read_block(u8 block, u32* out) {
    const u8 c[] = {0x04, block};
    const volatile u8* b = command(2, 8, c, 2);
    out[0] = be32(b + 8);
    out[1] = be32(b + 12);
    out[2] = b[5];
}

static u32 write_block(u8 block, u32 w0, u32 w1) {
    u8 c[10];
    c[0] = 0x05;
    c[1] = block;
    put_be32(c + 2, w0);
    put_be32(c + 6, w1);
    return packed(command(10, 1, c, 10), 10, 1);
}

void program_main(void) {
    u32 w[3], n;
    const u8 status[] = {0x00}, reset[] = {0xFF}, unknown[] = {0x10};
    result[2] = packed(command(1, 3, status, 1), 1, 3);
    result[3] = packed(command(1, 3, reset, 1), 1, 3);
    read_block(0, w);
    n = w[0] == kMagic ? w[1] : 0;
    result[1] = n;
    read_block(9, w);
    result[4] = w[0];
    result[5] = w[1];
    ++n;
    result[6] = write_block(9, 0xC0DE0000u | n, 0x12345678u ^ n);
    read_block(9, w);
    result[7] = w[0];
    result[8] = w[1];
    result[9] = w[2];
    write_block(63, 0x0F1E2D3Cu, 0x4B5A6978u + n);
    read_block(63, w);
    result[10] = w[0];
    result[11] = w[1];
    {
        /* channel 4 then channel 5 */
        const u8 two[] = {0, 0, 0, 0, 0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFE};
        const volatile u8* b = si_run(two, sizeof two);
        result[12] = ((u32)b[11] << 24) | ((u32)b[13] << 16) | ((u32)b[14] << 8) | b[15];
    }
    result[13] = packed(command(1, 3, unknown, 1), 1, 3);
    result[14] = write_block(0, kMagic, n);
    result[15] = save_timeouts;
    result[RESULT_POLL_GAP] = poll_worst_gap;
    result[0] = kDone;
}
