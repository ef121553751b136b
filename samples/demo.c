/* Tessaro demo: a tiny homebrew program. It builds a colour ramp table, fills a 320x240 16-bit
 * framebuffer in RDRAM with a checker pattern shaded by the ramp and points the video interface at
 * it. Then, once a field, it reads controller 1 through the SI and the PIF:
 *   - the stick moves the pattern, stick / 16 pixels a field (5 at full tilt; arrow keys on the
 *     keyboard), up moving it up;
 *   - each press of the D-pad moves it a whole checker square (16 pixels) that way;
 *   - while A is held it plays a 500 Hz square tone through the audio interface.
 * A moved pattern is drawn into the other framebuffer and shown from the next field, so a picture
 * is never seen half drawn. With no input the first picture stays as it is. The helpers stay out of
 * line so the ROM has a few functions to discover. */
#include <stdint.h>

#define FB_WIDTH 320
#define FB_HEIGHT 240
#define FB_PHYS_0 0x00100000u
#define FB_PHYS_1 0x00140000u
#define KSEG1 0xA0000000u
#define VI_BASE 0xA4400000u
#define VI_V_CURRENT 0xA4400010u
#define AI_DRAM_ADDR 0xA4500000u
#define AI_LEN 0xA4500004u
#define AI_CONTROL 0xA4500008u
#define AI_STATUS 0xA450000Cu
#define AI_DACRATE 0xA4500010u
#define AI_BITRATE 0xA4500014u
#define SI_DRAM_ADDR 0xA4800000u
#define SI_PIF_RD64B 0xA4800004u
#define SI_PIF_WR64B 0xA4800010u
#define SI_STATUS 0xA4800018u
#define PIF_RAM 0x1FC007C0u

#define BUTTON_A 0x8000u
#define BUTTON_D_UP 0x0800u
#define BUTTON_D_DOWN 0x0400u
#define BUTTON_D_LEFT 0x0200u
#define BUTTON_D_RIGHT 0x0100u

#define TONE_FRAMES 1024   /* stereo frames a buffer: 32 ms at about 32 kHz */
#define TONE_PERIOD 64     /* 48.681812 MHz / 1521 / 64: about 500 Hz */
#define TONE_LEVEL 0x1800
#define COUNT_PER_FIELD 781250u  /* COP0 Count at 46.875 MHz over 60 fields a second */

#define REG(addr) (*(volatile uint32_t*)(addr))

static uint16_t ramp[64];
static uint8_t joy_block[64] __attribute__((aligned(16)));
static int16_t tone[TONE_FRAMES * 2] __attribute__((aligned(16)));

static uint16_t rgba5551(unsigned r, unsigned g, unsigned b) {
    return (uint16_t)(((r & 31u) << 11) | ((g & 31u) << 6) | ((b & 31u) << 1) | 1u);
}

static void* uncached(const void* p) { return (void*)(((uint32_t)p & 0x1FFFFFFFu) | KSEG1); }
static uint32_t physical(const void* p) { return (uint32_t)p & 0x1FFFFFFFu; }

static uint32_t cop0_count(void) {
    uint32_t c;
    __asm__ volatile("mfc0 %0, $9" : "=r"(c));
    return c;
}

__attribute__((noinline)) static void build_ramp(void) {
    for (unsigned i = 0; i < 64; ++i) {
        unsigned up = i >> 1;
        ramp[i] = rgba5551(up, 31u - up, (i * 3u) & 31u);
    }
}

/* The pattern moved right by `dx` and down by `dy` pixels (unsigned arithmetic wraps seamlessly:
 * 2^32 is a whole number of checker squares and ramp periods). */
__attribute__((noinline)) static void draw_pattern(uint32_t fb_phys, unsigned frame, unsigned dx, unsigned dy) {
    volatile uint16_t* fb = (volatile uint16_t*)(fb_phys | KSEG1);
    for (unsigned y = 0; y < FB_HEIGHT; ++y) {
        unsigned py = y - dy;
        for (unsigned x = 0; x < FB_WIDTH; ++x) {
            unsigned px = x - dx;
            unsigned checker = ((px >> 4) ^ (py >> 4)) & 1u;
            uint16_t colour = ramp[(px + py + frame) & 63u];
            fb[y * FB_WIDTH + x] = checker ? colour : (uint16_t)~colour;
        }
    }
}

