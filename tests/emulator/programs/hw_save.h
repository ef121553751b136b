/* Shared by the save memory test programs: joybus blocks through SI DMA and PI DMA with domain 2.
   Each program keeps a header in its save memory, kMagic and a boot count, so that a second run
   shows what the first one left (result[1] is the count it found: 0 on blank memory). */
#ifndef TESSARO_HW_SAVE_H
#define TESSARO_HW_SAVE_H

#include "hw.h"

#define kMagic 0x53415645u /* "SAVE" */
#define DOMAIN2 0x08000000u
#define PI_RD_LEN 0x04600008u

/* Writes `size` bytes of `block` (the rest zero, the control byte set) to PIF RAM, lets the PIF
   run it and reads the 64 bytes back; returns them. */
const volatile u8* si_run(const u8* block, u32 size);
/* PI DMA between the 256-byte buffer `pi_buffer` and the cartridge. */
extern u8 pi_buffer[256];
void pi_to_rdram(u32 cart, u32 bytes);
void pi_from_rdram(u32 cart, u32 bytes);
u32 be32(const volatile u8* p);
void put_be32(volatile u8* p, u32 v);
/* Waits that ran out, over every transfer. */
extern u32 save_timeouts;

#endif
