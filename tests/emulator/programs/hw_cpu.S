# CPU details compilers lean on or test ROMs check: SRA/SRAV on registers that are not
# sign-extended words, division by zero and the overflowing quotients, LL/SC and LLD/SCD, the
# doubleword unaligned pairs, the link every call writes, and the ways control leaves a function
# (a branch out of it, a branch into a delay slot, a return through a register that kept $ra).
# result[1..] as the table in hardware_oracle_test.cpp lists them; 64-bit values high word first.
#include "hw_program.inc"
        .set gp=64

        .macro PUT64 reg
        dsrl32  $t8, \reg, 0
        sw      $t8, 0($s0)
        sw      \reg, 4($s0)
        addiu   $s0, $s0, 8
        .endm
        # \reg = \hi << 32 | \lo
        .macro LI64 reg, hi, lo
        li      \reg, \hi
        dsll32  \reg, \reg, 0
        li      $at, \lo
        dsll32  $at, $at, 0
        dsrl32  $at, $at, 0
        or      \reg, \reg, $at
        .endm
        # LO then HI after \insn $zero, \a, \b
        .macro DIVIDE insn, a, b
        \insn   $zero, \a, \b
        mflo    $t3
        PUT64   $t3
        mfhi    $t3
        PUT64   $t3
        .endm
        # the difference between the link in \reg and the address of label 1 (0: the address
        # after the delay slot)
        .macro LINKED reg
        la      $t4, 1b
        subu    $t3, \reg, $t4
        PUT     $t3
        .endm

        .text
        .globl  program_main
program_main:
        PROGRAM_ENTER
        lui     $s1, %hi(bytes)
        addiu   $s1, $s1, %lo(bytes)

        # [1-4] SRA and SRAV shift the whole register, then sign-extend the low word
        LI64    $t0, 0x00000001, 0x80000000
        sra     $t3, $t0, 4
        PUT64   $t3
        LI64    $t0, 0x12345678, 0x9abcdef0
        li      $t1, 36
        srav    $t3, $t0, $t1
        PUT64   $t3

        # [5-24] by zero: 7 / 0, -7 / 0 (word), 7 / 0 (unsigned), -7 / 0 (doubleword), 7 / 0
        # (doubleword unsigned)
        li      $t0, 7
        li      $t1, -7
        DIVIDE  div, $t0, $zero
        DIVIDE  div, $t1, $zero
        DIVIDE  divu, $t0, $zero
        DIVIDE  ddiv, $t1, $zero
        DIVIDE  ddivu, $t0, $zero
        # [25-32] the quotients that overflow: INT32_MIN / -1, INT64_MIN / -1
        lui     $t0, 0x8000
        li      $t1, -1
        DIVIDE  div, $t0, $t1
        dsll32  $t0, $t0, 0
        DIVIDE  ddiv, $t0, $t1

        # [33-36] LL then SC: the load, SC's 1, the word stored; a second SC with no LL between
        # (the LLbit stays set: only ERET clears it). mupen64plus's interpreter has no LLD or SCD
        # (it stops there), so they are left to the runtime's own tests.
        ll      $t0, 0($s1)
        PUT     $t0
        li      $t1, 0x5a5a
        sc      $t1, 0($s1)
        PUT     $t1
        lw      $t2, 0($s1)
        PUT     $t2
        li      $t1, 0x6b6b
        sc      $t1, 4($s1)
        PUT     $t1

        # [37-44] the doubleword pairs: LDL at +3 and LDR at +4 into 0xaaaa...; SDL at +2 and
        # SDR at +5 of 0x8899aabbccddeeff over bytes 80 91 a2 b3 c4 d5 e6 f7
        LI64    $t0, 0xaaaaaaaa, 0xaaaaaaaa
        move    $t1, $t0
        ldl     $t1, 27($s1)
        PUT64   $t1
        move    $t1, $t0
        ldr     $t1, 28($s1)
        PUT64   $t1
        LI64    $t0, 0x8899aabb, 0xccddeeff
        sdl     $t0, 34($s1)
        ld      $t1, 32($s1)
        PUT64   $t1
        sdr     $t0, 45($s1)
        ld      $t1, 40($s1)
        PUT64   $t1

        # [45-50] links: the delay slot of a jal sees the new $ra, the callee too; jalr links
        # its rd; a linking branch links taken or not; bal to the next instruction reads the pc
        jal     link_callee
        move    $t5, $ra
1:      LINKED  $t5
        LINKED  $t6
        # (the callee returns through $ra, set to where the link points: a return through the
        # link register itself does not come back to the caller's frame in recompiled code)
        la      $t9, link_callee
        la      $ra, 1f
        jalr    $t7, $t9
        nop
1:      LINKED  $t7
        li      $t0, 1
        bltzal  $t0, 2f
        nop
1:      LINKED  $ra
        bgezall $t0, 2f
        nop
1:      LINKED  $ra
        bal     1f
        nop
1:      LINKED  $ra
        # [51] which delay slots ran and which calls came (bit per case; see the table)
        move    $t7, $zero
        li      $t0, 1
        li      $t1, -1
        bgezal  $t0, add_one            # taken: slot, then the call
        ori     $t7, $t7, 0x10
        bltzal  $t0, add_one            # not taken: the slot alone
        ori     $t7, $t7, 0x20
        bltzall $t1, add_one            # taken, likely: slot and call
        ori     $t7, $t7, 0x40
        bgezall $t1, add_one            # not taken, likely: neither
        ori     $t7, $t7, 0x80
        PUT     $t7

        # [52] a branch back before the function's start, into another function's tail
        jal     tail_user
        nop
        PUT     $v0
        # [53] a branch into a delay slot
        jal     into_slot
        nop
        PUT     $v0
        # [54] a return through the register that kept $ra, after a call; then code after the call
        move    $t7, $zero
        jal     return_through_t5
        nop
        addiu   $t7, $t7, 0x100
        PUT     $t7

        PROGRAM_DONE

        # a linking branch's target in the link tests: straight back
2:      jr      $ra
        nop

link_callee:
        jr      $ra
        move    $t6, $ra

add_one:
        jr      $ra
        addiu   $t7, $t7, 1

# v0 = 3 + 100 when called; tail_user's branch lands on its jr with v0 = 7: 107.
tail_owner:
        addiu   $v0, $zero, 3
1:      jr      $ra
        addiu   $v0, $v0, 100
tail_user:
        beq     $zero, $zero, 1b
        addiu   $v0, $zero, 7

# The beq lands on the j's delay slot, which then runs as a plain instruction: 2 + 4 + 8.
into_slot:
        move    $v0, $zero
        beq     $zero, $zero, 1f
        addiu   $v0, $v0, 2
        j       2f
1:      addiu   $v0, $v0, 4
        addiu   $v0, $v0, 8
2:      jr      $ra
        nop

# Keeps its return address in t5 across a call and returns through it, as libultra's
# send_mesg does through s2: 1 (add_one) + 0x100 in the caller, once.
return_through_t5:
        move    $t5, $ra
        jal     add_one
        nop
        jr      $t5
        nop

        .data
        .balign 8
bytes:
        .word   0x11223344, 0x55667788      # +0 LL/SC, +4 the second SC
        .word   0x01234567, 0x89abcdef
        .word   0, 0
        .word   0x8091a2b3, 0xc4d5e6f7      # +24 LDL, LDR
        .word   0x8091a2b3, 0xc4d5e6f7      # +32 SDL
        .word   0x8091a2b3, 0xc4d5e6f7      # +40 SDR
        .balign 8
        .globl  result
result:
        .space  4 * 64
