/* Controller 1 through the SI and the PIF, as libultra's controller code does it: a command block
 * written to PIF RAM with SI DMA, run by the PIF, its answers read back.
 *   0..15   block 1 after the run: read buttons on channel 1, status on channels 2-4
 *   16..31  block 2: status on channel 1, channel 2 skipped with 0x00, a command to channel 3
 *   32..47  block 3: an unknown command on channel 1
 *   48      SI_STATUS once the write of block 1 had finished   49  MI_INTR & SI then
 *   50      SI_STATUS after a write to it                        51  waits that ran out */
#include "program.h"

u32 result[RESULT_WORDS];

#define REG(addr) (*(volatile u32*)(0xA0000000u | (addr)))
#define SI_DRAM_ADDR 0x04800000u
#define SI_PIF_RD64B 0x04800004u
#define SI_PIF_WR64B 0x04800010u
#define SI_STATUS 0x04800018u
#define MI_INTR 0x04300008u
#define PIF_RAM 0x1FC007C0u

static u8 block[64] __attribute__((aligned(16)));

static const u8 kReadButtons[] = {
    0xFF, 0x01, 0x04, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, /* channel 1: read buttons */
    0xFF, 0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF,       /* channels 2-4: status */
    0xFF, 0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF,
    0xFF, 0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF,
    0xFE,
};
static const u8 kStatus[] = {0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x01, 0x13, 0xFF, 0xFE};
static const u8 kUnknown[] = {0x02, 0x02, 0x77, 0x00, 0xFF, 0xFF, 0xFE};

static u32 timeouts;

static void wait_si(void) {
    u32 polls = 0;
    while ((REG(SI_STATUS) & 3u) != 0) {
        if (++polls == 50000000u) {
            ++timeouts;
            return;
        }
    }
}

static void run_block(const u8* request, u32 size, u32* out, int record) {
    volatile u8* b = (volatile u8*)((u32)block | 0xA0000000u);
    u32 i;
    for (i = 0; i < 64; ++i) b[i] = i < size ? request[i] : 0;
    b[63] = 0x01; /* run it */
    REG(SI_DRAM_ADDR) = (u32)block & 0x1FFFFFFFu;
    REG(SI_PIF_WR64B) = PIF_RAM;
    wait_si();
    if (record) {
        result[48] = REG(SI_STATUS);
        result[49] = REG(MI_INTR) & 2u;
    }
    REG(SI_STATUS) = 0;
    if (record) result[50] = REG(SI_STATUS);
    for (i = 0; i < 64; ++i) b[i] = 0xEE;
    REG(SI_DRAM_ADDR) = (u32)block & 0x1FFFFFFFu;
    REG(SI_PIF_RD64B) = PIF_RAM;
    wait_si();
    REG(SI_STATUS) = 0;
    for (i = 0; i < 16; ++i)
        out[i] = ((u32)b[4 * i] << 24) | ((u32)b[4 * i + 1] << 16) | ((u32)b[4 * i + 2] << 8) | b[4 * i + 3];
}

void program_main(void) {
    run_block(kReadButtons, sizeof kReadButtons, result, 1);
    run_block(kStatus, sizeof kStatus, result + 16, 0);
    run_block(kUnknown, sizeof kUnknown, result + 32, 0);
    result[51] = timeouts;
}
