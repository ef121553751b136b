/* PI DMA from the cartridge into RDRAM: the bytes that arrive (and that nothing past the length is
 * touched), the status bits while and after the transfer, and the PI interrupt.
 * Per case (5 cases, 3 words each from result[1]): checksum of the buffer with its guard bytes,
 * bytes that differ from the boot segment's copy in RDRAM, polls until idle.
 *  16  PI_STATUS right after the 2 KiB transfer was started     17  Count ticks until it was idle
 *  18  PI_STATUS when idle                  19  MI_INTR & PI then
 *  20  PI_STATUS after a write of 2         21  MI_INTR & PI then */
#include "hw.h"

volatile u32 result[RESULT_WORDS];
extern char _start[];
/* Keeps the ROM well past the longest transfer below, with bytes that are not all zero. */
const u32 kBulk[1024] = {0x01234567u, 0x89ABCDEFu, 0xFEDCBA98u, 0x76543210u};

static u8 buffer[4096 + 64] __attribute__((aligned(16)));

struct Case {
    u32 rom_offset; /* from the start of the boot segment */
    u32 dram_offset;
    u32 length;
};

static u32 checksum(const volatile u8* p, u32 n) {
    u32 sum = 0, i;
    for (i = 0; i < n; ++i) sum = ((sum << 5) | (sum >> 27)) ^ p[i];
    return sum;
}

void program_main(void) {
    static const struct Case kCases[] = {
        {0x10, 0, 8}, {0x40, 0, 64}, {0x80, 0, 2048}, {0x20, 8, 6}, {0x200, 16, 1024},
    };
    volatile u8* buf = uncached(buffer);
    const volatile u8* segment = uncached(_start);
    u32 c, i;
    reg_write(PI_STATUS, 2);
    for (c = 0; c < sizeof kCases / sizeof kCases[0]; ++c) {
        const struct Case k = kCases[c];
        u32 start, differ = 0;
        for (i = 0; i < sizeof buffer; ++i) buf[i] = 0xA5;
        reg_write(PI_DRAM_ADDR, phys_of(buffer) + k.dram_offset);
        reg_write(PI_CART_ADDR, 0x10001000u + k.rom_offset);
        start = poll_start();
        reg_write(PI_WR_LEN, k.length - 1);
        if (k.length == 2048) result[16] = reg_read(PI_STATUS);
        poll_tick();
        result[3 + 3 * c] = wait_clear(PI_STATUS, 3, kTicksPerField);
        if (k.length == 2048) {
            result[17] = count() - start;
            result[18] = reg_read(PI_STATUS);
            result[19] = reg_read(MI_INTR) & MI_PI;
            reg_write(PI_STATUS, 2);
            result[20] = reg_read(PI_STATUS);
            result[21] = reg_read(MI_INTR) & MI_PI;
        }
        reg_write(PI_STATUS, 2);
        for (i = 0; i < k.length; ++i) differ += buf[k.dram_offset + i] != segment[k.rom_offset + i];
        result[1 + 3 * c] = checksum(buf, k.dram_offset + k.length + 32);
        result[2 + 3 * c] = differ;
    }
    result[RESULT_POLL_GAP] = poll_worst_gap;
    result[0] = kDone;
}
