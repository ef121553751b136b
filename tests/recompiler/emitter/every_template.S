// Every instruction template and every control-flow form, for the test that compiles the
// generated C++ and runs a few of its functions. Hand-written so that each form appears as-is.
    .set noreorder
    .set noat
    .set gp=64

    .section .text.start, "ax"
    .globl _start
_start:
    addiu $sp, $sp, -24
    jal all_ops
    sw $ra, 20($sp)
    la $t9, div32
    jalr $t9
    or $a0, $s0, $zero
    lw $ra, 20($sp)
    jr $ra
    addiu $sp, $sp, 24

    .text
    .globl all_ops
all_ops:
    add $v0, $a0, $a1
    addu $v0, $a0, $a1
    addu $zero, $a0, $a1
    addi $t0, $t1, 100
    addiu $sp, $sp, -32
    addiu $zero, $sp, 4
    sub $v0, $a0, $a1
    subu $v1, $a2, $a3
    sub $zero, $a0, $a1
    dadd $v0, $a0, $a1
    daddu $v0, $a0, $a1
    daddu $zero, $a0, $a1
    daddi $t0, $t1, -5
    daddiu $t0, $t1, 16
    daddiu $zero, $t1, 16
    and $t2, $t3, $t4
    and $zero, $t3, $t4
    andi $t0, $t1, 0x8001
    andi $zero, $t1, 1
    or $a0, $s0, $zero
    or $zero, $s0, $zero
    ori $t0, $t0, 0xff
    ori $zero, $t0, 1
    xor $t5, $t6, $t7
    xor $zero, $t6, $t7
    xori $t0, $t1, 0xffff
    xori $zero, $t1, 1
    nor $s1, $s2, $s3
    nor $zero, $s2, $s3
    lui $at, 0x8000
    lui $zero, 1
    slt $v0, $a0, $a1
    slt $zero, $a0, $a1
    sltu $v0, $a0, $a1
    sltu $zero, $a0, $a1
    slti $v0, $a0, -1
    slti $zero, $a0, -1
    sltiu $v0, $a0, -1
    sltiu $zero, $a0, 1
    sll $t0, $t1, 4
    sll $zero, $t1, 4
    srl $t0, $t1, 31
    srl $zero, $t1, 1
    sra $t0, $t1, 3
    sra $zero, $t1, 3
    lb $t0, -1($a0)
    lb $zero, 0($a0)
    lbu $t0, 1($a0)
    lbu $zero, 1($a0)
    lh $t0, 2($a0)
    lh $zero, 2($a0)
    lhu $t0, 2($a0)
    lhu $zero, 2($a0)
    lw $ra, 28($sp)
    lw $zero, 28($sp)
    lwu $t0, 4($a0)
    lwu $zero, 4($a0)
    lwl $t0, 1($a0)
    lwl $zero, 1($a0)
    lwr $t0, 4($a0)
    lwr $zero, 4($a0)
    sb $t0, -16($a0)
    sh $t0, 2($a0)
    sw $ra, 28($sp)
    swl $t0, 0($a0)
    swr $t0, 3($a0)
    dsub $v0, $a0, $a1
    dsubu $v0, $a0, $a1
    dsub $zero, $a0, $a1
    sllv $t0, $t1, $t2
    sllv $zero, $t1, $t2
    srlv $t0, $t1, $t2
    srav $t0, $t1, $t2
    srav $zero, $t1, $t2
    dsll $t0, $t1, 5
    dsrl $t0, $t1, 5
    dsra $t0, $t1, 5
    dsllv $t0, $t1, $t2
    dsrlv $t0, $t1, $t2
    dsrav $t0, $t1, $t2
    dsll32 $t0, $t1, 31
    dsrl32 $t0, $t1, 0
    dsra32 $t0, $t1, 4
    dsra32 $zero, $t1, 4
    mult $a0, $a1
    multu $a0, $a1
    dmult $a0, $a1
    dmultu $a0, $a1
    div $zero, $a0, $a1
    divu $zero, $a0, $a1
    ddiv $zero, $a0, $a1
    ddivu $zero, $a0, $a1
    mfhi $v0
    mfhi $zero
    mthi $a0
    mflo $v1
    mflo $zero
    mtlo $a1
    ld $t0, 8($sp)
    ld $zero, 8($sp)
    sd $t0, -8($sp)
    lwc1 $f4, 12($a0)
    ldc1 $f6, 16($a0)
    swc1 $f4, 12($a0)
    sdc1 $f6, 16($a0)
    syscall
    break
    sync
    cache 0x19, 0($a0)
    mfc0 $t0, $9
    mfc0 $t0, $12
    mfc0 $zero, $9
    mfc0 $zero, $12
    mtc0 $t0, $12
    eret
    tlbp
    tlbr
    tlbwi
    tlbwr
    mfc1 $t0, $f2
    mfc1 $zero, $f2
    dmfc1 $t0, $f2
    dmfc1 $zero, $f2
    mtc1 $t0, $f2
    dmtc1 $t0, $f2
    cfc1 $t0, $0
    cfc1 $t0, $31
    cfc1 $zero, $31
    ctc1 $t0, $31
    ctc1 $t1, $0
    add.s $f0, $f2, $f4
    add.d $f0, $f2, $f4
    sub.s $f0, $f2, $f4
    sub.d $f0, $f2, $f4
    mul.s $f0, $f2, $f4
    mul.d $f0, $f2, $f4
    div.s $f0, $f2, $f4
    div.d $f0, $f2, $f4
    sqrt.s $f0, $f2
    sqrt.d $f0, $f2
    abs.s $f0, $f2
    abs.d $f0, $f2
    mov.s $f0, $f2
    mov.d $f0, $f2
    neg.s $f0, $f2
    neg.d $f0, $f2
    round.l.s $f0, $f2
    round.l.d $f0, $f2
    trunc.l.d $f0, $f2
    ceil.l.s $f0, $f2
    floor.l.d $f0, $f2
    round.w.s $f0, $f2
    trunc.w.d $f4, $f6
    trunc.w.s $f4, $f6
    ceil.w.d $f0, $f2
    floor.w.s $f0, $f2
    cvt.w.s $f0, $f2
    cvt.l.d $f0, $f2
    cvt.s.w $f0, $f2
    cvt.s.l $f0, $f2
    cvt.s.d $f0, $f2
    cvt.d.w $f0, $f2
    cvt.d.l $f0, $f2
    cvt.d.s $f0, $f2
    c.lt.s $f0, $f2
    c.eq.d $f4, $f6
    c.f.s $f0, $f2
    c.ngt.d $f8, $f10
    ldl $t0, 3($a0)
    ldl $zero, 3($a0)
    ldr $t0, 4($a0)
    sdl $t0, 2($a0)
    sdr $t0, 7($a0)
    ll $t0, 0($a0)
    ll $zero, 0($a0)
    lld $t0, -8($a0)
    sc $t0, 4($a0)
    sc $zero, 4($a0)
    scd $t0, 0($a0)
    jr $ra
    nop

    .globl control
