# Straight-line checks of the instructions compilers for this console rarely or never emit.
# Every result goes to the next word of `result`; 64-bit results take two words, high first.
        .set noreorder
        .set noat

        .macro PUT reg
        sw      \reg, 0($s0)
        addiu   $s0, $s0, 4
        .endm
        .macro PUT64 reg
        dsrl32  $t8, \reg, 0
        sw      $t8, 0($s0)
        sw      \reg, 4($s0)
        addiu   $s0, $s0, 8
        .endm
        # cp1_cond as 0/1 through the condition bit of FCR31
        .macro PUTCOND
        cfc1    $t8, $31
        srl     $t8, $t8, 23
        andi    $t8, $t8, 1
        PUT     $t8
        .endm

        .section .text.start, "ax"
        .globl  _start
_start:
        addiu   $sp, $sp, -16
        sw      $ra, 12($sp)
        lui     $s0, %hi(result)
        addiu   $s0, $s0, %lo(result)
        lui     $s1, %hi(bytes)
        addiu   $s1, $s1, %lo(bytes)
        jal     unaligned
        nop
        jal     integer64
        nop
        jal     integer32
        nop
        jal     likely
        nop
        jal     links
        nop
        jal     fpu_convert
        nop
        jal     fpu_compare
        nop
        jal     fpu_status
        nop
        lui     $t9, %hi(system_ops)
        addiu   $t9, $t9, %lo(system_ops)
        jalr    $t9
        nop
        lw      $ra, 12($sp)
        jr      $ra
        addiu   $sp, $sp, 16

        .text
# LWL/LWR/SWL/SWR at each of the four alignments; bytes holds 80 91 a2 b3 c4 d5 e6 f7.
unaligned:
        li      $t1, 0x11223344
        .irp k, 0, 1, 2, 3
        move    $t0, $t1
        lwl     $t0, \k($s1)
        PUT     $t0
        move    $t0, $t1
        lwr     $t0, \k($s1)
        PUT     $t0
        .endr
        # an unaligned word by the usual pair, sign-extended into 64 bits
        lwl     $t0, 1($s1)
        lwr     $t0, 4($s1)
        PUT64   $t0
        .irp k, 0, 1, 2, 3
        li      $t2, 0xAABBCCDD
        sw      $t2, 8($s1)
        swl     $t1, 8+\k($s1)
        lw      $t2, 8($s1)
        PUT     $t2
        li      $t2, 0xAABBCCDD
        sw      $t2, 8($s1)
        swr     $t1, 8+\k($s1)
        lw      $t2, 8($s1)
        PUT     $t2
        .endr
        # narrow loads, their extension, and narrow stores
        lb      $t0, 0($s1)
        PUT64   $t0
        lbu     $t0, 0($s1)
        PUT     $t0
        lh      $t0, 2($s1)
        PUT64   $t0
        lhu     $t0, 2($s1)
        PUT     $t0
        lw      $t0, 4($s1)
        PUT64   $t0
        lwu     $t0, 4($s1)
        PUT64   $t0
        sb      $t1, 13($s1)
        sh      $t1, 14($s1)
        lw      $t0, 12($s1)
        PUT     $t0
        .set    push
        .set    gp=64
        ld      $t0, 0($s1)
        PUT64   $t0
        sd      $t0, 16($s1)
        .set    pop
        lw      $t0, 20($s1)
        PUT     $t0
        # the doubleword pairs at two alignments each; LL/SC and LLD/SCD
        .set    push
        .set    gp=64
        li      $t1, -1
        move    $t0, $t1
        ldl     $t0, 3($s1)
        PUT64   $t0
        move    $t0, $t1
        ldr     $t0, 4($s1)
        PUT64   $t0
        sdl     $t1, 18($s1)
        ld      $t0, 16($s1)
        PUT64   $t0
        ld      $t0, 0($s1)
        sd      $t0, 16($s1)
        sdr     $t1, 21($s1)
        ld      $t0, 16($s1)
        PUT64   $t0
        ll      $t0, 0($s1)
        PUT     $t0
        li      $t2, 0x1234
        sc      $t2, 8($s1)
        PUT     $t2
        lw      $t0, 8($s1)
        PUT     $t0
        lld     $t0, 0($s1)
        PUT64   $t0
        scd     $t0, 16($s1)
        PUT     $t0
        .set    pop
        jr      $ra
        nop

