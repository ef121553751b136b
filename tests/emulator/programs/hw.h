/* Shared by the hardware test programs: register addresses, Count, bounded waits and the result
   area. Each program fills result[1..] with what it observed and sets result[0] to kDone last;
   the harness reads the area from RDRAM (the emulator probe stops at the first field where
   result[0] is set). result[63] holds the longest gap between two polls of a timed loop (see
   poll_tick). */
#ifndef TESSARO_HW_H
#define TESSARO_HW_H

typedef unsigned char u8;
typedef unsigned int u32;

#define RESULT_WORDS 64
#define RESULT_POLL_GAP 63
#define kDone 0x600DF00Du
extern volatile u32 result[RESULT_WORDS];
void program_main(void);

/* Physical register addresses, reached uncached through KSEG1. */
enum {
    MI_INTR = 0x04300008,
    MI_MASK = 0x0430000C,
    VI_CTRL = 0x04400000,
    VI_ORIGIN = 0x04400004,
    VI_WIDTH = 0x04400008,
    VI_V_INTR = 0x0440000C,
    VI_V_CURRENT = 0x04400010,
    VI_V_SYNC = 0x04400018,
    AI_DRAM_ADDR = 0x04500000,
    AI_LEN = 0x04500004,
    AI_CONTROL = 0x04500008,
    AI_STATUS = 0x0450000C,
    AI_DACRATE = 0x04500010,
    AI_BITRATE = 0x04500014,
    PI_DRAM_ADDR = 0x04600000,
    PI_CART_ADDR = 0x04600004,
    PI_WR_LEN = 0x0460000C,
    PI_STATUS = 0x04600010,
    SI_DRAM_ADDR = 0x04800000,
    SI_PIF_RD64B = 0x04800004,
    SI_PIF_WR64B = 0x04800010,
    SI_STATUS = 0x04800018,
};
enum { MI_SP = 1, MI_SI = 2, MI_AI = 4, MI_VI = 8, MI_PI = 16, MI_DP = 32 };

/* Every register access goes through these two (hw_io.c), kept out of line and away from
   constant propagation: a function that itself touched a register at a constant address would be
   taken for the libultra function of that device, and a runtime with a handler for it would run
   the handler instead of the program's own code. */
u32 reg_read(u32 phys);
void reg_write(u32 phys, u32 value);
static inline u32 phys_of(const volatile void* p) { return (u32)p & 0x1FFFFFFFu; }

/* COP0 Count: 46.875 MHz, about 781250 ticks a field. */
static inline u32 count(void) {
    u32 c;
    __asm__ volatile("mfc0 %0, $9" : "=r"(c));
    return c;
}
#define kTicksPerField 781250u

/* The longest time, in Count ticks, between two consecutive polls of a timed loop. On a console
   or an emulator a poll takes a few dozen ticks; a recompiled program on a busy host can be
   descheduled for milliseconds, which spoils whatever it was timing, so the test looks at this
   to tell such a run from a fault. */
extern u32 poll_worst_gap;
u32 poll_last_count(u32 now);
/* Starts a timed stretch; returns Count. */
static inline u32 poll_start(void) {
    const u32 now = count();
    poll_last_count(now);
    return now;
}
/* One poll of a timed stretch; returns Count. */
static inline u32 poll_tick(void) {
    const u32 now = count(), gap = now - poll_last_count(now);
    if (gap > poll_worst_gap) poll_worst_gap = gap;
    return now;
}

/* Bounded waits: each gives up after `ticks` of Count, so that a device the runtime does not model
   yet cannot hang the program. They return the polls made, or kTimedOut. */
#define kTimedOut 0xFFFFFFFFu
static inline u32 wait_clear(u32 phys, u32 mask, u32 ticks) {
    const u32 start = poll_start();
    u32 polls = 0;
    while (reg_read(phys) & mask) {
        ++polls;
        if (poll_tick() - start > ticks) return kTimedOut;
    }
    return polls;
}
static inline u32 wait_set(u32 phys, u32 mask, u32 ticks) {
    const u32 start = poll_start();
    u32 polls = 0;
    while (!(reg_read(phys) & mask)) {
        ++polls;
        if (poll_tick() - start > ticks) return kTimedOut;
    }
    return polls;
}

/* The same bytes through KSEG1, so that DMA sees what the CPU wrote and the CPU what DMA wrote. */
static inline volatile u8* uncached(const volatile void* p) { return (volatile u8*)(0xA0000000u | phys_of(p)); }

#endif
