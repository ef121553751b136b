/* Threads on the kernel of kernel_os.S and kernel_os.c, fed by the VI, PI and timer interrupts,
 * drawing a double-buffered picture. The counters live in result[] as they run; the test reads
 * them (and the picture the VI shows) at chosen VI fields on the emulator and on the runtime.
 *   1  VI messages (fields)                      2  timer messages
 *   3  FPU batches done                          4  FPU batches with a wrong result
 *   5  FPU batches that found their rounding mode changed
 *   6  timer checks whose FPU registers or rounding were wrong
 *   7  PI transfers done                         8  PI transfers with wrong bytes
 *   9  worker runs (created every 8 fields, returning from its entry when done)
 *  10  times the waiting worker was destroyed and created again (every 16 fields)
 *  11  threads spawned (one a field, on 80 stacks taken in turn)   12  spawned threads woken
 *  13  messages dropped (a queue full)           14  exceptions of kinds the kernel does not take
 *  15  frames drawn                              16  draw messages out of order
 *  17  threads alive                             18  FPU result bits, high word
 *  19  FPU result bits, low word                20, 21  Cause and EPC of the last exception of 14
 * The picture: rows 16-111 a fixed pattern, rows 128-143 one block per check (green: it holds),
 * rows 160-175 a bar as long as the frames drawn (modulo 320). */
#include "kernel.h"

volatile u32 result[RESULT_WORDS];
extern char _start[];

enum { kWidth = 320, kHeight = 240, kSpawned = 80, kStackWords = 2048, kSpawnStackWords = 256 };
enum { kTimerPeriod = kTicksPerField / 5 };
enum { P_IDLE = 0, P_FPU = 5, P_SPAWNED = 6, P_WORKER2 = 7, P_WORKER = 8, P_DRAW = 10, P_PI = 12, P_TIMER = 15, P_VI = 20 };

static unsigned short framebuffer[2][kWidth * kHeight] __attribute__((aligned(64)));
static Thread boot, idle_thread, vi_thread, timer_thread, pi_thread, draw_thread, fpu_thread, worker, worker2;
static Thread spawned[kSpawned];
static u32 stacks[8][kStackWords] __attribute__((aligned(16)));
static u32 spawn_stacks[kSpawned][kSpawnStackWords] __attribute__((aligned(16)));
static MsgQueue vi_q, timer_q, pi_q, pi_go_q, draw_q, fpu_q, never_q, spawn_q[kSpawned];
static u32 vi_buf[16], timer_buf[16], pi_buf[4], pi_go_buf[16], draw_buf[16], fpu_buf[16], never_buf[1], spawn_buf[kSpawned][2];

/* What the PI brings from the cartridge: bytes the program also has in RDRAM. */
static const u32 kPiTable[256] = {0x31415926u, 0x53589793u, 0x23846264u, 0x33832795u, 0x02884197u};
static u32 pi_dest[256] __attribute__((aligned(16)));

static volatile u32 fpu_steps = 6000;
static double fpu_expected;

static void* top(u32* stack, u32 words) { return stack + words; }

void k_on_vi(void) {
    reg_write(VI_V_CURRENT, 0);
    k_post(&vi_q, 0);
}

void k_on_timer(void) {
    u32 next = MFC0(11) + kTimerPeriod;
    if ((int)(next - MFC0(9)) <= 0) next = MFC0(9) + kTimerPeriod;
    MTC0(11, next); /* also clears the interrupt */
    k_post(&timer_q, 0);
}

void k_on_pi(void) {
    reg_write(PI_STATUS, 2);
    k_post(&pi_q, 0);
}

/* Long enough that interrupts come in the middle, with the values in FPU registers throughout. */
static double fpu_work(u32 n) {
    double a = 1.0, b = 0.5, c = 0.0;
    u32 i;
    for (i = 0; i < n; ++i) {
        a = a * 1.000001 + b;
        b = b * 0.999999 - 0.25 * c;
        c = c + a * 1e-9;
    }
    return a + b + c;
}

