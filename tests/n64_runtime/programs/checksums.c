/* Integer work: table-driven CRC-32, FNV-1a, Adler-32, 64-bit arithmetic and division, signed
   division of negative numbers, shifts and rotates. */
#include "program.h"

/* Hashes a buffer of generated bytes three ways, then runs 64-bit and signed 32-bit arithmetic on
   fixed values. Each answer goes to the next word of result through k, 86 in all. The CRC table
   must be built first, since crc32 and the closing shift loop both read it. */
u32 result[RESULT_WORDS];

static u8 data[1024];
static u32 crc_table[256];

static void fill(u32 seed) {
    u32 i;
    for (i = 0; i < sizeof(data); ++i) {
        seed = seed * 1664525u + 1013904223u;
        data[i] = (u8)(seed >> 24);
    }
}

static u32 crc32(const u8* p, u32 n) {
    u32 c = 0xFFFFFFFFu;
    while (n--) c = crc_table[(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

static u32 fnv1a(const u8* p, u32 n) {
    u32 h = 2166136261u;
    while (n--) h = (h ^ *p++) * 16777619u;
    return h;
}

static u32 adler32(const u8* p, u32 n) {
    u32 a = 1, b = 0;
    while (n--) {
        a = (a + *p++) % 65521u;
        /* a is already reduced here, so both sums stay below 65521 and fit the 16-bit halves of
           the returned word. */
        b = (b + a) % 65521u;
    }
    return (b << 16) | a;
}

/* Masking both counts makes s = 0 return v instead of shifting by 32, which C leaves undefined.
   rotl(0x80000001, 3) is 8 | 4 = 0xC. */
static u32 rotl(u32 v, u32 s) { return (v << (s & 31)) | (v >> ((32 - s) & 31)); }

void program_main(void) {
    u32 i, k = 0;
    for (i = 0; i < 256; ++i) {
        u32 c = i;
        int j;
        /* Takes the lowest bit first, which is why crc32 shifts right and indexes by the low byte. */
        for (j = 0; j < 8; ++j) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[i] = c;
    }
    fill(12345);
    result[k++] = crc32(data, sizeof(data));
    result[k++] = fnv1a(data, sizeof(data));
    result[k++] = adler32(data, sizeof(data));
    /* The usual CRC-32 check input, giving 0xCBF43926. */
    result[k++] = crc32((const u8*)"123456789", 9);
    {
        u64 x = 0x0123456789ABCDEFull, acc = 0;
        s64 s = -0x0FEDCBA987654321ll;
        for (i = 0; i < 16; ++i) {
            acc += x * (u64)(i + 3);
            acc ^= acc >> 13;
            x = x * 6364136223846793005ull + 1442695040888963407ull;
        }
        result[k++] = (u32)(acc >> 32);
        result[k++] = (u32)acc;
        result[k++] = (u32)(x / 1000003u);
        result[k++] = (u32)(x % 1000003u);
        result[k++] = (u32)((u64)(s / 12345) >> 32);
        result[k++] = (u32)(s / 12345);
        result[k++] = (u32)(s % 12345);
        result[k++] = (u32)((u64)s >> 60);
        result[k++] = (u32)(s >> 40);
        result[k++] = (u32)(((u64)s * 77u) >> 7);
    }
    {
        s32 a = -1000001, b = 7, c = -13;
        /* Division truncates toward zero and the remainder takes the dividend's sign: -142857 and
           -2 for b, 76923 and -2 for c. */
        result[k++] = (u32)(a / b);
        result[k++] = (u32)(a % b);
        result[k++] = (u32)(a / c);
        result[k++] = (u32)(a % c);
        result[k++] = (u32)((s64)a * c >> 3);
        result[k++] = (u32)(a >> 5);
        result[k++] = (u32)a >> 5;
        result[k++] = rotl(0x80000001u, 3) ^ rotl(0x12345678u, 29);
    }
    for (i = 0; i < 64; ++i) {
        u32 v = crc_table[i * 4];
        result[k++] = (v >> (i & 31)) ^ (v << ((i * 7) & 31)) ^ (u32)((s32)v >> (i & 15));
    }
}