# Doubleword arithmetic on A = 0x123456789abcdef0 and B = 0xf000000000000001.
integer64:
        lui     $t0, 0x1234
        ori     $t0, $t0, 0x5678
        dsll32  $t0, $t0, 0
        lui     $t1, 0x9abc
        ori     $t1, $t1, 0xdef0
        dsll32  $t1, $t1, 0
        dsrl32  $t1, $t1, 0
        or      $t0, $t0, $t1
        lui     $t1, 0xf000
        dsll32  $t1, $t1, 0
        ori     $t1, $t1, 1
        li      $t2, 68
        dsll    $t3, $t0, 4
        PUT64   $t3
        dsrl    $t3, $t0, 4
        PUT64   $t3
        dsra    $t3, $t1, 4
        PUT64   $t3
        dsll32  $t3, $t0, 4
        PUT64   $t3
        dsrl32  $t3, $t0, 4
        PUT64   $t3
        dsra32  $t3, $t1, 4
        PUT64   $t3
        dsllv   $t3, $t0, $t2
        PUT64   $t3
        dsrlv   $t3, $t0, $t2
        PUT64   $t3
        dsrav   $t3, $t1, $t2
        PUT64   $t3
        dadd    $t3, $t0, $t0
        PUT64   $t3
        daddu   $t3, $t0, $t1
        PUT64   $t3
        daddi   $t3, $t0, 16
        PUT64   $t3
        daddiu  $t3, $t0, -16
        PUT64   $t3
        dsub    $t3, $t0, $t1
        PUT64   $t3
        dsubu   $t3, $t1, $t0
        PUT64   $t3
        dmult   $t0, $t1
        mflo    $t3
        PUT64   $t3
        mfhi    $t3
        PUT64   $t3
        dmultu  $t0, $t1
        mflo    $t3
        PUT64   $t3
        mfhi    $t3
        PUT64   $t3
        li      $t4, -7
        ddiv    $zero, $t0, $t4
        mflo    $t3
        PUT64   $t3
        mfhi    $t3
        PUT64   $t3
        ddivu   $zero, $t1, $t4
        mflo    $t3
        PUT64   $t3
        mfhi    $t3
        PUT64   $t3
        # the overflowing quotient: most negative / -1
        lui     $t5, 0x8000
        dsll32  $t5, $t5, 0
        li      $t4, -1
        ddiv    $zero, $t5, $t4
        mflo    $t3
        PUT64   $t3
        mfhi    $t3
        PUT64   $t3
        # division by zero: HI the dividend, LO -1 against a dividend >= 0 and +1 against a
        # negative one, all ones unsigned; the word forms look at the low words only
        li      $t3, 5
        mtlo    $t3
        li      $t3, 6
        mthi    $t3
        mflo    $t3
        PUT     $t3
        mfhi    $t3
        PUT     $t3
        .macro DIV0 insn, reg
        \insn   $zero, \reg, $zero
        mflo    $t3
        PUT64   $t3
        mfhi    $t3
        PUT64   $t3
        .endm
        DIV0    ddiv, $t0
        DIV0    ddivu, $t1
        DIV0    ddiv, $t1
        DIV0    div, $t0
        DIV0    divu, $t0
        DIV0    div, $t1
        # SRA shifts the whole register: bits of the upper word come into the low word
        sra     $t3, $t0, 4
        PUT64   $t3
        srav    $t3, $t0, $t2
        PUT64   $t3
        jr      $ra
        nop

# Word arithmetic: results are sign-extended 32-bit values.
integer32:
        li      $t0, 0x7fffffff
        li      $t1, -3
        add     $t2, $t0, $t0
        PUT64   $t2
        addu    $t2, $t0, $t1
        PUT64   $t2
        addi    $t2, $t0, 1
        PUT64   $t2
        addiu   $t2, $t1, -5
        PUT64   $t2
        sub     $t2, $t1, $t0
        PUT64   $t2
        subu    $t2, $t0, $t1
        PUT64   $t2
        and     $t2, $t0, $t1
        PUT     $t2
        andi    $t2, $t1, 0xf0f0
        PUT     $t2
        or      $t2, $t1, $zero
        PUT     $t2
        ori     $t2, $zero, 0x8001
        PUT     $t2
        xor     $t2, $t0, $t1
        PUT64   $t2
        xori    $t2, $t1, 0xffff
        PUT64   $t2
        nor     $t2, $t0, $zero
        PUT64   $t2
        lui     $t2, 0x8765
        PUT64   $t2
        slt     $t2, $t1, $t0
        PUT     $t2
        sltu    $t2, $t1, $t0
        PUT     $t2
        slti    $t2, $t1, -2
        PUT     $t2
        sltiu   $t2, $t0, -1
        PUT     $t2
        sll     $t2, $t0, 4
        PUT64   $t2
        srl     $t2, $t1, 4
        PUT64   $t2
        sra     $t2, $t1, 1
        PUT64   $t2
        li      $t3, 33
        sllv    $t2, $t0, $t3
        PUT64   $t2
        srlv    $t2, $t1, $t3
        PUT64   $t2
        srav    $t2, $t1, $t3
        PUT64   $t2
        mult    $t0, $t1
        mflo    $t2
        PUT64   $t2
        mfhi    $t2
        PUT64   $t2
        multu   $t0, $t1
        mflo    $t2
        PUT64   $t2
        mfhi    $t2
        PUT64   $t2
        li      $t4, 7
        div     $zero, $t1, $t4
        mflo    $t2
        PUT64   $t2
        mfhi    $t2
        PUT64   $t2
        divu    $zero, $t1, $t4
        mflo    $t2
        PUT64   $t2
        mfhi    $t2
        PUT64   $t2
        # the overflowing word quotient
        lui     $t5, 0x8000
        li      $t4, -1
        div     $zero, $t5, $t4
        mflo    $t2
        PUT64   $t2
        mfhi    $t2
        PUT64   $t2
        jr      $ra
        nop

