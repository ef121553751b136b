/* The AI as a program polls it: two buffers queued, AI_LEN counting down, the status bits and
 * the AI interrupt as the first buffer ends.
 *   1  AI_STATUS before anything               2  AI_LEN right after the first buffer started
 *   3  AI_STATUS then                          4  AI_STATUS with a second buffer queued
 *   5  Count ticks until AI_LEN fell below half of the buffer
 *   6  Count ticks until MI_INTR showed the AI interrupt (the first buffer ended)
 *   7  AI_STATUS then                          8  AI_LEN then
 *   9  Count ticks until AI_LEN read 0 (both buffers played)
 *  10  AI_STATUS then                          11  MI_INTR & AI after a write of AI_STATUS
 *  12  waits that ran out */
#include "hw.h"

volatile u32 result[RESULT_WORDS];

#define kBufferBytes 0x1000u /* 1024 stereo samples: 32 ms at 32 kHz */
static u8 samples[kBufferBytes] __attribute__((aligned(16)));

void program_main(void) {
    volatile u8* s = uncached(samples);
    u32 i, start, timeouts = 0;
    for (i = 0; i < kBufferBytes; ++i) s[i] = (u8)(i * 37);
    reg_write(AI_STATUS, 0);
    result[1] = reg_read(AI_STATUS);
    reg_write(AI_DACRATE, 1520); /* 48.681812 MHz / 1521: 32 kHz */
    reg_write(AI_BITRATE, 15);
    reg_write(AI_CONTROL, 1);
    reg_write(AI_DRAM_ADDR, phys_of(samples));
    start = poll_start();
    reg_write(AI_LEN, kBufferBytes);
    result[2] = reg_read(AI_LEN);
    result[3] = reg_read(AI_STATUS);
    reg_write(AI_DRAM_ADDR, phys_of(samples));
    reg_write(AI_LEN, kBufferBytes);
    result[4] = reg_read(AI_STATUS);
    poll_tick();

    while (reg_read(AI_LEN) >= kBufferBytes / 2)
        if (poll_tick() - start > 8 * kTicksPerField) {
            ++timeouts;
            break;
        }
    result[5] = count() - start;
    if (wait_set(MI_INTR, MI_AI, 8 * kTicksPerField) == kTimedOut) ++timeouts;
    result[6] = count() - start;
    result[7] = reg_read(AI_STATUS);
    result[8] = reg_read(AI_LEN);
    while (reg_read(AI_LEN) != 0)
        if (poll_tick() - start > 16 * kTicksPerField) {
            ++timeouts;
            break;
        }
    result[9] = count() - start;
    result[10] = reg_read(AI_STATUS);
    reg_write(AI_STATUS, 0);
    result[11] = reg_read(MI_INTR) & MI_AI;
    result[12] = timeouts;
    result[RESULT_POLL_GAP] = poll_worst_gap;
    result[0] = kDone;
}
