/* Run after programs/pi_entry.S has loaded dma_buffer by PI DMA: copies the sixteen words to the
   results, then their sum, their rotate-left-5 / xor fold and a marker. */
#include "program.h"

u32 result[RESULT_WORDS];
extern u32 dma_buffer[16];

void program_main(void) {
    /* Through the uncached alias, as code reading what a DMA wrote must. */
    volatile u32* words = (volatile u32*)((u32)dma_buffer | 0xA0000000u);
    u32 i, sum = 0, fold = 0;
    for (i = 0; i < 16; ++i) {
        result[i] = words[i];
        sum += words[i];
        fold = ((fold << 5) | (fold >> 27)) ^ words[i];
    }
    result[16] = sum;
    result[17] = fold;
    result[18] = 0x600DF00Du;
}
