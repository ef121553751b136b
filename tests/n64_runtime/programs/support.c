/* What the compiler may call and the cross libgcc/libc cannot supply (they hold instructions the
   VR4300 lacks): block copies and 64-bit division. */
typedef unsigned long size_t;
typedef unsigned long long u64;
typedef long long s64;

void* memcpy(void* dst, const void* src, size_t n) {
    unsigned char* d = dst;
    const unsigned char* s = src;
    while (n--) *d++ = *s++;
    return dst;
}

void* memset(void* dst, int c, size_t n) {
    unsigned char* d = dst;
    while (n--) *d++ = (unsigned char)c;
    return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
    unsigned char* d = dst;
    const unsigned char* s = src;
    /* When dst lies above src the copy runs from the last byte down, so overlapping source bytes
       are read before they are overwritten. */
    if (d < s) {
        while (n--) *d++ = *s++;
    } else {
        while (n--) d[n] = s[n];
    }
    return dst;
}

/* Binary long division, one quotient bit per pass. r stays below den between passes and never
   exceeds the bits of num taken so far, so the shift loses nothing. 7 / 2 gives 3 with *rem = 1. */
static u64 udivmod(u64 num, u64 den, u64* rem) {
    u64 quot = 0, r = 0;
    int bit;
    if (den == 0) {
        *rem = num;
        /* No trap on a zero divisor: the quotient is all ones and the remainder is num. */
        return ~0ull;
    }
    for (bit = 63; bit >= 0; --bit) {
        r = (r << 1) | ((num >> bit) & 1);
        if (r >= den) {
            r -= den;
            quot |= 1ull << bit;
        }
    }
    *rem = r;
    return quot;
}

u64 __udivdi3(u64 a, u64 b) { u64 r; return udivmod(a, b, &r); }
u64 __umoddi3(u64 a, u64 b) { u64 r; udivmod(a, b, &r); return r; }

s64 __divdi3(s64 a, s64 b) {
    u64 r;
    /* Negating as u64 turns the most negative argument into 2^63 without signed overflow. -7 / 2
       divides 7 by 2, and the differing signs make the 3 into -3. */
    u64 q = udivmod(a < 0 ? -(u64)a : (u64)a, b < 0 ? -(u64)b : (u64)b, &r);
    return (a < 0) != (b < 0) ? -(s64)q : (s64)q;
}

s64 __moddi3(s64 a, s64 b) {
    u64 r;
    udivmod(a < 0 ? -(u64)a : (u64)a, b < 0 ? -(u64)b : (u64)b, &r);
    /* The remainder follows the dividend's sign alone: -7 % 2 is -1 and 7 % -2 is 1. */
    return a < 0 ? -(s64)r : (s64)r;
}

/* Variable 64-bit shifts, which -Os leaves to libgcc; written on 32-bit halves so that they do
   not call themselves. */
typedef union {
    u64 all;
    struct { unsigned int high, low; } half; /* big-endian word order */
} Split;

u64 __ashldi3(u64 v, int s) {
    Split in, out;
    in.all = v;
    /* A zero count must leave early, as the 32 - s below would shift a 32-bit word by 32. Counts
       run from 0 to 63; v = 1 with s = 36 gives high = 1 << 4, low = 0. */
    if (s == 0) return v;
    if (s >= 32) {
        out.half.high = in.half.low << (s - 32);
        out.half.low = 0;
    } else {
        out.half.high = (in.half.high << s) | (in.half.low >> (32 - s));
        out.half.low = in.half.low << s;
    }
    return out.all;
}

u64 __lshrdi3(u64 v, int s) {
    Split in, out;
    in.all = v;
    if (s == 0) return v;
    if (s >= 32) {
        out.half.low = in.half.high >> (s - 32);
        out.half.high = 0;
    } else {
        out.half.low = (in.half.low >> s) | (in.half.high << (32 - s));
        out.half.high = in.half.high >> s;
    }
    return out.all;
}

s64 __ashrdi3(s64 v, int s) {
    Split in, out;
    in.all = (u64)v;
    if (s == 0) return v;
    if (s >= 32) {
        out.half.low = (unsigned int)((int)in.half.high >> (s - 32));
        /* Fills the high word with copies of the sign bit. -2^40 >> 36 gives low 0xFFFFFFF0 and
           high 0xFFFFFFFF, which is -16. */
        out.half.high = (unsigned int)((int)in.half.high >> 31);
    } else {
        out.half.low = (in.half.low >> s) | (in.half.high << (32 - s));
        out.half.high = (unsigned int)((int)in.half.high >> s);
    }
    return (s64)out.all;
}
