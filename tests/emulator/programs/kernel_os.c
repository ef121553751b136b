/* The kernel's C part (kernel.h): queues, threads, message queues, and the exception's decision. */
#include "kernel.h"

Thread* k_running;
Thread* k_ready;
u32 k_overflows;
u32 k_unexpected;

static u64 sx(u32 v) { return (u64)(long long)(int)v; }

u32 k_disable(void) {
    const u32 status = MFC0(12);
    MTC0(12, status & ~1u);
    return status & 1u;
}

void k_restore(u32 enabled) { MTC0(12, MFC0(12) | enabled); }

/* After every thread of the same or higher priority: first come, first served among equals. */
void k_enqueue(Thread** queue, Thread* t) {
    Thread** at = queue;
    while (*at && (*at)->priority >= t->priority) at = &(*at)->next;
    t->next = *at;
    *at = t;
    t->queue = queue;
    t->state = K_WAITING;
}

Thread* k_pop(Thread** queue) {
    Thread* t = *queue;
    if (t) {
        *queue = t->next;
        t->next = 0;
        t->queue = 0;
    }
    return t;
}

static void k_unlink(Thread* t) {
    Thread** at = t->queue;
    if (!at) return;
    while (*at && *at != t) at = &(*at)->next;
    if (*at) *at = t->next;
    t->next = 0;
    t->queue = 0;
}

static void k_thread_exit(void) { k_destroy(k_running); }

void k_create(Thread* t, int id, void (*entry)(u32), u32 arg, void* stack_top, int priority) {
    u32 i;
    for (i = 0; i < sizeof *t / 4; ++i) ((u32*)t)[i] = 0;
    t->gpr[4] = sx(arg);
    t->gpr[29] = sx((u32)stack_top - 16);
    t->gpr[31] = sx((u32)k_thread_exit); /* where its entry returns to */
    t->pc = (u32)entry;
    t->sr = K_STATUS_THREAD;
    t->priority = priority;
    t->id = id;
    t->state = K_FREE;
}

void k_start(Thread* t) {
    const u32 s = k_disable();
    k_enqueue(&k_ready, t);
    t->state = K_READY;
    if (t->priority > k_running->priority) k_yield(&k_ready);
    k_restore(s);
}

void k_destroy(Thread* t) {
    const u32 s = k_disable();
    if (t == k_running) {
        t->state = K_FREE;
        k_run_next();
    }
    k_unlink(t);
    t->state = K_FREE;
    k_restore(s);
}

void k_queue_init(MsgQueue* q, u32* msg, u32 size) {
    q->waiting = 0;
    q->count = q->first = 0;
    q->size = size;
    q->msg = msg;
}

/* A waiting receiver becomes ready; true when it outranks the running thread. */
static int k_deliver(MsgQueue* q, u32 msg) {
    Thread* t;
    if (q->count == q->size) {
        ++k_overflows;
        return 0;
    }
    q->msg[(q->first + q->count) % q->size] = msg;
    ++q->count;
    t = k_pop(&q->waiting);
    if (!t) return 0;
    k_enqueue(&k_ready, t);
    t->state = K_READY;
    return t->priority > k_running->priority;
}

void k_post(MsgQueue* q, u32 msg) { k_deliver(q, msg); }

void k_send(MsgQueue* q, u32 msg) {
    const u32 s = k_disable();
    if (k_deliver(q, msg)) k_yield(&k_ready);
    k_restore(s);
}

u32 k_recv(MsgQueue* q) {
    const u32 s = k_disable();
    u32 msg;
    while (q->count == 0) k_yield(&q->waiting);
    msg = q->msg[q->first];
    q->first = (q->first + 1) % q->size;
    --q->count;
    k_restore(s);
    return msg;
}

Thread* k_on_exception(u32 cause) {
    Thread* t;
    if (((cause >> 2) & 31) != 0) {
        /* Nothing here raises another kind: count it and go on past the instruction. */
        ++k_unexpected;
        result[20] = cause;
        result[21] = k_running->pc;
        k_running->pc += 4;
        return k_running;
    }
    if (cause & 0x8000u) k_on_timer();
    if (cause & 0x0400u) {
        const u32 lines = reg_read(MI_INTR) & reg_read(MI_MASK);
        if (lines & MI_VI) k_on_vi();
        if (lines & MI_PI) k_on_pi();
    }
    /* Preemption: the most urgent ready thread runs if it outranks the interrupted one. */
    if (k_ready && k_ready->priority > k_running->priority) {
        t = k_running;
        k_enqueue(&k_ready, t);
        t->state = K_READY;
        return k_pop(&k_ready);
    }
    return k_running;
}
