# A switch dispatched through a jump table that starts at a 64 KiB boundary, where function
# discovery resolves it: cases return directly, share a tail, and fall through.
        .set noreorder
        .set noat

        .section .text.start, "ax"
        .globl  _start
_start:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        sw      $s0, 16($sp)
        sw      $s1, 12($sp)
        lui     $s0, %hi(result)
        addiu   $s0, $s0, %lo(result)
        move    $s1, $zero
1:      jal     dispatch
        move    $a0, $s1
        sw      $v0, 0($s0)
        addiu   $s0, $s0, 4
        addiu   $s1, $s1, 1
        slti    $t0, $s1, 7
        bnez    $t0, 1b
        nop
        lw      $s1, 12($sp)
        lw      $s0, 16($sp)
        lw      $ra, 20($sp)
        jr      $ra
        addiu   $sp, $sp, 24

        .text
dispatch:
        sltiu   $t0, $a0, 6
        beqz    $t0, 9f
        addiu   $v0, $zero, -1
        lui     $t1, %hi(jtable)
        sll     $t2, $a0, 2
        addu    $t1, $t1, $t2
        lw      $t1, %lo(jtable)($t1)
        jr      $t1
        nop
case0:  jr      $ra
        addiu   $v0, $zero, 100
case1:  jr      $ra
        addiu   $v0, $zero, 101
case2:  b       8f
        addiu   $v0, $zero, 2
case3:  b       8f
        addiu   $v0, $zero, 3
case4:  addiu   $v0, $zero, 40
case5:  jr      $ra
        addiu   $v0, $v0, 5
8:      addiu   $v0, $v0, 1000
9:      jr      $ra
        nop

        .section .rodata
        .balign 65536
jtable:
        .word   case0, case1, case2, case3, case4, case5

        .data
        .balign 8
        .globl  result
result:
        .space  4 * 7
