# Every scalar RSP instruction in forms GNU as and the RSP assembler both read; the test
# assembles it with both and compares the words (built with mips-linux-gnu-as, linked at 0).
        .set    noreorder
        .set    noat
        .text
start:  sll     $t0, $t1, 0
        sll     $zero, $zero, 31
        srl     $a0, $a1, 7
        sra     $s0, $s1, 16
        sllv    $v0, $v1, $a2
        srlv    $t2, $t3, $t4
        srav    $t5, $t6, $t7
        jr      $ra
        nop
        jalr    $t8
        nop
        jalr    $s2, $s3
        nop
        break
        add     $1, $2, $3
        addu    $gp, $sp, $fp
        sub     $k0, $k1, $t9
        subu    $s4, $s5, $s6
        and     $s7, $a3, $zero
        or      $at, $ra, $t0
        xor     $30, $29, $28
        nor     $t1, $t2, $t3
        slt     $t4, $t5, $t6
        sltu    $t7, $t8, $t9
back:   bltz    $t0, back
        nop
        bgez    $t1, fwd
        nop
        bltzal  $t2, back
        nop
        bgezal  $t3, fwd
        nop
        j       start
        nop
        jal     fwd
        nop
        beq     $t4, $t5, back
        nop
        bne     $t6, $t7, fwd
        nop
        blez    $s0, back
        nop
        bgtz    $s1, fwd
        nop
fwd:    addi    $t0, $t1, -32768
        addiu   $t2, $t3, 32767
        slti    $t4, $t5, -1
        sltiu   $t6, $t7, 0x7ff0
        andi    $s0, $s1, 0xffff
        ori     $s2, $s3, 0x8000
        xori    $s4, $s5, 0x1234
        lui     $s6, 0xa460
        mfc0    $t0, $4
        mtc0    $t1, $12
        mfc0    $ra, $15
        lb      $t0, -1($t1)
        lh      $t2, 0x7ffe($t3)
        lw      $t4, -32768($t5)
        lbu     $t6, 0($t7)
        lhu     $s0, 2($s1)
        sb      $s2, 0xfff($zero)
        sh      $s3, -2($sp)
        sw      $s4, 4($ra)
        b       back
        nop
        beqz    $a0, fwd
        nop
        bnez    $a1, start
        nop