static u32 cvt_w(double v) {
    u32 w;
    __asm__ volatile("cvt.w.d $f0, %1\n\tmfc1 %0, $f0" : "=r"(w) : "f"(v) : "$f0");
    return w;
}

static void set_rounding(u32 mode) { __asm__ volatile("ctc1 %0, $31" : : "r"(mode)); }
static u32 fcr31(void) {
    u32 v;
    __asm__ volatile("cfc1 %0, $31" : "=r"(v));
    return v;
}

/* Rounds to nearest; a thread that switched modes under it would see 3.5 become 3, not 4. */
static void fpu_main(u32 unused) {
    (void)unused;
    set_rounding(0);
    for (;;) {
        double r;
        k_recv(&fpu_q);
        r = fpu_work(fpu_steps);
        ++result[3];
        if (r != fpu_expected) ++result[4];
        if ((fcr31() & 3) != 0 || cvt_w(3.5) != 4 || cvt_w(2.5) != 2) ++result[5];
    }
}

/* Rounds toward zero, and fills every FPU register while other threads hold theirs there. */
static void timer_main(u32 unused) {
    (void)unused;
    set_rounding(1);
    for (;;) {
        u32 i, bad = 0;
        k_recv(&timer_q);
        ++result[2];
        for (i = 0; i < 4; ++i) {
            const u32 pattern = 0x40000000u + 0x1111u * (result[2] + i);
            u32 back;
            __asm__ volatile(
                ".set push\n\t.set fp=32\n\t.set oddspreg\n\t"
                "mtc1 %1, $f0\n\tmtc1 %1, $f1\n\tmtc1 %1, $f2\n\tmtc1 %1, $f3\n\tmtc1 %1, $f4\n\tmtc1 %1, $f5\n\t"
                "mtc1 %1, $f6\n\tmtc1 %1, $f7\n\tmtc1 %1, $f8\n\tmtc1 %1, $f9\n\tmtc1 %1, $f10\n\tmtc1 %1, $f11\n\t"
                "mtc1 %1, $f12\n\tmtc1 %1, $f13\n\tmtc1 %1, $f14\n\tmtc1 %1, $f15\n\tmtc1 %1, $f16\n\t"
                "mtc1 %1, $f17\n\tmtc1 %1, $f18\n\tmtc1 %1, $f19\n\tmtc1 %1, $f20\n\tmtc1 %1, $f21\n\t"
                "mtc1 %1, $f22\n\tmtc1 %1, $f23\n\tmtc1 %1, $f24\n\tmtc1 %1, $f25\n\tmtc1 %1, $f26\n\t"
                "mtc1 %1, $f27\n\tmtc1 %1, $f28\n\tmtc1 %1, $f29\n\tmtc1 %1, $f30\n\tmtc1 %1, $f31\n\t"
                "nop\n\tmfc1 %0, $f17\n\t.set pop"
                : "=r"(back)
                : "r"(pattern)
                : "$f0", "$f1", "$f2", "$f3", "$f4", "$f5", "$f6", "$f7", "$f8", "$f9", "$f10", "$f11", "$f12",
                  "$f13", "$f14", "$f15", "$f16", "$f17", "$f18", "$f19", "$f20", "$f21", "$f22", "$f23", "$f24",
                  "$f25", "$f26", "$f27", "$f28", "$f29", "$f30", "$f31");
            bad += back != pattern;
        }
        if ((fcr31() & 3) != 1 || cvt_w(3.5) != 3 || cvt_w(-2.5) != (u32)-2) ++bad;
        result[6] += bad;
    }
}

static void pi_main(u32 unused) {
    (void)unused;
    for (;;) {
        const volatile u32* got = (const volatile u32*)uncached(pi_dest);
        u32 i, wrong = 0;
        k_recv(&pi_go_q);
        for (i = 0; i < 256; ++i) ((volatile u32*)uncached(pi_dest))[i] = 0xA5A5A5A5u;
        reg_write(PI_DRAM_ADDR, phys_of(pi_dest));
        reg_write(PI_CART_ADDR, 0x10001000u + ((u32)kPiTable - (u32)_start));
        reg_write(PI_WR_LEN, sizeof kPiTable - 1);
        k_recv(&pi_q);
        for (i = 0; i < 256; ++i) wrong += got[i] != kPiTable[i];
        ++result[7];
        result[8] += wrong != 0;
    }
}

