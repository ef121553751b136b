/* The controller pak in controller 1, through the joybus pak commands as libultra's pak code sends
 * them: the address field carries the block address in its top eleven bits and their CRC-5 in the
 * low five; every 32-byte block comes back with its CRC-8 (computed here too, as libultra does, and
 * packed as (received << 8) | computed).
 *   1       boot count kept at 0x0400 (0 on a blank pak)
 *   2       status: receive count byte, then 05 00 and the pak byte
 *   3       the CRC of the header block read
 *   4, 5    0x0500 at boot: what the run before wrote there
 *   6       the CRC answered for the write of 0x0500
 *   7..10   0x0500 read back (16 of its 32 bytes)            11  and its CRC
 *   12      byte 31 at 0x8000 after 0xFE was written there (libultra's rumble probe)  13  its CRC
 *   14      0x0500 read with a wrong address CRC: its first word   15  its CRC
 *   16      the CRC answered for the write of the header
 *   17      waits that ran out
 * A new pak comes formatted (libultra's pak file system):
 *   18      the first word of the page index (its sum, then reserved pages)   19  two free pages
 *   20      the id block's device id, banks and version  21  its two checksums added (0xFFF2) */
#include "hw_save.h"

volatile u32 result[RESULT_WORDS];

static u8 address_crc(u32 address) {
    u32 crc = 0, bit, i;
    const u32 block = address >> 5;
    for (bit = 0x400; bit; bit >>= 1) {
        crc <<= 1;
        if (block & bit) crc |= 1;
        if (crc & 0x20) crc ^= 0x15;
    }
    for (i = 0; i < 5; ++i) {
        crc <<= 1;
        if (crc & 0x20) crc ^= 0x15;
    }
    return (u8)(crc & 0x1F);
}

static u8 data_crc(const volatile u8* data) {
    u32 crc = 0, i, bit;
    for (i = 0; i <= 32; ++i) {
        for (bit = 0x80; bit; bit >>= 1) {
            const u32 top = crc & 0x80;
            crc = (crc << 1) & 0xFF;
            if (i < 32 && (data[i] & bit)) crc |= 1;
            if (top) crc ^= 0x85;
        }
    }
    return (u8)crc;
}

/* A read (0x02) or write (0x03) of the block at `address`; `bad` spoils the address CRC. */
static const volatile u8* pak(u32 write, u32 address, const u8* data, u32 bad) {
    u8 block[48];
    u32 i, at = 0;
    const u32 field = (address & 0xFFE0) | ((address_crc(address) ^ bad) & 0x1F);
    block[at++] = write ? 35 : 3;
    block[at++] = write ? 1 : 33;
    block[at++] = write ? 0x03 : 0x02;
    block[at++] = (u8)(field >> 8);
    block[at++] = (u8)field;
    if (write)
        for (i = 0; i < 32; ++i) block[at++] = data[i];
    for (i = 0; i < (write ? 1u : 33u); ++i) block[at++] = 0xFF;
    block[at++] = 0xFE;
    return si_run(block, at);
}

static u32 read_crc(const volatile u8* b) { return ((u32)b[5 + 32] << 8) | data_crc(b + 5); }
static u32 write_crc(const volatile u8* b, const u8* data) { return ((u32)b[5 + 32] << 8) | data_crc(data); }

void program_main(void) {
    u8 data[32];
    const volatile u8* b;
    u32 i, n;
    {
        const u8 status[] = {0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFE};
        b = si_run(status, sizeof status);
        result[2] = ((u32)b[1] << 24) | ((u32)b[3] << 16) | ((u32)b[4] << 8) | b[5];
    }
    b = pak(0, 0x0400, 0, 0);
    n = be32(b + 5) == kMagic ? be32(b + 9) : 0;
    result[1] = n++;
    result[3] = read_crc(b);
    b = pak(0, 0x0500, 0, 0);
    result[4] = be32(b + 5);
    result[5] = be32(b + 9);

    for (i = 0; i < 32; ++i) data[i] = (u8)(n * 32 + i * 5);
    result[6] = write_crc(pak(1, 0x0500, data, 0), data);
    b = pak(0, 0x0500, 0, 0);
    for (i = 0; i < 4; ++i) result[7 + i] = be32(b + 5 + 4 * i);
    result[11] = read_crc(b);

    for (i = 0; i < 32; ++i) data[i] = 0xFE;
    pak(1, 0x8000, data, 0);
    b = pak(0, 0x8000, 0, 0);
    result[12] = b[5 + 31];
    result[13] = read_crc(b);

    b = pak(0, 0x0500, 0, 0x01);
    result[14] = be32(b + 5);
    result[15] = read_crc(b);

    for (i = 0; i < 32; ++i) data[i] = 0;
    put_be32(data, kMagic);
    put_be32(data + 4, n);
    result[16] = write_crc(pak(1, 0x0400, data, 0), data);
    b = pak(0, 0x0100, 0, 0);
    result[18] = be32(b + 5);
    result[19] = be32(b + 5 + 12);
    b = pak(0, 0x0020, 0, 0);
    result[20] = be32(b + 5 + 24);
    result[21] = (((u32)b[5 + 28] << 8 | b[5 + 29]) + ((u32)b[5 + 30] << 8 | b[5 + 31])) & 0xFFFF;
    result[17] = save_timeouts;
    result[RESULT_POLL_GAP] = poll_worst_gap;
    result[0] = kDone;
}
