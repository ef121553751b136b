# Boot stub: the IPL3 copies the first MiB of the cartridge to the entry point and jumps here.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    lui   $sp, 0x8040          # stack at the top of the 4 MiB of RDRAM
    jal   demo_main
    addiu $sp, $sp, -16
1:  j     1b                   # demo_main never returns; spin if it does
    nop
