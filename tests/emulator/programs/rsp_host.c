/* RSP microcode on the emulators and on the runtime alike. Each image (programs/rsp/*.rsp, made
   into rsp_ucode.c by korvix_rspasm) is loaded into IMEM and DMEM by SP DMA, given its parameters
   in DMEM, started by clearing HALT and waited for until it halts; it writes its records to RDRAM
   itself, where the test reads them. Before that, the CPU's own view of the SP registers. DMEM
   holds the boot code this program returns to: it is kept aside and put back at the end.
   result[] (hw.h):
     1-3   SP_STATUS, SP_PC and the semaphore after boot
     4-9   a DMA from RDRAM of 16 bytes at misaligned addresses: MEM_ADDR, DRAM_ADDR, RD_LEN,
           WR_LEN after it, and the first two DMEM words it wrote
     10-13 3 lines of 8 bytes, skip 8, to IMEM from 0x1FF8 (wrapping): MEM_ADDR, DRAM_ADDR and the
           IMEM words at 0x1FF8 and 0x1000
     14-18 DMEM to RDRAM, 2 lines of 8, skip 16: DRAM_ADDR, WR_LEN, the RDRAM words at +0, +24, +16
     19-26 SP_STATUS after writes of: set sstep and interrupt on break; both cleared; signal 0's
           clear and set bits together; interrupt on break's clear and set together; set
           signals 1-7; clear them; MI_INTR's SP bit after "set interrupt", after "clear"
     27-30 the semaphore: read, read again, after a write, after a second write
     31    SP_PC after writing 0x123       32 SP_PC after writing 0x124
     33    SP_STATUS after signal 3 set and then its clear and set bits written together
     40+4k microcode k: SP_STATUS after it, SP_PC, polls until halted (kTimedOut: it never did),
           MI_INTR's SP bit (interrupt on break set) */
#include "hw.h"

volatile u32 result[RESULT_WORDS];
/* The results through KSEG1: cen64 models the data cache, and the test reads RDRAM. */
#define results ((volatile u32*)uncached(result))

enum {
    SP_DMEM = 0x04000000,
    SP_IMEM = 0x04001000,
    SP_MEM_ADDR = 0x04040000,
    SP_DRAM_ADDR = 0x04040004,
    SP_RD_LEN = 0x04040008,
    SP_WR_LEN = 0x0404000C,
    SP_STATUS = 0x04040010,
    SP_DMA_BUSY = 0x04040018,
    SP_SEMAPHORE = 0x0404001C,
    SP_PC = 0x04080000,
};
enum { ST_HALT = 1, ST_BROKE = 2 };
enum {
    W_CLR_HALT = 1 << 0, W_SET_HALT = 1 << 1, W_CLR_BROKE = 1 << 2, W_CLR_INTR = 1 << 3, W_SET_INTR = 1 << 4,
    W_CLR_SSTEP = 1 << 5, W_SET_SSTEP = 1 << 6, W_CLR_IOB = 1 << 7, W_SET_IOB = 1 << 8,
};
#define W_CLR_SIG(n) (1u << (9 + 2 * (n)))
#define W_SET_SIG(n) (1u << (10 + 2 * (n)))

/* Where the microcode leaves its records (physical RDRAM; the test reads them there). */
#define VECTOR_RECORDS 0x00400000u
#define MEMORY_RECORDS 0x00440000u
#define SCALAR_RECORDS 0x00480000u
#define VECTOR_CASES 12
#define CASE_SIZE 112

extern const unsigned char rsp_vector_ops_imem[], rsp_vector_ops_dmem[];
extern const unsigned int rsp_vector_ops_imem_size, rsp_vector_ops_dmem_size;
extern const unsigned char rsp_vector_memory_imem[], rsp_vector_memory_dmem[];
extern const unsigned int rsp_vector_memory_imem_size, rsp_vector_memory_dmem_size;
extern const unsigned char rsp_scalar_imem[], rsp_scalar_dmem[];
extern const unsigned int rsp_scalar_imem_size, rsp_scalar_dmem_size;

/* The boot code runs from DMEM and this program returns into it: DMEM is kept here meanwhile. */
static u32 boot_dmem[0x400];

static u8 dma_source[64] __attribute__((aligned(16)));
static u8 dma_target[64] __attribute__((aligned(16)));

static void wait_dma(void) { wait_clear(SP_DMA_BUSY, 1, kTicksPerField); }

static void dma_in(u32 sp_addr, u32 dram, u32 length) {
    reg_write(SP_MEM_ADDR, sp_addr);
    reg_write(SP_DRAM_ADDR, dram);
    reg_write(SP_RD_LEN, length);
    wait_dma();
}

