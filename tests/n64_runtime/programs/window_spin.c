/* Points the VI at a small picture and spins in a loop that touches no memory: the window must come
 * from its own thread, and closing it must end the loop (the stop check after each taken branch). */
#include <stdint.h>

#define VI_BASE 0xA4400000u
#define FB_PHYS 0x00100000u
#define WIDTH 32
#define HEIGHT 24

volatile uint32_t result[2];

void program_main(void) {
    volatile uint16_t* fb = (volatile uint16_t*)(FB_PHYS | 0xA0000000u);
    for (unsigned i = 0; i < WIDTH * HEIGHT; ++i) fb[i] = 0x07C1; /* green */
    volatile uint32_t* vi = (volatile uint32_t*)VI_BASE;
    vi[0] = 0x3202; /* 16-bit colour */
    vi[1] = FB_PHYS;
    vi[2] = WIDTH;
    result[0] = 1; /* reached the last loop */
    for (;;) {
    }
}
