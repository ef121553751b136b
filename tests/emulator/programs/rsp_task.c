/* An RSP task started and waited for as a libultra program does it, in our own code: a task record
   (the layout of libultra's OSTask), the load and start of osSpTaskLoad and osSpTaskStartGo (clear
   the signals, set interrupt on break, the record into DMEM at 0xFC0, the boot microcode into
   IMEM, SP_PC, then clear HALT and BROKE), the SP event's message registered as osSetEventMesg
   does, and a blocking receive on its queue. Two threads, main and idle; the program's own
   exception vector and kernel (rsp_task_kernel.S) turn the SP interrupt at the task's end (signal 2,
   task done) into the message, which wakes main. The microcode (rsp/task_boot.rsp, task_add.rsp)
   adds two vectors from the task's data.
   result[] (hw.h):
     1 the message main received            2 messages posted    3 interrupts taken
     4 main blocked in its receive (0 or 1)  5 the idle thread ran (0 or 1)
     6-9 the sum as the task wrote it back  10 SP_STATUS after (halt, broke, signal 2)
     11 MI_INTR's SP bit after the handler   12 SP_PC after the task
     13 Count ticks from the start to the message */
#include "hw.h"

volatile u32 result[RESULT_WORDS];
#define results ((volatile u32*)uncached(result))

enum {
    SP_DMEM = 0x04000000, SP_MEM_ADDR = 0x04040000, SP_DRAM_ADDR = 0x04040004, SP_RD_LEN = 0x04040008,
    SP_STATUS = 0x04040010, SP_DMA_BUSY = 0x04040018, SP_PC = 0x04080000,
};
enum { ST_HALT = 1, ST_BROKE = 2, ST_DMA_BUSY = 4, ST_DMA_FULL = 8, ST_IO_FULL = 16, ST_SIG2 = 1 << 9 };
enum {
    W_CLR_HALT = 1 << 0, W_CLR_BROKE = 1 << 2, W_CLR_INTR = 1 << 3, W_CLR_SSTEP = 1 << 5, W_SET_IOB = 1 << 8,
    W_CLR_SIG0 = 1 << 9, W_CLR_SIG1 = 1 << 11, W_CLR_SIG2 = 1 << 13,
};
#define kTaskDone 0x5350444Eu /* "SPDN" */

extern const unsigned char rsp_task_boot_imem[], rsp_task_add_imem[];
extern const unsigned int rsp_task_boot_imem_size, rsp_task_add_imem_size;
extern const u32 vector_stub[4];

#define MFC0(reg) ({ u32 v_; __asm__ volatile("mfc0 %0, $" #reg : "=r"(v_)); v_; })
#define MTC0(reg, v) __asm__ volatile("mtc0 %0, $" #reg "\n\tnop\n\tnop" : : "r"(v) : "memory")

/* libultra's OSTask, 64 bytes: addresses are physical once loaded. */
typedef struct {
    u32 type, flags;
    u32 ucode_boot, ucode_boot_size;
    u32 ucode, ucode_size;
    u32 ucode_data, ucode_data_size;
    u32 dram_stack, dram_stack_size;
    u32 output_buff, output_buff_size;
    u32 data_ptr, data_size;
    u32 yield_data_ptr, yield_data_size;
} Task;

/* Threads and message queues (rsp_task_kernel.S knows the record's first 144 bytes). */
typedef struct Queue {
    u32 count, first;
    u32 msgs[4];
} Queue;
typedef struct Thread {
    u32 regs[32];
    u32 hi, lo, pc, sr;
    u32 priority;
    u32 waiting; /* 1 while it waits on `on` */
    Queue* on;
} Thread;

Thread* volatile current_thread;
static Thread main_thread, idle_thread;
static u8 idle_stack[1024] __attribute__((aligned(16)));
static Queue sp_queue;
static Queue* sp_event_queue;
static u32 sp_event_msg;
static volatile u32 posted, interrupts, blocked, idle_ran;

static u32 boot_dmem[0x400];
static Task task __attribute__((aligned(16)));
static short task_data[24] __attribute__((aligned(16)));

static void post(Queue* q, u32 msg) {
    if (q->count < 4) {
        q->msgs[(q->first + q->count) & 3] = msg;
        ++q->count;
        ++posted;
    }
    if (main_thread.waiting && main_thread.on == q) main_thread.waiting = 0;
    if (idle_thread.waiting && idle_thread.on == q) idle_thread.waiting = 0;
}

/* The highest-priority thread not waiting. */
static void dispatch(void) {
    current_thread = main_thread.waiting ? &idle_thread : &main_thread;
}

/* The SP interrupt: acknowledged; at the task's end (signal 2) the SP event's message. */
static void sp_interrupt(void) {
    const u32 status = reg_read(SP_STATUS);
    reg_write(SP_STATUS, W_CLR_INTR);
    if (status & ST_SIG2) {
        reg_write(SP_STATUS, W_CLR_SIG2);
        if (sp_event_queue) post(sp_event_queue, sp_event_msg);
    }
}

void kernel_exception(u32 cause) {
    const u32 code = (cause >> 2) & 31;
    if (code == 8) {
        current_thread->pc += 4; /* SYSCALL: a thread gave way */
    } else if (code == 0) {
        ++interrupts;
        if ((cause & 0x400) && (reg_read(MI_INTR) & reg_read(MI_MASK) & MI_SP)) sp_interrupt();
    }
    dispatch();
}