static void put_dmem(u32 offset, u32 value) { reg_write(SP_DMEM + offset, value); }

static u32 rng = 0x2545F491u;
static u32 next(void) {
    rng = rng * 1664525u + 1013904223u;
    return rng >> 8 | rng << 24;
}

/* The vector cases: lanes mostly from the values where arithmetic turns over, the rest random;
   the first case has every flag clear, the second every flag set. */
static void write_vector_cases(void) {
    static const unsigned short kEdges[16] = {0x0000, 0x0001, 0xFFFF, 0x7FFF, 0x8000, 0x8001, 0xFFFE, 0x0002,
                                              0x4000, 0xC000, 0x7FFE, 0x00FF, 0xFF00, 0x0100, 0x3FFF, 0x1234};
    u32 c, w;
    for (c = 0; c < VECTOR_CASES; ++c) {
        const u32 base = c * CASE_SIZE;
        for (w = 0; w < 48; ++w) {
            u32 hi = next() & 0xFFFF, lo = next() & 0xFFFF;
            if (c < 8 && (next() & 3) != 0) hi = kEdges[next() & 15];
            if (c < 8 && (next() & 3) != 0) lo = kEdges[next() & 15];
            put_dmem(base + 4 * w, hi << 16 | lo);
        }
        if (c == 0) {
            put_dmem(base + 96, 0);
            put_dmem(base + 100, 0);
        } else if (c == 1) {
            put_dmem(base + 96, 0xFFFFFFFFu);
            put_dmem(base + 100, 0x00FF0000u);
        } else {
            put_dmem(base + 96, next());
            put_dmem(base + 100, next() & 0x00FF0000u);
        }
        put_dmem(base + 104, 0);
        put_dmem(base + 108, 0);
    }
    put_dmem(0xFF0, VECTOR_RECORDS);
    put_dmem(0xFF4, VECTOR_CASES);
}

static void write_memory_params(void) {
    static const u32 kAligns[] = {0, 1, 7, 8, 15};
    u32 i;
    put_dmem(0xFC0, MEMORY_RECORDS);
    put_dmem(0xFC4, sizeof kAligns / sizeof kAligns[0]);
    for (i = 0; i < sizeof kAligns / sizeof kAligns[0]; ++i) put_dmem(0xFC8 + 4 * i, kAligns[i]);
}

static void write_scalar_params(void) { put_dmem(0xFF0, SCALAR_RECORDS); }

struct Ucode {
    const unsigned char* imem;
    const unsigned int* imem_size;
    const unsigned char* dmem;
    const unsigned int* dmem_size;
    void (*params)(void);
};

static const struct Ucode kUcodes[] = {
    {rsp_vector_ops_imem, &rsp_vector_ops_imem_size, rsp_vector_ops_dmem, &rsp_vector_ops_dmem_size,
     write_vector_cases},
    {rsp_vector_memory_imem, &rsp_vector_memory_imem_size, rsp_vector_memory_dmem, &rsp_vector_memory_dmem_size,
     write_memory_params},
    {rsp_scalar_imem, &rsp_scalar_imem_size, rsp_scalar_dmem, &rsp_scalar_dmem_size, write_scalar_params},
};

static void run_ucode(const struct Ucode* u, volatile u32* record) {
    u32 polls;
    /* DMEM cleared first, so that nothing of an earlier image or of the boot code stays. */
    u32 i;
    for (i = 0; i < 0x1000; i += 4) put_dmem(i, 0);
    dma_in(0x1000, phys_of(u->imem), (*u->imem_size + 7) / 8 * 8 - 1);
    if (*u->dmem_size) dma_in(0x0000, phys_of(u->dmem), (*u->dmem_size + 7) / 8 * 8 - 1);
    u->params();
    reg_write(SP_PC, 0);
    reg_write(SP_STATUS, W_CLR_HALT | W_CLR_BROKE | W_CLR_INTR | W_SET_IOB);
    polls = wait_set(SP_STATUS, ST_HALT, 60 * kTicksPerField);
    record[0] = reg_read(SP_STATUS);
    record[1] = reg_read(SP_PC);
    record[2] = polls;
    record[3] = reg_read(MI_INTR) & MI_SP;
    reg_write(SP_STATUS, W_CLR_BROKE | W_CLR_INTR | W_CLR_IOB);
}