control:
    beq $a0, $a1, 1f
    addiu $v0, $zero, 1
0:  addiu $v0, $v0, 1
1:  bnel $a0, $zero, 0b
    addiu $v1, $zero, 2
    bne $a0, $a1, 0b
    nop
    blez $a0, 0b
    nop
    bgtz $a0, 0b
    nop
    bltz $a0, 0b
    nop
    bgez $a0, 0b
    nop
    bltzal $a0, 0b
    nop
    bgezal $a0, 0b
    nop
    beql $a0, $a1, 0b
    nop
    blezl $a0, 0b
    nop
    bgtzl $a0, 0b
    nop
    bltzl $a0, 0b
    nop
    bgezl $a0, 0b
    nop
    bltzall $a0, 0b
    nop
    bgezall $a0, 0b
    nop
    bc1f 0b
    nop
    bc1t 0b
    nop
    bc1fl 0b
    nop
    bc1tl 0b
    nop
    bgezal $a0, div32
    nop
    bltzall $a0, div32
    nop
    bal 3f
    nop
3:  bgezall $zero, 4f
    nop
4:  bne $a0, $a1, div64
    nop
    beql $a0, $a1, div64
    nop
    j 0b
    nop
2:  j 2b
    nop
    jr $t0
    nop
    j div32
    nop

    // div32(a0, a1) -> v0 = LO, v1 = HI
    .globl div32
div32:
    div $zero, $a0, $a1
    mflo $v0
    jr $ra
    mfhi $v1

    // div64(a0, a1) -> v0 = LO, v1 = HI
    .globl div64
div64:
    ddiv $zero, $a0, $a1
    mflo $v0
    jr $ra
    mfhi $v1

    // jump_table(a0 in 0..2) -> v0 = 10 + a0, through a table of case addresses
    .globl jump_table
jump_table:
    sll $t0, $a0, 2
    lui $at, %hi(case_table)
    addu $at, $at, $t0
    lw $t0, %lo(case_table)($at)
    jr $t0
    nop
case_0:
    jr $ra
    addiu $v0, $zero, 10
case_1:
    jr $ra
    addiu $v0, $zero, 11
case_2:
    jr $ra
    addiu $v0, $zero, 12

    // Identified as a libultra function: emitted as a hook stub with its lifted body behind it.
    .globl osFixtureHook
osFixtureHook:
    jr $ra
    addiu $v0, $zero, 0x77

    .section .rodata
    .align 2
case_table:
    .word case_0, case_1, case_2
