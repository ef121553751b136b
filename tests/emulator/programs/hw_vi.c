/* VI timing as a program sees it: V_CURRENT over whole fields, and the VI interrupt line.
 *   1  largest V_CURRENT seen in a field        2  smallest V_CURRENT seen
 *   3  V_CURRENT went backwards within a field (0: never)
 *   4  Count ticks from one wrap of V_CURRENT to the next (the middle one of three, so that one
 *      interruption of the program, on a busy host, does not decide it)
 *   5  Count ticks for three fields
 *   6  V_CURRENT when MI_INTR first shows the VI interrupt (V_INTR 0x100)
 *   7  MI_INTR & VI then                        8  MI_INTR & VI after a write of V_CURRENT
 *   9  polls of the interrupt wait (kTimedOut: none came)
 *  10  wrap waits that ran out                  11  V_SYNC read back */
#include "hw.h"

volatile u32 result[RESULT_WORDS];

/* Waits for V_CURRENT to drop below its previous value (the start of a field); returns 1 when
   none came within two fields. */
static u32 wait_wrap(void) {
    const u32 start = poll_start();
    u32 last = reg_read(VI_V_CURRENT);
    for (;;) {
        const u32 now = reg_read(VI_V_CURRENT);
        if (now < last) return 0;
        last = now;
        if (poll_tick() - start > 2 * kTicksPerField) return 1;
    }
}

void program_main(void) {
    u32 timeouts = 0, start, lowest = 0xFFFFFFFFu, highest = 0, backwards = 0, last, i, fields[3];
    reg_write(VI_V_SYNC, 0x20D);
    reg_write(VI_V_INTR, 0x100);
    reg_write(VI_V_CURRENT, 0);
    result[11] = reg_read(VI_V_SYNC);

    timeouts += wait_wrap();
    start = poll_start();
    last = reg_read(VI_V_CURRENT);
    for (;;) {
        const u32 now = reg_read(VI_V_CURRENT);
        if (now < last) {
            if (last - now < 0x100) backwards = 1; /* a real wrap drops by most of a field */
            else break;
        }
        if (now < lowest) lowest = now;
        if (now > highest) highest = now;
        last = now;
        if (poll_tick() - start > 2 * kTicksPerField) {
            ++timeouts;
            break;
        }
    }
    result[1] = highest;
    result[2] = lowest;
    result[3] = backwards;

    start = count();
    for (i = 0; i < 3; ++i) {
        const u32 from = count();
        timeouts += wait_wrap();
        fields[i] = count() - from;
    }
    result[5] = count() - start;
    for (i = 0; i < 3; ++i) {
        const u32 a = fields[i], b = fields[(i + 1) % 3], c = fields[(i + 2) % 3];
        if ((a >= b && a <= c) || (a <= b && a >= c)) result[4] = a;
    }

    /* The interrupt line: acknowledge, then wait for MI_INTR to show it again. */
    reg_write(VI_V_CURRENT, 0);
    result[9] = wait_set(MI_INTR, MI_VI, 2 * kTicksPerField);
    result[6] = reg_read(VI_V_CURRENT);
    result[7] = reg_read(MI_INTR) & MI_VI;
    reg_write(VI_V_CURRENT, 0);
    result[8] = reg_read(MI_INTR) & MI_VI;
    result[10] = timeouts;
    /* Leave the interrupt where the boot code put it. */
    reg_write(VI_V_INTR, 2);
    result[RESULT_POLL_GAP] = poll_worst_gap;
    result[0] = kDone;
}
