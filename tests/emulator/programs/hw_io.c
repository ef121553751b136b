/* Register access and the poll-gap record of the hardware test programs (see hw.h). */
#include "hw.h"

__attribute__((noipa)) u32 reg_read(u32 phys) { return *(volatile u32*)(0xA0000000u | phys); }

__attribute__((noipa)) void reg_write(u32 phys, u32 value) { *(volatile u32*)(0xA0000000u | phys) = value; }

u32 poll_worst_gap;
static u32 poll_last;

/* Returns the Count of the previous poll and keeps `now` as the next one's. */
u32 poll_last_count(u32 now) {
    const u32 last = poll_last;
    poll_last = now;
    return last;
}