void program_main(void) {
    volatile u8* src = uncached(dma_source);
    volatile u8* dst = uncached(dma_target);
    u32 i;
    for (i = 0; i < 0x400; ++i) boot_dmem[i] = reg_read(SP_DMEM + 4 * i);
    results[1] = reg_read(SP_STATUS);
    results[2] = reg_read(SP_PC);
    results[3] = reg_read(SP_SEMAPHORE);
    reg_write(SP_SEMAPHORE, 0);

    for (i = 0; i < sizeof dma_source; ++i) src[i] = (u8)(i * 11 + 3);
    dma_in(0x105, phys_of(dma_source) + 3, 15);
    results[4] = reg_read(SP_MEM_ADDR);
    results[5] = reg_read(SP_DRAM_ADDR) - phys_of(dma_source);
    results[6] = reg_read(SP_RD_LEN);
    results[7] = reg_read(SP_WR_LEN);
    results[8] = reg_read(SP_DMEM + 0x100);
    results[9] = reg_read(SP_DMEM + 0x104);

    dma_in(0x1FF8, phys_of(dma_source), 0x00802007u);
    results[10] = reg_read(SP_MEM_ADDR);
    results[11] = reg_read(SP_DRAM_ADDR) - phys_of(dma_source);
    results[12] = reg_read(SP_IMEM + 0xFF8);
    results[13] = reg_read(SP_IMEM);

    for (i = 0; i < sizeof dma_target; ++i) dst[i] = 0xEE;
    put_dmem(0x200, 0x01020304u);
    put_dmem(0x204, 0x05060708u);
    put_dmem(0x208, 0x090A0B0Cu);
    put_dmem(0x20C, 0x0D0E0F10u);
    reg_write(SP_MEM_ADDR, 0x200);
    reg_write(SP_DRAM_ADDR, phys_of(dma_target));
    reg_write(SP_WR_LEN, 0x01001007u);
    wait_dma();
    results[14] = reg_read(SP_DRAM_ADDR) - phys_of(dma_target);
    results[15] = reg_read(SP_WR_LEN);
    results[16] = *(volatile u32*)(dst + 0);
    results[17] = *(volatile u32*)(dst + 24);
    results[18] = *(volatile u32*)(dst + 16);

    reg_write(SP_STATUS, W_SET_SSTEP | W_SET_IOB);
    results[19] = reg_read(SP_STATUS);
    reg_write(SP_STATUS, W_CLR_SSTEP | W_CLR_IOB);
    results[20] = reg_read(SP_STATUS);
    reg_write(SP_STATUS, W_CLR_SIG(0) | W_SET_SIG(0));
    results[21] = reg_read(SP_STATUS);
    reg_write(SP_STATUS, W_CLR_IOB | W_SET_IOB);
    results[22] = reg_read(SP_STATUS);
    reg_write(SP_STATUS, W_SET_SIG(1) | W_SET_SIG(2) | W_SET_SIG(3) | W_SET_SIG(4) | W_SET_SIG(5) | W_SET_SIG(6) |
                             W_SET_SIG(7));
    results[23] = reg_read(SP_STATUS);
    reg_write(SP_STATUS, W_CLR_SIG(0) | W_CLR_SIG(1) | W_CLR_SIG(2) | W_CLR_SIG(3) | W_CLR_SIG(4) | W_CLR_SIG(5) |
                             W_CLR_SIG(6) | W_CLR_SIG(7) | W_CLR_IOB);
    results[24] = reg_read(SP_STATUS);
    reg_write(SP_STATUS, W_SET_INTR);
    results[25] = reg_read(MI_INTR) & MI_SP;
    reg_write(SP_STATUS, W_CLR_INTR);
    results[26] = reg_read(MI_INTR) & MI_SP;

    results[27] = reg_read(SP_SEMAPHORE);
    results[28] = reg_read(SP_SEMAPHORE);
    reg_write(SP_SEMAPHORE, 0);
    results[29] = reg_read(SP_SEMAPHORE);
    reg_write(SP_SEMAPHORE, 0);
    results[30] = reg_read(SP_SEMAPHORE);
    reg_write(SP_SEMAPHORE, 0);

    reg_write(SP_PC, 0x123);
    results[31] = reg_read(SP_PC);
    reg_write(SP_PC, 0x124);
    results[32] = reg_read(SP_PC);
    reg_write(SP_STATUS, W_SET_SIG(3));
    reg_write(SP_STATUS, W_CLR_SIG(3) | W_SET_SIG(3));
    results[33] = reg_read(SP_STATUS);
    reg_write(SP_STATUS, W_CLR_SIG(3));

    for (i = 0; i < sizeof kUcodes / sizeof kUcodes[0]; ++i) run_ucode(&kUcodes[i], &results[40 + 4 * i]);
    for (i = 0; i < 0x400; ++i) put_dmem(4 * i, boot_dmem[i]);
    results[RESULT_POLL_GAP] = poll_worst_gap;
    results[0] = kDone;
}
