/* Small helpers of the shape GCC gives at -O0: every argument is spilled to its home slot above the
   frame (offsets 8, 0xC, 0x10, 0x14 of a leaf's frame pointer) and read back from there. Such code
   looks to the analyzer like libultra's message-queue functions, so it is hooked; its results
   stay right only if the lifted bodies run. One of them is called a million times. */
#include "program.h"

u32 result[RESULT_WORDS];

typedef struct {
    u32 head;
    u32 count;
    u32 size;
    u32 slots[8];
} Mailbox;

static Mailbox boxes[2];

/* Four arguments, two of them used: stores at 8 and 0x14 without the four loads. */
static void box_init(Mailbox* box, u32 unused1, u32 unused2, u32 size) {
    box->head = 0;
    box->count = 0;
    box->size = size;
}

/* All four arguments read back, no decrement, a store at 8. */
static u32 mix4(u32 a, u32 b, u32 c, u32 d) { return (a ^ (b << 3)) + (c * 7u) - (d >> 1); }

/* The four loads and a decrement by one. */
static u32 span4(u32 first, u32 last, u32 step, u32 bias) { return (last - first) / step + bias - 1; }

static u32 box_put(Mailbox* box, u32 message, u32 tag, u32 flags) {
    u32 index;
    if (box->count >= box->size) return 0;
    index = (box->head + box->count) % box->size;
    box->slots[index] = message ^ tag ^ flags;
    box->count = box->count + 1;
    return 1;
}

static u32 box_take(Mailbox* box, u32* out, u32 tag, u32 flags) {
    if (box->count == 0) return 0;
    *out = box->slots[box->head] ^ tag ^ flags;
    box->head = (box->head + 1) % box->size;
    box->count = box->count - 1;
    return 1;
}

void program_main(void) {
    u32 k = 0, i, message;
    box_init(&boxes[0], 11, 22, 5);
    box_init(&boxes[1], 33, 44, 8);
    for (i = 0; i < 7; ++i) result[k++] = box_put(&boxes[0], mix4(i, i + 1, i * 3, 100 - i), 0x55u, i);
    result[k++] = boxes[0].count;
    for (i = 0; i < 3; ++i) {
        result[k++] = box_take(&boxes[0], &message, 0x55u, i);
        result[k++] = message;
    }
    for (i = 0; i < 4; ++i) result[k++] = box_put(&boxes[0], span4(i, 40 + i * i, 3, i), 0u, 0u);
    while (box_take(&boxes[0], &message, 0u, 0u)) {
        result[k++] = message;
        box_put(&boxes[1], message * 3u + 1u, 0x1234u, 0u);
    }
    result[k++] = boxes[0].head;
    result[k++] = boxes[1].count;
    while (box_take(&boxes[1], &message, 0x1234u, 0u)) result[k++] = message;
    result[k++] = mix4(0xDEADBEEFu, 0x01234567u, 0x89ABCDEFu, 0xFFFFFFFFu);
    result[k++] = span4(7, 1007, 10, 0x100);
    /* A hooked function in a long loop: the run's trace must stay small. */
    message = 1;
    for (i = 0; i < 1000000; ++i) message = mix4(message, i, message >> 7, 3);
    result[k++] = message;
    result[k] = k;
}
