# Entry of the C test programs: the runtime has set $sp; run the program and return.
        .set noreorder
        .section .text.start, "ax"
        .globl  _start
_start:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        jal     program_main
        nop
        lw      $ra, 20($sp)
        jr      $ra
        addiu   $sp, $sp, 24