# Branches, likely and not: each case adds its bit to $t7 when its delay slot runs and another
# bit when the branch is taken.
likely:
        move    $t7, $zero
        li      $t0, 1
        li      $t1, -1
        beql    $t0, $t0, 1f
        ori     $t7, $t7, 0x1
        ori     $t7, $t7, 0x2
1:      beql    $t0, $t1, 1f
        ori     $t7, $t7, 0x4
        ori     $t7, $t7, 0x8
1:      bnel    $t0, $t1, 1f
        ori     $t7, $t7, 0x10
        ori     $t7, $t7, 0x20
1:      bnel    $t0, $t0, 1f
        ori     $t7, $t7, 0x40
        ori     $t7, $t7, 0x80
1:      blezl   $t1, 1f
        ori     $t7, $t7, 0x100
        ori     $t7, $t7, 0x200
1:      blezl   $t0, 1f
        ori     $t7, $t7, 0x400
        ori     $t7, $t7, 0x800
1:      bgtzl   $t0, 1f
        ori     $t7, $t7, 0x1000
        ori     $t7, $t7, 0x2000
1:      bgtzl   $zero, 1f
        ori     $t7, $t7, 0x4000
        ori     $t7, $t7, 0x8000
1:      PUT     $t7
        move    $t7, $zero
        bltzl   $t1, 1f
        ori     $t7, $t7, 0x1
        ori     $t7, $t7, 0x2
1:      bltzl   $zero, 1f
        ori     $t7, $t7, 0x4
        ori     $t7, $t7, 0x8
1:      bgezl   $zero, 1f
        ori     $t7, $t7, 0x10
        ori     $t7, $t7, 0x20
1:      bgezl   $t1, 1f
        ori     $t7, $t7, 0x40
        ori     $t7, $t7, 0x80
1:      mtc1    $t0, $f0
        cvt.s.w $f0, $f0
        c.eq.s  $f0, $f0
        bc1tl   1f
        ori     $t7, $t7, 0x100
        ori     $t7, $t7, 0x200
1:      bc1fl   1f
        ori     $t7, $t7, 0x400
        ori     $t7, $t7, 0x800
1:      c.f.s   $f0, $f0
        bc1t    1f
        ori     $t7, $t7, 0x1000
        ori     $t7, $t7, 0x2000
1:      bc1f    1f
        ori     $t7, $t7, 0x4000
        ori     $t7, $t7, 0x8000
1:      PUT     $t7
        # the ordinary branches, taken and not
        move    $t7, $zero
        beq     $t0, $t1, 1f
        ori     $t7, $t7, 0x1
        ori     $t7, $t7, 0x2
1:      bne     $t0, $t1, 1f
        ori     $t7, $t7, 0x4
        ori     $t7, $t7, 0x8
1:      blez    $t0, 1f
        ori     $t7, $t7, 0x10
        ori     $t7, $t7, 0x20
1:      bgtz    $t0, 1f
        ori     $t7, $t7, 0x40
        ori     $t7, $t7, 0x80
1:      bltz    $t0, 1f
        ori     $t7, $t7, 0x100
        ori     $t7, $t7, 0x200
1:      bgez    $t1, 1f
        ori     $t7, $t7, 0x400
        ori     $t7, $t7, 0x800
1:      j       1f
        ori     $t7, $t7, 0x1000
        ori     $t7, $t7, 0x2000
1:      PUT     $t7
        jr      $ra
        nop