static u32 disable_interrupts(void) {
    const u32 sr = MFC0(12);
    MTC0(12, sr & ~1u);
    return sr;
}
static void restore_interrupts(u32 sr) { MTC0(12, sr); }

/* osRecvMesg with OS_MESG_BLOCK: while the queue is empty the thread waits and gives way. */
static u32 recv_mesg(Queue* q) {
    u32 sr, msg;
    for (;;) {
        sr = disable_interrupts();
        if (q->count) break;
        current_thread->waiting = 1;
        current_thread->on = q;
        blocked = 1;
        __asm__ volatile("syscall" ::: "memory");
        restore_interrupts(sr);
    }
    msg = q->msgs[q->first];
    q->first = (q->first + 1) & 3;
    --q->count;
    restore_interrupts(sr);
    return msg;
}

static void idle(void) {
    idle_ran = 1;
    for (;;) {
    }
}

static void sp_dma_in(u32 sp_addr, u32 dram, u32 size) {
    while (reg_read(SP_STATUS) & (ST_DMA_BUSY | ST_DMA_FULL | ST_IO_FULL)) {
    }
    reg_write(SP_MEM_ADDR, sp_addr);
    reg_write(SP_DRAM_ADDR, dram);
    reg_write(SP_RD_LEN, size - 1);
    while (reg_read(SP_DMA_BUSY)) {
    }
}

/* osSpTaskLoad: the record into DMEM's last 64 bytes, the boot microcode into IMEM, SP_PC. */
static void sp_task_load(volatile Task* t) {
    reg_write(SP_STATUS, W_CLR_SIG0 | W_CLR_SIG1 | W_CLR_SIG2 | W_SET_IOB);
    while (!(reg_read(SP_STATUS) & ST_HALT)) {
    }
    reg_write(SP_PC, 0);
    sp_dma_in(0x1000 - sizeof(Task), phys_of(t), sizeof(Task));
    sp_dma_in(0x1000, t->ucode_boot, t->ucode_boot_size);
}

/* osSpTaskStartGo */
static void sp_task_start_go(void) {
    while (reg_read(SP_STATUS) & (ST_DMA_BUSY | ST_DMA_FULL | ST_IO_FULL)) {
    }
    reg_write(SP_STATUS, W_SET_IOB | W_CLR_SSTEP | W_CLR_BROKE | W_CLR_HALT);
}

void program_main(void) {
    volatile Task* t = (volatile Task*)uncached(&task);
    volatile short* data = (volatile short*)uncached(task_data);
    static const short kA[8] = {1, 2, 3, 4, 32767, -32768, -1, 100};
    static const short kB[8] = {10, 20, 30, 40, 1, -1, -1, -200};
    volatile u32* vector = (volatile u32*)0xA0000180u;
    u32 i, msg, start;
    for (i = 0; i < 0x400; ++i) boot_dmem[i] = reg_read(SP_DMEM + 4 * i);
    for (i = 0; i < 4; ++i) vector[i] = vector_stub[i];

    idle_thread.regs[29] = (u32)(idle_stack + sizeof idle_stack - 16);
    idle_thread.pc = (u32)idle;
    idle_thread.sr = 0x30000000u | 0x0400u | 0x2u | 0x1u; /* CU0|CU1, IM2, EXL (left by ERET), IE */
    idle_thread.priority = 1;
    main_thread.priority = 10;
    current_thread = &main_thread;
    sp_event_queue = &sp_queue; /* osSetEventMesg(OS_EVENT_SP, &sp_queue, kTaskDone) */
    sp_event_msg = kTaskDone;

    for (i = 0; i < 8; ++i) {
        data[i] = kA[i];
        data[8 + i] = kB[i];
        data[16 + i] = 0;
    }
    t->type = 0x10;
    t->flags = 0;
    t->ucode_boot = phys_of(rsp_task_boot_imem);
    t->ucode_boot_size = (rsp_task_boot_imem_size + 7) & ~7u;
    t->ucode = phys_of(rsp_task_add_imem) + 0x80; /* its code starts at IMEM 0x080 */
    t->ucode_size = (rsp_task_add_imem_size - 0x80 + 7) & ~7u;
    t->data_ptr = phys_of(task_data);
    t->data_size = sizeof task_data;

    reg_write(MI_MASK, 0x2); /* the SP line on */
    MTC0(12, 0x30000000u | 0x0400u | 0x1u);
    sp_task_load(t);
    start = count();
    sp_task_start_go();
    msg = recv_mesg(&sp_queue);
    results[13] = count() - start;
    MTC0(12, 0x30000000u);
    reg_write(MI_MASK, 0x1);

    results[1] = msg;
    results[2] = posted;
    results[3] = interrupts;
    results[4] = blocked;
    results[5] = idle_ran;
    for (i = 0; i < 4; ++i) results[6 + i] = ((u32)(unsigned short)data[16 + 2 * i] << 16) | (unsigned short)data[17 + 2 * i];
    results[10] = reg_read(SP_STATUS) & (ST_HALT | ST_BROKE | ST_SIG2);
    results[11] = reg_read(MI_INTR) & MI_SP;
    results[12] = reg_read(SP_PC);
    for (i = 0; i < 0x400; ++i) reg_write(SP_DMEM + 4 * i, boot_dmem[i]);
    results[RESULT_POLL_GAP] = poll_worst_gap;
    results[0] = kDone;
}
