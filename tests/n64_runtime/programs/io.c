/* Register access for the device programs, out of line in a file of its own: a function that
 * touched a device register at a constant address would look like that device's libultra function
 * to the recompiler, which calls a hook in its place. */
#include "program.h"

u32 reg_read(u32 phys) { return *(volatile u32*)(0xA0000000u | phys); }
void reg_write(u32 phys, u32 value) { *(volatile u32*)(0xA0000000u | phys) = value; }
