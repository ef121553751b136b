# Code that function discovery cannot find, reached the ways real programs reach it: through the
# KSEG1 alias of a function, through a pointer in a data table, copied into RDRAM by the CPU and
# then patched, and loaded by PI DMA, also over a lifted function. Every result goes to the next
# word of `result`.
        .set noreorder
        .set noat

        # One result word at a time (stores at fixed offsets would look like libultra's thread code).
        .macro PUT reg
        sw      \reg, 0($s0)
        addiu   $s0, $s0, 4
        .endm

        # PI DMA of \len bytes from the ROM copy of \src to the RDRAM address in $a2. The PI base
        # is built with a shift so that libultra identification does not take the caller for
        # osPiRawStartDma; ROM offset 0x1000 holds the first byte of _start.
        .macro PI_COPY src, len
        lui     $t0, %hi(\src)
        addiu   $t0, $t0, %lo(\src)
        lui     $t1, %hi(_start)
        addiu   $t1, $t1, %lo(_start)
        subu    $t0, $t0, $t1
        lui     $t1, 0x1000
        addiu   $t1, $t1, 0x1000
        addu    $t0, $t0, $t1
        lui     $t2, 0x5230
        sll     $t2, $t2, 1
        sw      $a2, 0($t2)             # PI_DRAM_ADDR
        sw      $t0, 4($t2)             # PI_CART_ADDR
        li      $t3, \len - 1
        sw      $t3, 12($t2)            # PI_WR_LEN: cartridge to RDRAM
        .endm

        .section .text.start, "ax"
        .globl  _start
_start:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        sw      $s0, 16($sp)
        lui     $s0, %hi(result)
        addiu   $s0, $s0, %lo(result)

        # A lifted function called through its uncached alias.
        lui     $t9, %hi(bump)
        addiu   $t9, $t9, %lo(bump)
        lui     $at, 0x2000
        addu    $t9, $t9, $at
        jalr    $t9
        li      $a0, 7
        PUT     $v0

        # A function known only from a table in memory; it calls back into lifted code.
        lui     $t0, %hi(table)
        lw      $t9, %lo(table)($t0)
        jalr    $t9
        li      $a0, 20
        PUT     $v0

        # Code copied into RDRAM, called, patched and called again.
        lui     $a0, 0x8030
        lui     $a1, %hi(template)
        addiu   $a1, $a1, %lo(template)
        li      $t0, 3
1:      lw      $t1, 0($a1)
        sw      $t1, 0($a0)
        addiu   $a1, $a1, 4
        addiu   $t0, $t0, -1
        bnez    $t0, 1b
        addiu   $a0, $a0, 4
        lui     $t9, 0x8030
        jalr    $t9
        nop
        PUT     $v0
        lui     $t9, 0x8030
        li      $t1, 0x24024321         # addiu $v0, $zero, 0x4321
        sw      $t1, 0($t9)
        jalr    $t9
        nop
        PUT     $v0

        # The same code brought in by PI DMA from the cartridge, called through KSEG1.
        lui     $a2, 0x8031
        PI_COPY template, 12
        lui     $t9, 0xA031
        jalr    $t9
        nop
        PUT     $v0

        # PI DMA over a lifted function: the new code runs; DMA of the original brings it back.
        jal     victim
        nop
        PUT     $v0
        lui     $a2, %hi(victim)
        addiu   $a2, $a2, %lo(victim)
        PI_COPY template, 12
        jal     victim
        nop
        PUT     $v0
        lui     $a2, %hi(victim)
        addiu   $a2, $a2, %lo(victim)
        PI_COPY victim, 12
        jal     victim
        nop
        PUT     $v0

        # The lifted function called directly, so that discovery lifts it.
        jal     bump
        li      $a0, 1
        PUT     $v0

        lw      $s0, 16($sp)
        lw      $ra, 20($sp)
        jr      $ra
        addiu   $sp, $sp, 24

        .text
bump:
        jr      $ra
        addiu   $v0, $a0, 1

# No stack frame, so no prologue for discovery's scan to find; $ra waits in $t7.
hidden:
        move    $t7, $ra
        jal     bump
        sll     $a0, $a0, 1
        move    $ra, $t7
        jr      $ra
        addiu   $v0, $v0, 100

# Three words, the size of `template`, which a DMA puts in its place for a while.
victim:
        jr      $ra
        addiu   $v0, $zero, 7
        nop

        .section .rodata
        .balign 4
table:
        .word   hidden
template:
        .word   0x24021234              # addiu $v0, $zero, 0x1234
        .word   0x03E00008              # jr $ra
        .word   0x00000000

        .data
        .balign 4
        .globl  result
result:
        .space  36
