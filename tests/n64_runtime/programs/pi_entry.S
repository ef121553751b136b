# An entry routine that loads its data by PI DMA itself, as homebrew boot code does. Its write of
# PI_WR_LEN makes the analyzer name it osPiRawStartDma, so it runs only as the lifted body behind
# that hook. It copies `source` from the cartridge into `result`, waits for the PI, acknowledges
# the interrupt, then folds the copied words into two more results and ends with a marker.
        .set noreorder

        .equ    PI_BASE_HI, 0xA460      # PI registers, uncached
        .equ    PI_DRAM_ADDR, 0x00
        .equ    PI_CART_ADDR, 0x04
        .equ    PI_WR_LEN, 0x0C
        .equ    PI_STATUS, 0x10
        .equ    PI_BUSY, 0x3            # DMA busy | IO busy
        .equ    PI_CLEAR_INTR, 0x2
        # ROM byte 0x1000 (the boot segment, linked at the entry 0x80000400) sits at cartridge
        # address 0x10001000: a code address minus this is its cartridge address.
        .equ    CART_DELTA, 0x80000400 - 0x10001000
        .equ    WORDS, 16

        .section .text.start, "ax"
        .globl  _start
_start:
        lui     $t0, PI_BASE_HI
        lui     $t1, %hi(result)
        addiu   $t1, $t1, %lo(result)
        sw      $t1, PI_DRAM_ADDR($t0)
        lui     $t2, %hi(source - CART_DELTA)
        addiu   $t2, $t2, %lo(source - CART_DELTA)
        sw      $t2, PI_CART_ADDR($t0)
        addiu   $t3, $zero, WORDS * 4 - 1
        sw      $t3, PI_WR_LEN($t0)
wait:
        lw      $t4, PI_STATUS($t0)
        andi    $t4, $t4, PI_BUSY
        bnez    $t4, wait
        nop
        addiu   $t4, $zero, PI_CLEAR_INTR
        sw      $t4, PI_STATUS($t0)

        # Read back through the uncached alias, as code after a DMA must.
        lui     $t5, 0x2000
        addu    $t5, $t1, $t5
        addiu   $t6, $t5, WORDS * 4
        move    $v0, $zero              # sum
        move    $v1, $zero              # rotate-xor
fold:
        lw      $t7, 0($t5)
        addu    $v0, $v0, $t7
        sll     $t8, $v1, 5
        srl     $t9, $v1, 27
        or      $v1, $t8, $t9
        xor     $v1, $v1, $t7
        addiu   $t5, $t5, 4
        bne     $t5, $t6, fold
        nop
        sw      $v0, 0($t6)
        sw      $v1, 4($t6)
        lui     $t7, 0x600D
        ori     $t7, $t7, 0xF00D
        jr      $ra
        sw      $t7, 8($t6)

        .section .rodata
        .align  2
source:
        .word   0x00000001, 0x00000002, 0x00000004, 0x00000008
        .word   0x10203040, 0x50607080, 0x90A0B0C0, 0xD0E0F000
        .word   0xDEADBEEF, 0xCAFEF00D, 0x8BADF00D, 0x0BADC0DE
        .word   0x12345678, 0x9ABCDEF0, 0xFFFFFFFF, 0x80000000

        .section .bss
        .align  3
        .globl  result
result:
        .space  1024
