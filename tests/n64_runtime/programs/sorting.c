/* Memory and control flow: quicksort with recursion, insertion sort of structures (struct copies
   go through memcpy), binary search, a dense switch, narrow signed/unsigned data and unaligned
   fields of a packed structure. */
#include "program.h"

/* Sorts generated integers and structures, searches the sorted integers, sums packed fields and
   runs a switch over 48 inputs, appending samples of each to result through k. One seed runs on
   from the integers into the structures, so changing the first loop changes both data sets. The
   search needs quicksort to have run. */
u32 result[RESULT_WORDS];

typedef struct {
    s16 key;
    u8 tag;
    s8 delta;
    u32 payload[3];
} Item;

/* Without padding an element takes 11 bytes, with word at offset 1, half at 5 and sword at 7, so
   the wider fields often fall on unaligned addresses. */
typedef struct __attribute__((packed)) {
    u8 head;
    u32 word;
    u16 half;
    s32 sword;
} Packed;

static s32 values[200];
static Item items[40];
static Packed packed[8];

/* Sorts v[lo..hi], both ends included. After a partition v[lo..j] holds nothing above the pivot
   and v[i..hi] nothing below it. Recursing into the shorter part and looping on the longer keeps
   the depth near log2 of the length. */
static void quicksort(s32* v, int lo, int hi) {
    while (lo < hi) {
        s32 pivot = v[(lo + hi) / 2];
        int i = lo, j = hi;
        while (i <= j) {
            while (v[i] < pivot) ++i;
            while (v[j] > pivot) --j;
            /* Elements equal to the pivot are swapped too; stepping both indexes afterwards is
               what stops the loop from hanging on duplicates. */
            if (i <= j) {
                s32 t = v[i];
                v[i] = v[j];
                v[j] = t;
                ++i;
                --j;
            }
        }
        if (j - lo < hi - i) {
            quicksort(v, lo, j);
            lo = i;
        } else {
            quicksort(v, i, hi);
            hi = j;
        }
    }
}

/* Needs v in ascending order. With duplicates it returns whichever match it meets first, not the
   lowest index; n = 0 gives -1. */
static int find(const s32* v, int n, s32 key) {
    int lo = 0, hi = n - 1;
    while (lo <= hi) {
        int mid = (lo + hi) >> 1;
        if (v[mid] == key) return mid;
        if (v[mid] < key) lo = mid + 1; else hi = mid - 1;
    }
    return -1;
}

static u32 classify(u32 x) {
    switch (x % 12) {
    case 0: return x * 3;
    case 1: return x ^ 0x55;
    case 2: return x + 1000;
    case 3: return x >> 1;
    case 4: return ~x;
    case 5: return x * x;
    case 6: return x - 77;
    case 7: return x | 0x8000;
    case 8: return x & 0xF0F0;
    case 9: return x << 3;
    case 10: return 42;
    default: return x + x / 3;
    }
}

void program_main(void) {
    u32 seed = 99, i, k = 0, sum = 0;
    for (i = 0; i < 200; ++i) {
        seed = seed * 1103515245u + 12345u;
        values[i] = (s32)(seed >> 8) - 0x400000;
    }
    quicksort(values, 0, 199);
    for (i = 0; i < 200; i += 10) result[k++] = (u32)values[i];
    result[k++] = (u32)find(values, 200, values[137]);
    result[k++] = (u32)find(values, 200, 12345678);

    for (i = 0; i < 40; ++i) {
        seed = seed * 1103515245u + 12345u;
        items[i].key = (s16)(seed >> 16);
        items[i].tag = (u8)(seed >> 3);
        items[i].delta = (s8)(seed >> 11);
        items[i].payload[0] = seed;
        items[i].payload[1] = i;
        items[i].payload[2] = ~seed;
    }
    for (i = 1; i < 40; ++i) {
        /* The copy is needed because shifting overwrites items[i]. j is signed since it reaches -1
           when cur belongs in front, and the strict comparison keeps equal keys in order. */
        Item cur = items[i];
        int j = (int)i - 1;
        while (j >= 0 && items[j].key > cur.key) {
            items[j + 1] = items[j];
            --j;
        }
        items[j + 1] = cur;
    }
    for (i = 0; i < 40; i += 4) {
        result[k++] = (u32)(s32)items[i].key;
        result[k++] = items[i].tag + (u32)(s32)items[i].delta;
        result[k++] = items[i].payload[1] ^ items[i].payload[2];
    }
    for (i = 0; i < 8; ++i) {
        packed[i].head = (u8)i;
        packed[i].word = 0x01020304u * (i + 1);
        packed[i].half = (u16)(0xFFF0 + i);
        packed[i].sword = -(s32)(i * 100000);
    }
    for (i = 0; i < 8; ++i) {
        sum = sum * 31 + packed[i].word + packed[i].half + (u32)packed[i].sword + packed[i].head;
    }
    result[k++] = sum;
    /* 7919 leaves 11 modulo 12, so x % 12 steps down 3, 2, 1, 0, 11 and so on, reaching each case
       four times. */
    for (i = 0; i < 48; ++i) result[k++] = classify(i * 7919u + 3);
}
