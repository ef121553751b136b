/* Compute-heavy workload timed three ways: a CRC-32 over a buffer, a sort and a matrix product.
   Every run starts from state it builds itself, so it can repeat in one process. */
#include "program.h"

u32 result[RESULT_WORDS];

static u8 buffer[32768];
static u32 table[256];
static s32 keys[2048];
static float ma[24][24], mb[24][24], mc[24][24];

/* Shell sort, ascending and in place. The gap halves down to 1 (1024, 512, ... for n = 2048), and
   that last pass is a plain insertion sort, which guarantees full order. */
static void sort(s32* v, int n) {
    int gap, i, j;
    for (gap = n / 2; gap > 0; gap /= 2) {
        for (i = gap; i < n; ++i) {
            s32 t = v[i];
            for (j = i; j >= gap && v[j - gap] > t; j -= gap) v[j] = v[j - gap];
            v[j] = t;
        }
    }
}

void program_main(void) {
    u32 seed = 7, i, round, crc = 0;
    int r, c, n;
    for (i = 0; i < 256; ++i) {
        u32 v = i;
        int b;
        for (b = 0; b < 8; ++b) v = (v & 1) ? 0xEDB88320u ^ (v >> 1) : v >> 1;
        table[i] = v;
    }
    for (i = 0; i < sizeof(buffer); ++i) {
        /* Unsigned arithmetic wraps modulo 2^32. The seed restarts at 7 on every run and carries
           on into the keys below, so results repeat exactly. */
        seed = seed * 1664525u + 1013904223u;
        buffer[i] = (u8)(seed >> 24);
    }
    for (round = 0; round < 8; ++round) {
        /* The start value differs per round; eight identical passes would XOR to 0. */
        u32 v = 0xFFFFFFFFu ^ round;
        for (i = 0; i < sizeof(buffer); ++i) v = table[(v ^ buffer[i]) & 0xFF] ^ (v >> 8);
        crc ^= ~v;
    }
    result[0] = crc;
    for (round = 0; round < 4; ++round) {
        for (i = 0; i < 2048; ++i) {
            seed = seed * 1103515245u + 12345u;
            /* seed >> 4 lies in 0..0x0FFFFFFF, so keys span -0x8000000..0x7FFFFFF and the sort
               sees both signs. */
            keys[i] = (s32)(seed >> 4) - 0x8000000;
        }
        sort(keys, 2048);
        result[1 + round] = (u32)keys[round * 500];
    }
    for (r = 0; r < 24; ++r) {
        for (c = 0; c < 24; ++c) {
            ma[r][c] = (float)(r - c) * 0.25f;
            mb[r][c] = (float)(r + c) * 0.125f - 1.0f;
        }
    }
    for (round = 0; round < 6; ++round) {
        for (r = 0; r < 24; ++r) {
            for (c = 0; c < 24; ++c) {
                float s = 0.0f;
                for (n = 0; n < 24; ++n) s += ma[r][n] * mb[n][c];
                mc[r][c] = s;
            }
        }
        /* Feeds the product back into column `round` of ma, so each round depends on the one
           before. Source columns are 0, 5, 10, 15, 20, then 25 % 24 = 1. */
        for (r = 0; r < 24; ++r) ma[r][round] = mc[r][(round * 5) % 24] * 0.01f;
    }
    result[5] = (u32)(s32)(mc[3][7] * 1000.0f);
}
