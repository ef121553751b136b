/* Tessaro demo: a tiny homebrew program. It builds a colour ramp table, fills a 320x240 16-bit
 * framebuffer in RDRAM with a checker pattern shaded by the ramp, points the video interface at
 * it, then spins. The helpers stay out of line so the ROM has a few functions to discover. */
#include <stdint.h>

#define FB_WIDTH 320
#define FB_HEIGHT 240
#define VI_BASE 0xA4400000u

static uint16_t ramp[64];
static volatile uint16_t* const framebuffer = (volatile uint16_t*)0xA0100000u;  /* uncached */

static uint16_t rgba5551(unsigned r, unsigned g, unsigned b) {
    return (uint16_t)(((r & 31u) << 11) | ((g & 31u) << 6) | ((b & 31u) << 1) | 1u);
}

__attribute__((noinline)) static void build_ramp(void) {
    for (unsigned i = 0; i < 64; ++i) {
        unsigned up = i >> 1;
        ramp[i] = rgba5551(up, 31u - up, (i * 3u) & 31u);
    }
}

__attribute__((noinline)) static void draw_pattern(unsigned frame) {
    for (unsigned y = 0; y < FB_HEIGHT; ++y) {
        for (unsigned x = 0; x < FB_WIDTH; ++x) {
            unsigned checker = ((x >> 4) ^ (y >> 4)) & 1u;
            uint16_t colour = ramp[(x + y + frame) & 63u];
            framebuffer[y * FB_WIDTH + x] = checker ? colour : (uint16_t)~colour;
        }
    }
}

__attribute__((noinline)) static void vi_show(void) {
    volatile uint32_t* vi = (volatile uint32_t*)VI_BASE;
    vi[0] = 0x0000320E;            /* 16-bit colour, anti-alias and resample */
    vi[1] = 0x00100000;            /* origin: the framebuffer's physical address */
    vi[2] = FB_WIDTH;              /* line width in pixels */
}

void demo_main(void) {
    build_ramp();
    draw_pattern(0);
    vi_show();
    for (;;) {
    }
}
