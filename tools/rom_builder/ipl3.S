# The boot code the test ROM builder puts at ROM offset 0x40 (the IPL3 area, 0x40..0xFFF).
#
# The console runs it from RSP DMEM (0xA4000040) after the PIF has checked its checksum, so it
# uses PC-relative branches only. It leaves what a program expects from the console's boot code:
# the boot segment (ROM 0x1000 onwards) copied by PI DMA to the entry point, the words libultra
# reads in low RDRAM, $sp below the top of RDRAM, COP0 Status with both coprocessors usable and
# the FPU in its 32-bit register mode, and a running VI. RDRAM and RI set-up are left to the emulator (a console
# needs them; every emulator does them itself).
#
# The builder fills three words at the end of the area (read back from ROM through PI domain 1):
#   0xFF4  bytes to copy (even, at most 1 MiB; 0 copies nothing)
#   0xFF8  amount the CIC variant subtracts from the header's entry point
#   0xFFC  solved so that the area's checksum selects the CIC variant
# If the program's entry function returns, the boot code spins.
        .set    noreorder
        .set    noat
        .text
        .globl  ipl3
ipl3:
        lui     $t0, 0x3000             # Status: CU1 | CU0, FR = 0, interrupts off, kernel mode
        mtc0    $t0, $12
        mtc0    $zero, $13              # Cause
        # Invalidate both caches (tags zero), so no stale line hides the segment copied below.
        mtc0    $zero, $28              # TagLo
        mtc0    $zero, $29              # TagHi
        lui     $t0, 0x8000
        ori     $t1, $t0, 0x4000        # I-cache: 16 KiB in 32-byte lines
1:      cache   0x08, 0($t0)            # Index_Store_Tag_I
        addiu   $t0, $t0, 32
        bne     $t0, $t1, 1b
        nop
        lui     $t0, 0x8000
        ori     $t1, $t0, 0x2000        # D-cache: 8 KiB in 16-byte lines
2:      cache   0x09, 0($t0)            # Index_Store_Tag_D
        addiu   $t0, $t0, 16
        bne     $t0, $t1, 2b
        nop

        lui     $s0, 0xB000             # ROM byte 0, uncached
        lw      $t0, 0x008($s0)         # header entry point
        lw      $t1, 0xFF8($s0)         # CIC entry adjustment
        lw      $s1, 0xFF4($s0)         # bytes to copy
        subu    $s2, $t0, $t1           # the entry point the program is linked at

        lui     $s3, 0xA460             # PI registers
3:      lw      $t0, 0x10($s3)          # PI_STATUS: wait while DMA or I/O busy
        andi    $t0, $t0, 3
        bnez    $t0, 3b
        nop
        beqz    $s1, 5f
        nop
        lui     $t0, 0x1FFF
        ori     $t0, $t0, 0xFFFF
        and     $t0, $s2, $t0
        sw      $t0, 0x00($s3)          # PI_DRAM_ADDR: the entry's physical address
        lui     $t0, 0x1000
        ori     $t0, $t0, 0x1000
        sw      $t0, 0x04($s3)          # PI_CART_ADDR: ROM offset 0x1000
        addiu   $t0, $s1, -1
        sw      $t0, 0x0C($s3)          # PI_WR_LEN: cartridge to RDRAM, length - 1
4:      lw      $t0, 0x10($s3)
        andi    $t0, $t0, 3
        bnez    $t0, 4b
        nop
        ori     $t0, $zero, 2
        sw      $t0, 0x10($s3)          # acknowledge the PI interrupt: the program starts clean

5:      lui     $t0, 0xA000             # low RDRAM, uncached
        ori     $t1, $zero, 1
        sw      $t1, 0x300($t0)         # TV type: NTSC
        sw      $zero, 0x304($t0)       # ROM type: cartridge
        lui     $t1, 0xB000
        sw      $t1, 0x308($t0)         # ROM base
        sw      $zero, 0x30C($t0)       # reset type: cold
        lui     $t1, 0x0080
        sw      $t1, 0x318($t0)         # memory size: 8 MiB
        # A running VI: NTSC field timing with its interrupt at half-line 2, the screen blank
        # (VI_CTRL 0). Programs that never set up video still see fields go by (emulators count
        # frames by the VI interrupt).
        lui     $t0, 0xA440
        ori     $t1, $zero, 0x20D
        sw      $t1, 0x18($t0)          # VI_V_SYNC: 525 half-lines
        ori     $t1, $zero, 2
        sw      $t1, 0x0C($t0)          # VI_V_INTR
        lui     $sp, 0x8080
        addiu   $sp, $sp, -16           # 0x807FFFF0
        jalr    $s2
        nop
6:      b       6b
        nop
