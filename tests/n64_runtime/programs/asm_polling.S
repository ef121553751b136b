# Waits on the hardware the way boot code and libultra do: a PI DMA polled until not busy, one
# VI_CURRENT half-line, the VI interrupt in MI_INTR, an SI block through PIF RAM, an AI buffer
# draining, and COP0 Count moving. Each wait only ends if the register moves; every result is a
# status value or a flag, the same on every run.
#
# The register addresses come from a table in memory, and the entry uses no stack and calls
# nothing, so no libultra rule names it and its code is translated like any other.
        .set noreorder
        .set noat

# Offsets into the table `io`, clear of 0x08-0x14: loads at those offsets are what the libultra
# rules take for message-queue code.
        .equ    IO_PI_DRAM, 0x00
        .equ    IO_PI_CART, 0x04
        .equ    IO_PI_WRLEN, 0x18
        .equ    IO_PI_STATUS, 0x1C
        .equ    IO_MI_INTR, 0x20
        .equ    IO_MI_VERSION, 0x24
        .equ    IO_VI_INTR, 0x28
        .equ    IO_VI_CURRENT, 0x2C
        .equ    IO_SI_DRAM, 0x30
        .equ    IO_SI_WR64, 0x34
        .equ    IO_SI_STATUS, 0x3C
        .equ    IO_PIF_RAM, 0x40
        .equ    IO_AI_DACRATE, 0x44
        .equ    IO_AI_DRAM, 0x48
        .equ    IO_AI_LEN, 0x4C
        .equ    IO_AI_STATUS, 0x50

        .section .text.start, "ax"
        .globl  _start
_start:
        lui     $a0, %hi(io)
        addiu   $a0, $a0, %lo(io)
        lui     $a1, %hi(result)
        addiu   $a1, $a1, %lo(result)

        # PI: 8 bytes of this program's own ROM image (offset 0x1000 is _start) to pi_buf.
        lw      $t0, IO_PI_DRAM($a0)
        lui     $t1, %hi(pi_buf)
        addiu   $t1, $t1, %lo(pi_buf)
        sw      $t1, 0($t0)
        lw      $t0, IO_PI_CART($a0)
        lui     $t2, 0x1000
        ori     $t2, $t2, 0x1000
        sw      $t2, 0($t0)
        lw      $t0, IO_PI_WRLEN($a0)
        addiu   $t2, $zero, 7
        sw      $t2, 0($t0)
        lw      $t0, IO_PI_STATUS($a0)
1:      lw      $t2, 0($t0)
        andi    $t2, $t2, 1
        bnez    $t2, 1b
        nop
        lw      $t2, 0($t0)
        sw      $t2, 0($a1)             # [0] PI_STATUS after the wait: interrupt
        lw      $t3, IO_MI_INTR($a0)
        lw      $t2, 0($t3)
        andi    $t2, $t2, 0x10
        sw      $t2, 4($a1)             # [1] MI_INTR PI line
        addiu   $t2, $zero, 2
        sw      $t2, 0($t0)
        lw      $t2, 0($t0)
        sw      $t2, 8($a1)             # [2] PI_STATUS after clearing
        lw      $t2, 0($t1)
        lui     $t3, %hi(_start)
        lw      $t3, %lo(_start)($t3)
        xor     $t2, $t2, $t3
        sltiu   $t2, $t2, 1
        sw      $t2, 12($a1)            # [3] the DMA brought the first instruction

        # VI: wait for half-line 200, then for the interrupt set at line 256.
        lw      $t0, IO_VI_INTR($a0)
        addiu   $t2, $zero, 256
        sw      $t2, 0($t0)
        lw      $t0, IO_VI_CURRENT($a0)
        addiu   $t3, $zero, 200
2:      lw      $t2, 0($t0)
        bne     $t2, $t3, 2b
        nop
        addiu   $t2, $zero, 1
        sw      $t2, 16($a1)            # [4] line 200 seen
        lw      $t3, IO_MI_INTR($a0)
3:      lw      $t2, 0($t3)
        andi    $t2, $t2, 8
        beqz    $t2, 3b
        nop
        sw      $t2, 20($a1)            # [5] MI_INTR VI line
        sw      $zero, 0($t0)           # writing VI_CURRENT acknowledges it

        # SI: a block into PIF RAM, waited for, then read back over the CPU's PIF RAM window.
        lw      $t0, IO_SI_DRAM($a0)
        lui     $t1, %hi(si_block)
        addiu   $t1, $t1, %lo(si_block)
        sw      $t1, 0($t0)
        lw      $t0, IO_SI_WR64($a0)
        lui     $t2, 0x1FC0
        ori     $t2, $t2, 0x07C0
        sw      $t2, 0($t0)
        lw      $t0, IO_SI_STATUS($a0)
4:      lw      $t2, 0($t0)
        andi    $t2, $t2, 1
        bnez    $t2, 4b
        nop
        lw      $t2, 0($t0)
        sw      $t2, 24($a1)            # [6] SI_STATUS after the wait: interrupt
        sw      $zero, 0($t0)
        lw      $t2, 0($t0)
        sw      $t2, 28($a1)            # [7] SI_STATUS after any write
        lw      $t0, IO_PIF_RAM($a0)
        lw      $t2, 0($t0)
        sw      $t2, 32($a1)            # [8] first PIF RAM word

        # AI: one buffer at about 44 kHz, waited on until it has played.
        lw      $t0, IO_AI_DACRATE($a0)
        addiu   $t2, $zero, 1103
        sw      $t2, 0($t0)
        lw      $t0, IO_AI_DRAM($a0)
        sw      $t1, 0($t0)
        lw      $t0, IO_AI_LEN($a0)
        addiu   $t2, $zero, 0x400
        sw      $t2, 0($t0)
        lw      $t3, IO_AI_STATUS($a0)
5:      lw      $t2, 0($t0)
        bnez    $t2, 5b
        nop
        lw      $t2, 0($t3)
        sw      $t2, 36($a1)            # [9] AI_STATUS once drained

        # COP0 Count moves on its own.
        mfc0    $t0, $9
6:      mfc0    $t2, $9
        beq     $t2, $t0, 6b
        nop
        addiu   $t2, $zero, 1
        sw      $t2, 40($a1)            # [10] Count moved
        lw      $t0, IO_MI_VERSION($a0)
        lw      $t2, 0($t0)
        sw      $t2, 44($a1)            # [11] MI_VERSION
        jr      $ra
        nop

        .data
        .balign 8
io:
        .word   0xA4600000, 0xA4600004, 0, 0, 0, 0
        .word   0xA460000C, 0xA4600010, 0xA4300008, 0xA4300004, 0xA440000C, 0xA4400010
        .word   0xA4800000, 0xA4800010, 0, 0xA4800018, 0xBFC007C0, 0xA4500010
        .word   0xA4500000, 0xA4500004, 0xA450000C
        .balign 8
pi_buf:
        .space  8
        .balign 8
si_block:
        .word   0x12345678
        .space  60
        .balign 8
        .globl  result
result:
        .space  4 * 12