# The linking branches write $ra with the address after their delay slot, taken or not; a
# taken one calls and comes back after the slot, a likely one not taken skips its slot. The
# function returns through the register it kept its own return address in.
links:
        move    $t6, $ra
        move    $t7, $zero
        li      $t0, 1
        li      $t1, -1
        bgezal  $t0, add_one
        ori     $t7, $t7, 0x10
        bltzal  $t0, add_one
        ori     $t7, $t7, 0x20
1:      la      $t4, 1b
        subu    $t2, $ra, $t4
        PUT     $t2
        bltzall $t1, add_one
        ori     $t7, $t7, 0x40
        bgezall $t1, add_one
        ori     $t7, $t7, 0x80
1:      la      $t4, 1b
        subu    $t2, $ra, $t4
        PUT     $t2
        PUT     $t7
        # bal to the instruction after its slot: reads the pc, calls nothing
        bal     1f
        nop
1:      la      $t4, 1b
        subu    $t2, $ra, $t4
        PUT     $t2
        jr      $t6
        nop

add_one:
        jr      $ra
        addiu   $t7, $t7, 1

# FPU conversions under each rounding mode, arithmetic in both formats, and the moves.
fpu_convert:
        lui     $t0, %hi(fconst)
        addiu   $t0, $t0, %lo(fconst)
        ldc1    $f2, 0($t0)        # 2.5
        ldc1    $f4, 8($t0)        # -2.5
        lwc1    $f6, 16($t0)       # 2.5f
        lwc1    $f28, 20($t0)      # -1.75f
        .irp mode, 0, 1, 2, 3
        li      $t1, \mode
        ctc1    $t1, $31
        cfc1    $t2, $31
        PUT     $t2
        cvt.w.d $f8, $f2
        mfc1    $t2, $f8
        PUT     $t2
        cvt.w.d $f8, $f4
        mfc1    $t2, $f8
        PUT     $t2
        cvt.w.s $f8, $f28
        mfc1    $t2, $f8
        PUT     $t2
        cvt.l.d $f8, $f4
        dmfc1   $t2, $f8
        PUT64   $t2
        cvt.l.s $f8, $f6
        dmfc1   $t2, $f8
        PUT64   $t2
        .endr
        ctc1    $zero, $31
        round.w.d $f8, $f2
        mfc1    $t2, $f8
        PUT     $t2
        trunc.w.d $f8, $f4
        mfc1    $t2, $f8
        PUT     $t2
        ceil.w.s $f8, $f28
        mfc1    $t2, $f8
        PUT     $t2
        floor.w.s $f8, $f28
        mfc1    $t2, $f8
        PUT     $t2
        round.l.s $f8, $f28
        dmfc1   $t2, $f8
        PUT64   $t2
        trunc.l.s $f8, $f28
        dmfc1   $t2, $f8
        PUT64   $t2
        ceil.l.d $f8, $f4
        dmfc1   $t2, $f8
        PUT64   $t2
        floor.l.d $f8, $f4
        dmfc1   $t2, $f8
        PUT64   $t2
        # integer to float and between the formats
        li      $t1, -7
        mtc1    $t1, $f10
        cvt.s.w $f12, $f10
        swc1    $f12, 0($s0)
        addiu   $s0, $s0, 4
        cvt.d.w $f12, $f10
        sdc1    $f12, 0($s0)
        addiu   $s0, $s0, 8
        li      $t1, 3
        dsll32  $t1, $t1, 0        # 3 * 2^32
        dmtc1   $t1, $f10
        cvt.s.l $f12, $f10
        mfc1    $t2, $f12
        PUT     $t2
        cvt.d.l $f12, $f10
        dmfc1   $t2, $f12
        PUT64   $t2
        cvt.d.s $f12, $f28
        dmfc1   $t2, $f12
        PUT64   $t2
        cvt.s.d $f12, $f4
        mfc1    $t2, $f12
        PUT     $t2
        # arithmetic
        add.d   $f12, $f2, $f4
        sub.d   $f14, $f2, $f4
        mul.d   $f16, $f14, $f4
        div.d   $f18, $f16, $f2
        sqrt.d  $f20, $f14
        abs.d   $f22, $f18
        neg.d   $f24, $f22
        mov.d   $f26, $f24
        .irp r, 12, 14, 16, 18, 20, 22, 24, 26
        dmfc1   $t2, $f\r
        PUT64   $t2
        .endr
        add.s   $f12, $f6, $f28
        sub.s   $f14, $f6, $f28
        mul.s   $f16, $f14, $f28
        div.s   $f18, $f16, $f6
        sqrt.s  $f20, $f6
        abs.s   $f22, $f18
        neg.s   $f24, $f22
        mov.s   $f26, $f24
        .irp r, 12, 14, 16, 18, 20, 22, 24, 26
        mfc1    $t2, $f\r
        PUT     $t2
        .endr
        jr      $ra
        nop

