/* What the boot code leaves for a program.
 *   1..8  the words at 0x80000300..0x8000031C      9  $sp in program_main (entry $sp - 24)
 *  10  first word of the boot segment in RDRAM    11  last word of kBulk (the segment's end)
 *  12  VI_V_SYNC                                  13  VI_V_INTR */
#include "hw.h"

volatile u32 result[RESULT_WORDS];
const u32 kBulk[256] = {[255] = 0x5EC0E4D5u};
extern const u32 _start[];

void program_main(void) {
    u32 i, sp;
    __asm__ volatile("move %0, $sp" : "=r"(sp));
    for (i = 0; i < 8; ++i) result[1 + i] = *(volatile u32*)(0xA0000300u + 4 * i);
    result[9] = sp;
    result[10] = *(const volatile u32*)uncached(_start);
    result[11] = *(const volatile u32*)uncached(&kBulk[255]);
    result[12] = reg_read(VI_V_SYNC);
    result[13] = reg_read(VI_V_INTR);
    result[RESULT_POLL_GAP] = poll_worst_gap;
    result[0] = kDone;
}
