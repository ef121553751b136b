/* Floating point in both precisions: a matrix product, Newton iterations, a polynomial,
   conversions between integers and floats, and comparisons. Bit patterns are compared exactly. */
#include "program.h"

/* Runs fixed floating-point work and appends each answer to result through k: a double as its high
   word then its low word, a float as one word. Because raw bits are stored, regrouping an
   expression or changing its precision can change a result even when the value looks the same. */
u32 result[RESULT_WORDS];

/* Reads the same bytes through the union; a cast to u32 would convert the value instead. 1.0f
   gives 0x3F800000. */
static u32 bits_f(float f) {
    union { float f; u32 u; } v;
    v.f = f;
    return v.u;
}

static u64 bits_d(double d) {
    union { double d; u64 u; } v;
    v.d = d;
    return v.u;
}

static double ma[4][4], mb[4][4], mc[4][4];
static float fa[16];

static double newton_sqrt(double x) {
    /* The 30 steps run with no convergence test. For 2.0 the guesses go 1.0, 1.5, 1.41667 and on;
       for 0 the guess only halves each time. */
    double g = x > 1.0 ? x / 2.0 : 1.0;
    int i;
    for (i = 0; i < 30; ++i) g = 0.5 * (g + x / g);
    return g;
}

void program_main(void) {
    u32 k = 0;
    int i, j, n;
    for (i = 0; i < 4; ++i) {
        for (j = 0; j < 4; ++j) {
            ma[i][j] = (double)(i * 4 + j) / 3.0 - 1.25;
            mb[i][j] = (double)(j - i) * 0.7 + 0.125;
        }
    }
    for (i = 0; i < 4; ++i) {
        for (j = 0; j < 4; ++j) {
            double s = 0.0;
            for (n = 0; n < 4; ++n) s += ma[i][n] * mb[n][j];
            mc[i][j] = s;
        }
    }
    for (i = 0; i < 4; ++i) {
        for (j = 0; j < 4; ++j) {
            u64 b = bits_d(mc[i][j]);
            result[k++] = (u32)(b >> 32);
            result[k++] = (u32)b;
        }
    }
    for (i = 0; i < 16; ++i) {
        fa[i] = (float)i * 1.5f - 7.25f;
        /* fa[i] starts between -7.25 and 15.25, so the divisor is at least 92.75. */
        fa[i] = fa[i] * fa[i] / (fa[i] + 100.0f) - 0.5f;
        result[k++] = bits_f(fa[i]);
        /* Goes through s32 because converting a negative float straight to u32 is undefined. */
        result[k++] = (u32)(s32)(fa[i] * 1000.0f);
    }
    {
        double r = newton_sqrt(2.0), p = 0.0, x = -1.75;
        u64 b = bits_d(r);
        result[k++] = (u32)(b >> 32);
        result[k++] = (u32)b;
        /* Horner's rule with coefficients -3 to 4, highest power first; p ends near 109.278, so
           the two casts below truncate to 109 and -109. */
        for (i = 0; i < 8; ++i) p = p * x + (double)(i - 3);
        b = bits_d(p);
        result[k++] = (u32)(b >> 32);
        result[k++] = (u32)b;
        result[k++] = (u32)(s32)p;
        result[k++] = (u32)(s32)(p * -1.0);
        result[k++] = bits_f((float)p);
        result[k++] = bits_f((float)(s32)-123457);
        b = bits_d((double)(s32)-2000000001);
        result[k++] = (u32)(b >> 32);
        result[k++] = (u32)b;
    }
    {
        u32 mask = 0;
        float a = 1.5f, b = -2.25f;
        double c = 3.0, d = 3.0;
        /* Each comparison owns one bit. Bits 1, 2, 4 and 6 are set, so the mask is 0x56. */
        mask |= (a < b) << 0;
        mask |= (a > b) << 1;
        mask |= (a <= 1.5f) << 2;
        mask |= (b >= a) << 3;
        mask |= (c == d) << 4;
        mask |= (c != d) << 5;
        mask |= (c < d + 1e-9) << 6;
        mask |= (-c > d) << 7;
        result[k++] = mask;
    }
    for (i = -6; i <= 6; ++i) {
        float f = (float)i * 0.75f;
        double g = (double)i / 4.0;
        result[k++] = (u32)(s32)f;
        result[k++] = (u32)(s32)(g * 10.0);
        result[k++] = bits_f(f < 0 ? -f : f);
    }
}