static unsigned short rgb(u32 r, u32 g, u32 b) { return (unsigned short)((r << 11) | (g << 6) | (b << 1) | 1); }

static unsigned short pattern(u32 x, u32 y) {
    return (((x >> 4) ^ (y >> 4)) & 1) ? rgb(x >> 4, (y >> 2) & 31, 31 - (x >> 4)) : rgb(4, 4, (x + y) >> 5);
}

/* One line drawn per frame, copied down the rows of its band. */
static void fill_band(unsigned short* fb, u32 y0, u32 y1, const u32* line) {
    u32 x, y;
    for (y = y0; y < y1; ++y) {
        u32* row = (u32*)&fb[y * kWidth];
        for (x = 0; x < kWidth / 2; ++x) row[x] = line[x];
    }
}

static void draw_main(u32 unused) {
    static u32 line[kWidth / 2];
    u32 expected = 1, back = 0, x;
    (void)unused;
    for (;;) {
        unsigned short* fb = framebuffer[back];
        const u32 field = k_recv(&draw_q);
        u32 held, bar;
        if (field != expected) ++result[16];
        expected = field + 1;
        held = (result[4] == 0) | (result[5] == 0) << 1 | (result[6] == 0) << 2 | (result[8] == 0) << 3 |
               (result[13] == 0) << 4 | (result[14] == 0) << 5 | (result[16] == 0) << 6;
        for (x = 0; x < kWidth; x += 2) {
            const u32 block = x / 20;
            const u32 c = x % 20 >= 18 ? 0 : block >= 7 ? rgb(8, 8, 8) : (held >> block) & 1 ? rgb(0, 28, 4) : rgb(28, 2, 2);
            line[x / 2] = c << 16 | c;
        }
        fill_band(fb, 128, 144, line);
        bar = ++result[15] % kWidth;
        for (x = 0; x < kWidth; x += 2)
            line[x / 2] = (x < bar ? 0xFFFFu << 16 : 1u << 16) | (x + 1 < bar ? 0xFFFFu : 1u);
        fill_band(fb, 160, 176, line);
        reg_write(VI_ORIGIN, phys_of(fb));
        reg_write(VI_CTRL, 0x320E);
        reg_write(VI_WIDTH, kWidth);
        back ^= 1;
    }
}

/* Calls a few deep and is done: its entry returns into the kernel, which destroys it. */
static u32 worker_depth(u32 n) { return n == 0 ? 1 : 1 + worker_depth(n - 1); }
static void worker_main(u32 n) { result[9] += worker_depth(n & 7) != 0; }

static void worker2_main(u32 unused) {
    (void)unused;
    for (;;) k_recv(&never_q);
}

static void spawned_main(u32 j) {
    for (;;) {
        k_recv(&spawn_q[j]);
        ++result[12];
    }
}

static u32 alive(void) {
    u32 n = 0, j;
    const Thread* fixed[] = {&idle_thread, &vi_thread, &timer_thread, &pi_thread, &draw_thread, &fpu_thread, &worker, &worker2};
    for (j = 0; j < sizeof fixed / sizeof fixed[0]; ++j) n += fixed[j]->state != K_FREE;
    for (j = 0; j < kSpawned; ++j) n += spawned[j].state != K_FREE;
    return n;
}

