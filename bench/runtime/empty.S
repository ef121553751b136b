        .set noreorder
        .text
        .globl  __start
__start:
        move    $a0, $zero
        li      $v0, 4001
        syscall
        nop
