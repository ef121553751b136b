/* Machine time against executed instructions: how many Count ticks a known number of
 * instructions takes, and how many of them fit in one VI field. The runtime's choice of Count
 * ticks per instruction is this program's first word on the emulator.
 *   1  Count ticks for 10000 passes of a loop of 100 instructions (one million instructions)
 *   2  passes of a 100-instruction loop that also reads V_CURRENT, from one wrap of V_CURRENT to
 *      the next (one field), the middle one of three
 *   3  Count ticks of that field
 *   4  wrap waits that ran out */
#include "hw.h"

volatile u32 result[RESULT_WORDS];

/* 100 instructions a pass: the count, 97 no-ops, the branch and its delay slot. */
static void run_hundreds(u32 passes) {
    __asm__ volatile(
        ".set push\n.set noreorder\n"
        "1: addiu %0, %0, -1\n"
        ".rept 97\nnop\n.endr\n"
        "bnez %0, 1b\n"
        "nop\n"
        ".set pop\n"
        : "+r"(passes));
}

/* Passes of the loop until V_CURRENT drops (a field begins); kTimedOut when none came. */
static u32 passes_to_wrap(void) {
    u32 last = reg_read(VI_V_CURRENT), passes = 0;
    for (;;) {
        run_hundreds(1);
        ++passes;
        const u32 now = reg_read(VI_V_CURRENT);
        if (now < last) return passes;
        last = now;
        if (passes > 100000) return kTimedOut;
    }
}

void program_main(void) {
    u32 start, i, fields[3], ticks[3], timeouts = 0;
    start = count();
    run_hundreds(10000);
    result[1] = count() - start;

    if (passes_to_wrap() == kTimedOut) ++timeouts;
    for (i = 0; i < 3; ++i) {
        start = count();
        fields[i] = passes_to_wrap();
        ticks[i] = count() - start;
        if (fields[i] == kTimedOut) ++timeouts;
    }
    for (i = 0; i < 3; ++i) {
        const u32 a = fields[i], b = fields[(i + 1) % 3], c = fields[(i + 2) % 3];
        if ((a >= b && a <= c) || (a <= b && a >= c)) {
            result[2] = a;
            result[3] = ticks[i];
        }
    }
    result[4] = timeouts;
    result[RESULT_POLL_GAP] = 0;
    result[0] = kDone;
}
