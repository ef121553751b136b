/* A small preemptive kernel in the style of the console's OS (kernel_os.S, kernel_os.c): thread
 * records holding a whole saved context, a ready queue by priority, message queues that
 * interrupts and threads send to, a voluntary yield that saves the return address as the place
 * to resume, and an exception vector that saves the interrupted thread and dispatches the most
 * urgent one with ERET. kernel.c runs its threads and records what they saw. */
#ifndef TESSARO_KERNEL_H
#define TESSARO_KERNEL_H

/* The saved context at the start of a thread record, as the assembly reaches it. */
#define K_GPR 0      /* u64 gpr[32] */
#define K_HI 256
#define K_LO 264
#define K_PC 272     /* where the thread resumes: EPC, or the return address of k_yield */
#define K_SR 276     /* Status */
#define K_FCR31 280
#define K_FPR 288    /* u64 fpr[16]: the even/odd register pairs of the FPU's 32-bit mode */
#define K_STATE 428
#define K_FREE 0 /* states */
#define K_READY 1
#define K_RUNNING 2
#define K_WAITING 3

#define K_STATUS_BASE 0x30000000 /* CU0, CU1: the FPU usable in its 32-bit register mode */
#define K_STATUS_THREAD 0x30008401 /* that, IM2 (the RCP), IM7 (the timer) and IE */

#ifndef __ASSEMBLER__
#include "hw.h"

typedef unsigned long long u64;
typedef struct Thread Thread;

struct Thread {
    u64 gpr[32];
    u64 hi, lo;
    u32 pc, sr, fcr31, pad;
    u64 fpr[16];
    Thread* next;    /* in the queue it is in */
    Thread** queue;  /* that queue */
    int priority;
    int state;
    int id;
};

typedef struct {
    Thread* waiting; /* threads waiting to receive, most urgent first */
    u32 count, first, size;
    u32* msg;
} MsgQueue;

extern Thread* k_running;
extern Thread* k_ready;
extern u32 k_overflows;  /* messages dropped: a queue was full */
extern u32 k_unexpected; /* exceptions the kernel does not take */

/* kernel_os.S */
extern const u32 k_vector_stub[4];
/* Saves the running thread (its return address as where it resumes) into `queue` (none: 0) and
 * runs the most urgent ready thread. Interrupts off. */
void k_yield(Thread** queue);
/* Runs the most urgent ready thread; the running one is not saved. */
void k_run_next(void) __attribute__((noreturn));

/* kernel_os.c */
u32 k_disable(void);
void k_restore(u32 enabled);
void k_enqueue(Thread** queue, Thread* t);
Thread* k_pop(Thread** queue);
void k_create(Thread* t, int id, void (*entry)(u32), u32 arg, void* stack_top, int priority);
void k_start(Thread* t);
void k_destroy(Thread* t); /* the running thread: never returns */
void k_queue_init(MsgQueue* q, u32* msg, u32 size);
void k_send(MsgQueue* q, u32 msg); /* a receiver more urgent than the sender runs at once */
u32 k_recv(MsgQueue* q);           /* waits while the queue is empty */
/* Interrupt sources, called by the exception entry: what each one sends where. */
void k_on_vi(void);
void k_on_timer(void);
void k_on_pi(void);
/* The exception entry's C part, with Cause: which thread runs next. */
Thread* k_on_exception(u32 cause);
/* Interrupt context: a message, with no switch (the exception's end decides that). */
void k_post(MsgQueue* q, u32 msg);

#define MFC0(reg) ({ u32 v_; __asm__ volatile("mfc0 %0, $" #reg "\n\tnop" : "=r"(v_)); v_; })
#define MTC0(reg, v) __asm__ volatile("mtc0 %0, $" #reg "\n\tnop\n\tnop" : : "r"(v) : "memory")
#endif
#endif
