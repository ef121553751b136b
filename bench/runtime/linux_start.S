# Entry of the workload as a MIPS Linux program for qemu-mips: run it, then exit(0) by syscall.
        .set noreorder
        .text
        .globl  __start
__start:
        jal     program_main
        nop
        move    $a0, $zero
        li      $v0, 4001
        syscall
        nop
