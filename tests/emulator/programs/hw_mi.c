/* MI_INTR_MASK: set/clear pairs written one after another, read back after each write. */
#include "hw.h"

volatile u32 result[RESULT_WORDS];

void program_main(void) {
    static const u32 kWrites[] = {
        0x555,         /* clear every mask bit */
        0xAAA,         /* set every one */
        0x001,         /* clear SP */
        0x010 | 0x004, /* clear AI and SI */
        0x555,         /* clear all again */
        0x080 | 0x200, /* set VI and PI */
        0x008,         /* set SI */
        0x800 | 0x002, /* set DP and SP */
        0x040 | 0x100, /* clear VI and PI */
    };
    u32 i;
    for (i = 0; i < sizeof kWrites / sizeof kWrites[0]; ++i) {
        reg_write(MI_MASK, kWrites[i]);
        result[1 + i] = reg_read(MI_MASK);
    }
    reg_write(MI_MASK, 0x555);
    result[RESULT_POLL_GAP] = poll_worst_gap;
    result[0] = kDone;
}