__attribute__((noinline)) static void vi_show(uint32_t fb_phys) {
    volatile uint32_t* vi = (volatile uint32_t*)VI_BASE;
    vi[0] = 0x0000320E;            /* 16-bit colour, anti-alias and resample */
    vi[1] = fb_phys;               /* origin: the framebuffer's physical address */
    vi[2] = FB_WIDTH;              /* line width in pixels */
}

/* Until the VI starts a new field (its half-line counter wraps), or two fields' time has passed. */
__attribute__((noinline)) static void wait_field(void) {
    uint32_t start = cop0_count();
    uint32_t last = REG(VI_V_CURRENT);
    for (;;) {
        uint32_t line = REG(VI_V_CURRENT);
        if (line < last) return;
        last = line;
        if (cop0_count() - start > 2 * COUNT_PER_FIELD) return;
    }
}

static void wait_si(void) {
    uint32_t start = cop0_count();
    while ((REG(SI_STATUS) & 3u) != 0 && cop0_count() - start < COUNT_PER_FIELD) {
    }
    REG(SI_STATUS) = 0;
}

/* Controller 1's buttons in the high half and its stick (x, y) in the low half; 0 when nothing
 * answers. The command block is libultra's: padding, read buttons with 4 bytes back, end. */
__attribute__((noinline)) static uint32_t read_controller(void) {
    volatile uint8_t* b = (volatile uint8_t*)uncached(joy_block);
    for (unsigned i = 0; i < 64; ++i) b[i] = 0;
    b[0] = 0xFF;
    b[1] = 0x01;
    b[2] = 0x04;
    b[3] = 0x01;
    b[4] = b[5] = b[6] = b[7] = 0xFF;
    b[8] = 0xFE;
    b[63] = 0x01;
    REG(SI_DRAM_ADDR) = physical(joy_block);
    REG(SI_PIF_WR64B) = PIF_RAM;
    wait_si();
    REG(SI_DRAM_ADDR) = physical(joy_block);
    REG(SI_PIF_RD64B) = PIF_RAM;
    wait_si();
    if (b[2] & 0xC0u) return 0;  /* no controller, or an error */
    return ((uint32_t)b[4] << 24) | ((uint32_t)b[5] << 16) | ((uint32_t)b[6] << 8) | b[7];
}

__attribute__((noinline)) static void build_tone(void) {
    volatile int16_t* t = (volatile int16_t*)uncached(tone);
    for (unsigned i = 0; i < TONE_FRAMES; ++i) {
        int16_t level = (i % TONE_PERIOD) < TONE_PERIOD / 2 ? TONE_LEVEL : -TONE_LEVEL;
        t[2 * i] = level;
        t[2 * i + 1] = level;
    }
}

/* Keeps the AI's two buffers filled with the tone. */
__attribute__((noinline)) static void play_tone(void) {
    while ((REG(AI_STATUS) & 0x80000000u) == 0) {
        REG(AI_DRAM_ADDR) = physical(tone);
        REG(AI_LEN) = sizeof tone;
    }
}

static int stick_step(int8_t axis) { return axis / 16; }

void demo_main(void) {
    uint32_t shown = FB_PHYS_0;
    unsigned dx = 0, dy = 0;
    uint32_t held = 0;
    build_ramp();
    draw_pattern(shown, 0, 0, 0);
    vi_show(shown);
    build_tone();
    REG(AI_DACRATE) = 1520;
    REG(AI_BITRATE) = 15;
    REG(AI_CONTROL) = 1;
    for (;;) {
        wait_field();
        uint32_t pad = read_controller();
        uint32_t buttons = pad >> 16;
        uint32_t pressed = buttons & ~held;
        held = buttons;
        int mx = stick_step((int8_t)(pad >> 8));
        int my = -stick_step((int8_t)pad);
        if (pressed & BUTTON_D_RIGHT) mx += 16;
        if (pressed & BUTTON_D_LEFT) mx -= 16;
        if (pressed & BUTTON_D_DOWN) my += 16;
        if (pressed & BUTTON_D_UP) my -= 16;
        if (mx != 0 || my != 0) {
            dx += (unsigned)mx;
            dy += (unsigned)my;
            shown = shown == FB_PHYS_0 ? FB_PHYS_1 : FB_PHYS_0;
            draw_pattern(shown, 0, dx, dy);
            vi_show(shown);
        }
        if (buttons & BUTTON_A) play_tone();
    }
}
