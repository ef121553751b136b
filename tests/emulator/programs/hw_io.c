/* Register access for the hardware test programs (see hw.h). */
#include "hw.h"

__attribute__((noipa)) u32 reg_read(u32 phys) { return *(volatile u32*)(0xA0000000u | phys); }

__attribute__((noipa)) void reg_write(u32 phys, u32 value) { *(volatile u32*)(0xA0000000u | phys) = value; }
