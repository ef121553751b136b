# Entry of programs that load data by PI DMA before running, as homebrew boot code does: it copies
# `dma_source` from the cartridge into `dma_buffer`, waits for the PI, acknowledges its interrupt
# and calls program_main. Its write of PI_WR_LEN makes the analyzer name it osPiRawStartDma, so
# the program runs only if the lifted body behind that hook does.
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
        .equ    DMA_BYTES, 64

        .section .text.start, "ax"
        .globl  _start
_start:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        lui     $t0, PI_BASE_HI
        lui     $t1, %hi(dma_buffer)
        addiu   $t1, $t1, %lo(dma_buffer)
        sw      $t1, PI_DRAM_ADDR($t0)
        lui     $t2, %hi(dma_source - CART_DELTA)
        addiu   $t2, $t2, %lo(dma_source - CART_DELTA)
        sw      $t2, PI_CART_ADDR($t0)
        addiu   $t3, $zero, DMA_BYTES - 1
        sw      $t3, PI_WR_LEN($t0)
wait:
        lw      $t4, PI_STATUS($t0)
        andi    $t4, $t4, PI_BUSY
        bnez    $t4, wait
        nop
        addiu   $t4, $zero, PI_CLEAR_INTR
        sw      $t4, PI_STATUS($t0)
        jal     program_main
        nop
        lw      $ra, 20($sp)
        jr      $ra
        addiu   $sp, $sp, 24

        .section .rodata
        .align  2
dma_source:
        .word   0x00000001, 0x00000002, 0x00000004, 0x00000008
        .word   0x10203040, 0x50607080, 0x90A0B0C0, 0xD0E0F000
        .word   0xDEADBEEF, 0xCAFEF00D, 0x8BADF00D, 0x0BADC0DE
        .word   0x12345678, 0x9ABCDEF0, 0xFFFFFFFF, 0x80000000

        .section .bss
        .align  3
        .globl  dma_buffer
dma_buffer:
        .space  DMA_BYTES