# The sixteen compare predicates over a less, an equal and an unordered pair.
fpu_compare:
        lui     $t0, %hi(fconst)
        addiu   $t0, $t0, %lo(fconst)
        ldc1    $f2, 0($t0)        # 2.5
        ldc1    $f4, 8($t0)        # -2.5
        ldc1    $f6, 24($t0)       # NaN
        lwc1    $f8, 16($t0)       # 2.5f
        lwc1    $f10, 32($t0)      # NaN
        .irp c, f, un, eq, ueq, olt, ult, ole, ule, sf, ngle, seq, ngl, lt, nge, le, ngt
        c.\c\().d $f4, $f2
        PUTCOND
        c.\c\().d $f2, $f2
        PUTCOND
        c.\c\().d $f6, $f2
        PUTCOND
        c.\c\().s $f10, $f8
        PUTCOND
        .endr
        jr      $ra
        nop

# FCR31's cause and flag bits: each operation sets the Cause (bits 12-17) to what it raised and
# adds those to the Flags (bits 2-6), no exception being enabled.
        .macro STATUS
        cfc1    $t8, $31
        PUT     $t8
        ctc1    $zero, $31
        .endm
fpu_status:
        ctc1    $zero, $31
        li      $t0, 0x3f800000         # 1.0f
        mtc1    $t0, $f2
        mtc1    $zero, $f4              # 0.0f
        li      $t0, 0x40400000         # 3.0f
        mtc1    $t0, $f6
        li      $t0, 0x7fbfffff         # quiet NaN
        mtc1    $t0, $f8
        li      $t0, 0x7fc00000         # signalling NaN
        mtc1    $t0, $f10
        li      $t0, 0xbf800000         # -1.0f
        mtc1    $t0, $f12
        li      $t0, 0x4f32d05e         # 3e9f
        mtc1    $t0, $f14
        add.s   $f0, $f2, $f2
        STATUS
        div.s   $f0, $f2, $f6
        STATUS
        div.s   $f0, $f2, $f4
        STATUS
        div.s   $f0, $f4, $f4
        STATUS
        sqrt.s  $f0, $f12
        STATUS
        c.eq.s  $f8, $f2
        STATUS
        c.seq.s $f8, $f2
        STATUS
        c.eq.s  $f10, $f2
        STATUS
        cvt.w.s $f0, $f14
        STATUS
        mfc1    $t8, $f0
        PUT     $t8
        # the cause is the last operation's, the flags keep the earlier ones
        div.s   $f0, $f2, $f4
        add.s   $f0, $f2, $f2
        STATUS
        jr      $ra
        nop

# Reached through a register. COP0, TLB and system operations: with no exception vector installed
# SYSCALL, BREAK and the traps whose condition holds change nothing, and ERET outside an exception
# does nothing either.
system_ops:
        addiu   $sp, $sp, -8
        mfc0    $t0, $8
        PUT     $t0
        # the doubleword moves keep all 64 bits of EPC
        lui     $t0, 0x1234
        dsll32  $t0, $t0, 0
        ori     $t0, $t0, 0x5678
        dmtc0   $t0, $14
        dmfc0   $t1, $14
        PUT64   $t1
        li      $t1, -1
        li      $t2, 1
        teq     $t1, $t1
        tne     $t1, $t2
        tge     $t2, $t1
        tgeu    $t1, $t2
        tlt     $t1, $t2
        tltu    $t2, $t1
        teqi    $t1, -1
        tnei    $t1, 1
        tgei    $t2, -1
        tgeiu   $t1, 1
        tlti    $t1, 0
        tltiu   $t2, -1
        PUT     $t1
        mfc0    $t0, $9
        mtc0    $zero, $11
        sync
        cache   0x10, 0($s1)
        syscall
        break
        tlbp
        tlbr
        tlbwi
        tlbwr
        eret
        jr      $ra
        addiu   $sp, $sp, 8

        .data
        .balign 8
bytes:
        .byte   0x80, 0x91, 0xa2, 0xb3, 0xc4, 0xd5, 0xe6, 0xf7
        .space  16
fconst:
        .double 2.5, -2.5
        .float  2.5, -1.75
        .word   0x7ff80000, 0
        .word   0x7fc00000, 0
        .balign 8
        .globl  result
result:
        .space  4 * 400
