# The exception programs' assembler settings, what they write to `result` (a word at a time through
# $s0), and what they read of the last exception their handler noted in the record at $s1 (Cause at
# 8, EPC at 12).
        .set noreorder
        .set noat
        .set gp=64

        .macro PUT reg
        sw      \reg, 0($s0)
        addiu   $s0, $s0, 4
        .endm
        # the exception code, EPC less \label, and Cause.BD of the last exception
        .macro PUT_TAKEN label
        lw      $t8, 8($s1)
        srl     $t8, $t8, 2
        andi    $t8, $t8, 31
        PUT     $t8
        lw      $t8, 12($s1)
        la      $t9, \label
        subu    $t8, $t8, $t9
        PUT     $t8
        .endm
        .macro PUT_BD
        lw      $t8, 8($s1)
        srl     $t8, $t8, 31
        PUT     $t8
        .endm
        .macro PUT_STATE offset
        lw      $t8, \offset($s1)
        PUT     $t8
        .endm
