/* COP0 and the exceptions a program takes: registers as MFC0 reads them back, SYSCALL and
 * BREAK, and the three kinds of interrupt (a software bit of Cause, Count reaching Compare, the
 * VI through MI), each through the program's own vector (hw_vector.S).
 *   1  PRId                                     2  Config
 *   3  Status after writing CU0|CU1|IM          4  EPC after writing 0x80123456
 *   5  Cause after writing all ones, its software bits and exception code
 *   6  Count just after writing 0x100000, less 0x100000
 *   7  Wired after writing 5                    8  Random between Wired and 31 (1: yes)
 *   9  SYSCALL: exception code                 10  EPC less the SYSCALL's address
 *  11  Status.EXL in the handler               12  exceptions taken by then
 *  13  Status.EXL after the ERET
 *  (14, 15: BREAK, which mupen64plus's interpreter does not implement: it stops there)
 *  16  software interrupt: exception code      17  Cause.IP0 in the handler
 *  18  interrupts taken for it                 19  Cause.IP0-1 after the handler cleared them
 *  20  timer: Cause.IP7 in the handler         21  interrupts taken for it
 *  22  Count ticks from writing Compare to the interrupt, in hundreds
 *  23  Cause.IP7 after the handler wrote Compare
 *  24  VI: Cause.IP2 in the handler            25  MI_INTR's VI bit in the handler
 *  26  interrupts taken for it                 27  waits that ran out (but 28's)
 *  28  the software interrupt's wait ran out */
#include "hw.h"

volatile u32 result[RESULT_WORDS];
extern const u32 vector_stub[4];
extern volatile u32 exc_state[10];
extern char at_syscall[];
enum { S_CAUSE = 2, S_EPC = 3, S_STATUS = 4, S_TAKEN = 5, S_INTERRUPTS = 6, S_MI = 9 };

#define MFC0(reg)                                       \
    ({                                                  \
        u32 v_;                                         \
        __asm__ volatile("mfc0 %0, $" #reg : "=r"(v_)); \
        v_;                                             \
    })
#define MTC0(reg, v) __asm__ volatile("mtc0 %0, $" #reg "\n\tnop\n\tnop" : : "r"(v) : "memory")

static const u32 kStatus = 0x30000000u; /* CU0 | CU1, interrupts off: as the boot code leaves it */

static u32 code(void) { return (exc_state[S_CAUSE] >> 2) & 31; }

/* Waits until the handler has taken another interrupt, at most `ticks` of Count; 1 when none came. */
static u32 wait_interrupt(u32 before, u32 ticks) {
    const u32 start = count();
    while (exc_state[S_INTERRUPTS] == before)
        if (count() - start > ticks) return 1;
    return 0;
}

void program_main(void) {
    u32 i, before, start, timeouts = 0;
    MTC0(11, MFC0(9) + 0x10000000u); /* Compare far off: no timer yet */
    result[1] = MFC0(15);
    result[2] = MFC0(16);
    MTC0(12, kStatus | 0xFF00u);
    result[3] = MFC0(12);
    MTC0(12, kStatus);
    MTC0(14, 0x80123456u);
    result[4] = MFC0(14);
    MTC0(13, 0xFFFFFFFFu);
    result[5] = MFC0(13) & 0x37Cu;
    MTC0(13, 0);
    MTC0(9, 0x100000u);
    result[6] = MFC0(9) - 0x100000u;
    MTC0(6, 5);
    result[7] = MFC0(6);
    i = MFC0(1);
    result[8] = i >= 5 && i <= 31;
    MTC0(6, 0);

    for (i = 0; i < 4; ++i) ((volatile u32*)0xA0000180u)[i] = vector_stub[i];

    __asm__ volatile(".globl at_syscall\nat_syscall: syscall" : : : "memory");
    result[9] = code();
    result[10] = exc_state[S_EPC] - (u32)at_syscall;
    result[11] = exc_state[S_STATUS] & 2u;
    result[12] = exc_state[S_TAKEN];
    result[13] = MFC0(12) & 2u;

    before = exc_state[S_INTERRUPTS];
    MTC0(12, kStatus | 0x0100u | 1u);
    MTC0(13, 0x0100u);
    result[28] = wait_interrupt(before, 100000);
    MTC0(12, kStatus);
    result[16] = code();
    result[17] = exc_state[S_CAUSE] & 0x0100u;
    result[18] = exc_state[S_INTERRUPTS] - before;
    result[19] = MFC0(13) & 0x0300u;

    before = exc_state[S_INTERRUPTS];
    MTC0(12, kStatus | 0x8000u | 1u);
    start = MFC0(9);
    MTC0(11, start + 20000u);
    timeouts += wait_interrupt(before, 200000);
    result[22] = (count() - start) / 100;
    MTC0(12, kStatus);
    result[20] = exc_state[S_CAUSE] & 0x8000u;
    result[21] = exc_state[S_INTERRUPTS] - before;
    result[23] = MFC0(13) & 0x8000u;

    before = exc_state[S_INTERRUPTS];
    reg_write(VI_V_INTR, 0x100);
    reg_write(VI_V_CURRENT, 0);
    reg_write(MI_MASK, 0x080); /* set the VI's mask bit */
    MTC0(12, kStatus | 0x0400u | 1u);
    timeouts += wait_interrupt(before, 2 * kTicksPerField);
    MTC0(12, kStatus);
    reg_write(MI_MASK, 0x040);
    reg_write(VI_V_INTR, 2);
    result[24] = exc_state[S_CAUSE] & 0x0400u;
    result[25] = exc_state[S_MI] & MI_VI;
    result[26] = exc_state[S_INTERRUPTS] - before;
    result[27] = timeouts;
    result[RESULT_POLL_GAP] = 0;
    result[0] = kDone;
}
