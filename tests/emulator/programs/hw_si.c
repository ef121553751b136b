/* The PIF's joybus through SI DMA: a command block written to PIF RAM, run, and its answers read
 * back; SI status and the SI interrupt around each transfer.
 *   1..16   block 1 after the PIF ran it (read buttons on channel 1, status on channels 2-4)
 *   17..32  block 2 (status on channel 1)
 *   33  SI_STATUS after the write of block 1 had finished     34  MI_INTR & SI then
 *   35  SI_STATUS after a write to it                          36  MI_INTR & SI then
 *   37  SI_STATUS after the read of block 1 had finished       38  MI_INTR & SI then
 *   39  waits that ran out */
#include "hw.h"

volatile u32 result[RESULT_WORDS];

static u8 request[64] __attribute__((aligned(16)));
static u8 answer[64] __attribute__((aligned(16)));

static const u8 kReadButtons[] = {
    0x01, 0x04, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, /* channel 1: read buttons, 4 bytes back */
    0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF,       /* channels 2-4: status, 3 bytes back */
    0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFE,
};
static const u8 kStatus[] = {0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFE};

static u32 timeouts = 0;

static void note(u32 polls) { timeouts += polls == kTimedOut; }

/* Runs one block; when `status_at` is not zero, records the status around the transfers there. */
static void run_block(const u8* block, u32 size, volatile u32* out, u32 status_at) {
    volatile u8* req = uncached(request);
    volatile u8* ans = uncached(answer);
    u32 i;
    for (i = 0; i < 64; ++i) req[i] = i < size ? block[i] : 0;
    req[63] = 0x01; /* run the block */
    for (i = 0; i < 64; ++i) ans[i] = 0xEE;
    note(wait_clear(SI_STATUS, 3, kTicksPerField));
    reg_write(SI_DRAM_ADDR, phys_of(request));
    reg_write(SI_PIF_WR64B, 0x1FC007C0u);
    note(wait_clear(SI_STATUS, 3, kTicksPerField));
    if (status_at) {
        result[status_at] = reg_read(SI_STATUS);
        result[status_at + 1] = reg_read(MI_INTR) & MI_SI;
    }
    reg_write(SI_STATUS, 0);
    if (status_at) {
        result[status_at + 2] = reg_read(SI_STATUS);
        result[status_at + 3] = reg_read(MI_INTR) & MI_SI;
    }
    reg_write(SI_DRAM_ADDR, phys_of(answer));
    reg_write(SI_PIF_RD64B, 0x1FC007C0u);
    note(wait_clear(SI_STATUS, 3, kTicksPerField));
    if (status_at) {
        result[status_at + 4] = reg_read(SI_STATUS);
        result[status_at + 5] = reg_read(MI_INTR) & MI_SI;
    }
    reg_write(SI_STATUS, 0);
    for (i = 0; i < 16; ++i)
        out[i] = ((u32)ans[4 * i] << 24) | ((u32)ans[4 * i + 1] << 16) | ((u32)ans[4 * i + 2] << 8) | ans[4 * i + 3];
}

void program_main(void) {
    run_block(kReadButtons, sizeof kReadButtons, result + 1, 33);
    run_block(kStatus, sizeof kStatus, result + 17, 0);
    result[39] = timeouts;
    result[RESULT_POLL_GAP] = poll_worst_gap;
    result[0] = kDone;
}
