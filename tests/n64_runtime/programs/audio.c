/* Two buffers of a known waveform through AI DMA at a DACRATE of 1520 (48.681812 MHz / 1521, about
 * 32006 samples a second), AI_LEN watched as they play.
 *   0  AI_LEN right after the first start     1  AI_STATUS with one buffer     2  MI_INTR & AI then
 *   3  AI_STATUS with two buffers              4  times AI_LEN fell            5  times it rose
 *   6  AI_LEN at the end                       7  AI_STATUS at the end         8  waits that ran out
 * Frame i (0..2047, across both buffers) holds left = i * 29 - 30000 and right = ~left. */
#include "program.h"

u32 result[RESULT_WORDS];

#define REG(addr) (*(volatile u32*)(0xA0000000u | (addr)))
#define AI_DRAM_ADDR 0x04500000u
#define AI_LEN 0x04500004u
#define AI_CONTROL 0x04500008u
#define AI_STATUS 0x0450000Cu
#define AI_DACRATE 0x04500010u
#define AI_BITRATE 0x04500014u
#define MI_INTR 0x04300008u

#define FRAMES 1024
#define BUFFER_BYTES (FRAMES * 4)

static s16 wave[2][FRAMES * 2] __attribute__((aligned(16)));

static void fill(void) {
    u32 b, i;
    for (b = 0; b < 2; ++b) {
        volatile s16* w = (volatile s16*)((u32)wave[b] | 0xA0000000u);
        for (i = 0; i < FRAMES; ++i) {
            s16 left = (s16)((b * FRAMES + i) * 29u - 30000u);
            w[2 * i] = left;
            w[2 * i + 1] = (s16)~left;
        }
    }
}

void program_main(void) {
    u32 last, polls = 0;
    fill();
    REG(AI_DACRATE) = 1520;
    REG(AI_BITRATE) = 15;
    REG(AI_CONTROL) = 1;
    REG(AI_DRAM_ADDR) = (u32)wave[0] & 0x1FFFFFFFu;
    REG(AI_LEN) = BUFFER_BYTES;
    result[0] = REG(AI_LEN);
    result[1] = REG(AI_STATUS);
    result[2] = REG(MI_INTR) & 4u;
    REG(AI_DRAM_ADDR) = (u32)wave[1] & 0x1FFFFFFFu;
    REG(AI_LEN) = BUFFER_BYTES;
    result[3] = REG(AI_STATUS);
    last = result[0];
    for (;;) {
        u32 now = REG(AI_LEN);
        if (now < last) ++result[4];
        if (now > last) ++result[5];
        last = now;
        if ((REG(AI_STATUS) & 0xC0000000u) == 0) break;
        if (++polls == 200000000u) {
            ++result[8];
            break;
        }
    }
    result[6] = REG(AI_LEN);
    result[7] = REG(AI_STATUS);
}
