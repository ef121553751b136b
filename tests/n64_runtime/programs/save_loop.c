/* Saves without end: the whole 32 KiB SRAM rewritten again and again by PI DMA, each time with
 * every word after the header (magic, generation) holding the generation, so that a save file
 * holding a mix of two writes shows. It starts from the generation the SRAM holds at boot.
 *   0  the generation found at boot      1  the last generation written */
#include "program.h"

u32 result[RESULT_WORDS];

#define REG(addr) (*(volatile u32*)(0xA0000000u | (addr)))
#define PI_DRAM_ADDR 0x04600000u
#define PI_CART_ADDR 0x04600004u
#define PI_RD_LEN 0x04600008u
#define PI_WR_LEN 0x0460000Cu
#define PI_STATUS 0x04600010u
#define SRAM 0x08000000u
#define MAGIC 0x4C4F4F50u /* "LOOP" */
#define WORDS 8192

static u32 image[WORDS] __attribute__((aligned(16)));

static void dma(u32 length_register, u32 bytes) {
    while (REG(PI_STATUS) & 3u) {
    }
    REG(PI_DRAM_ADDR) = (u32)image & 0x1FFFFFFFu;
    REG(PI_CART_ADDR) = SRAM;
    REG(length_register) = bytes - 1;
    while (REG(PI_STATUS) & 3u) {
    }
    REG(PI_STATUS) = 2;
}

void program_main(void) {
    u32 g, i;
    dma(PI_WR_LEN, 8);
    g = image[0] == MAGIC ? image[1] : 0;
    result[0] = g;
    for (;;) {
        ++g;
        image[0] = MAGIC;
        for (i = 1; i < WORDS; ++i) image[i] = g;
        dma(PI_RD_LEN, 4 * WORDS);
        result[1] = g;
    }
}