static void vi_main(u32 unused) {
    (void)unused;
    for (;;) {
        u32 field, j;
        k_recv(&vi_q);
        field = ++result[1];
        k_send(&draw_q, field);
        k_send(&fpu_q, field);
        if ((field & 1) == 0) k_send(&pi_go_q, field);
        if ((field & 7) == 0 && worker.state == K_FREE) {
            k_create(&worker, 8, worker_main, field, top(stacks[7], kStackWords), P_WORKER);
            k_start(&worker);
        }
        if ((field & 15) == 0) {
            k_destroy(&worker2);
            k_create(&worker2, 7, worker2_main, 0, top(stacks[6], kStackWords), P_WORKER2);
            k_start(&worker2);
            ++result[10];
        }
        /* One thread a field on the stacks in turn, destroyed first when it is still waiting; and a
           message for the one half the ring away. */
        j = field % kSpawned;
        if (spawned[j].state != K_FREE) k_destroy(&spawned[j]);
        k_queue_init(&spawn_q[j], spawn_buf[j], 2);
        k_create(&spawned[j], 100 + j, spawned_main, j, top(spawn_stacks[j], kSpawnStackWords), P_SPAWNED);
        k_start(&spawned[j]);
        ++result[11];
        j = (j + kSpawned / 2) % kSpawned;
        if (spawned[j].state != K_FREE) k_send(&spawn_q[j], field);
        result[13] = k_overflows;
        result[14] = k_unexpected;
        result[17] = alive();
    }
}

static void idle_main(u32 unused) {
    (void)unused;
    for (;;) {
    }
}

void program_main(void) {
    static const struct {
        Thread* t;
        void (*entry)(u32);
        int priority;
    } kThreads[] = {
        {&idle_thread, idle_main, P_IDLE},  {&vi_thread, vi_main, P_VI},     {&timer_thread, timer_main, P_TIMER},
        {&pi_thread, pi_main, P_PI},        {&draw_thread, draw_main, P_DRAW}, {&fpu_thread, fpu_main, P_FPU},
        {&worker2, worker2_main, P_WORKER2},
    };
    u32 i, j;
    union {
        double d;
        u32 w[2];
    } bits;
    for (i = 0; i < RESULT_WORDS; ++i) result[i] = 0;
    k_ready = 0;
    k_overflows = k_unexpected = 0;
    set_rounding(0);
    fpu_expected = fpu_work(fpu_steps);
    bits.d = fpu_expected;
    result[18] = bits.w[0];
    result[19] = bits.w[1];
    /* Black but for the pattern, which stays; the threads draw the other two bands. */
    for (i = 0; i < 2; ++i)
        for (j = 0; j < kWidth * kHeight; ++j)
            framebuffer[i][j] = j >= 16 * kWidth && j < 112 * kWidth ? pattern(j % kWidth, j / kWidth) : 1;

    k_queue_init(&vi_q, vi_buf, 16);
    k_queue_init(&timer_q, timer_buf, 16);
    k_queue_init(&pi_q, pi_buf, 4);
    k_queue_init(&pi_go_q, pi_go_buf, 16);
    k_queue_init(&draw_q, draw_buf, 16);
    k_queue_init(&fpu_q, fpu_buf, 16);
    k_queue_init(&never_q, never_buf, 1);
    for (i = 0; i < kSpawned; ++i) spawned[i].state = K_FREE;
    worker.state = K_FREE;

    for (i = 0; i < 4; ++i) ((volatile u32*)0xA0000180u)[i] = k_vector_stub[i];
    k_create(&boot, 0, 0, 0, 0, 100);
    k_running = &boot;
    for (i = 0; i < sizeof kThreads / sizeof kThreads[0]; ++i) {
        k_create(kThreads[i].t, (int)i + 1, kThreads[i].entry, 0, top(stacks[i], kStackWords), kThreads[i].priority);
        k_enqueue(&k_ready, kThreads[i].t);
        kThreads[i].t->state = K_READY;
    }

    reg_write(VI_V_INTR, 2);
    reg_write(VI_V_CURRENT, 0);
    reg_write(PI_STATUS, 2);
    reg_write(MI_MASK, 0x0080u | 0x0200u); /* the VI's and the PI's lines */
    MTC0(11, MFC0(9) + kTimerPeriod);
    /* The boot context is left behind, as the console's OS leaves it once its first thread runs. */
    k_destroy(&boot);
}
