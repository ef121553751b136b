# The synchronous exceptions a program's own handler (at 0x80000180) takes: coprocessor unusable
# on an FPU instruction, whose handler saves the FPU registers of the last owner and loads the
# next one's, as libultra's lazy FPU switch does, the instruction running again after the ERET (in
# a delay slot too); the traps; integer overflow; the floating-point exception of an enabled
# invalid operation and division by zero; a trap, a SYSCALL and an overflow in delay slots. (DMTC0
# and DMFC0, which mupen64plus's interpreter does not implement, are in the runtime's asm_ops
# program.)
# result[1..] as the table in hardware_oracle_test.cpp lists them.
#include "hw_exception_record.inc"

        .text
        .globl  program_main
program_main:
        ENTER_WITH_HANDLER

        # [1-6] coprocessor unusable: f0 and f2 hold 1.0 and 2.0; with CU1 clear, add.s traps,
        # the handler saves f0/f2 and loads 10.0 and 20.0 for the next owner, sets CU1, and the
        # add.s runs again: 30.0
        li      $t0, 0x3F800000
        mtc1    $t0, $f0
        li      $t0, 0x40000000
        mtc1    $t0, $f2
        li      $t0, kStatus & ~kCu1
        mtc0    $t0, $12
        nop
        nop
        .globl  at_cu
at_cu:  add.s   $f4, $f0, $f2
        mfc1    $t0, $f4
        PUT     $t0
        PUT_TAKEN at_cu
        lw      $t8, 8($s1)
        srl     $t8, $t8, 28
        andi    $t8, $t8, 3
        PUT     $t8
        la      $t9, fpu_saved
        lw      $t8, 0($t9)
        PUT     $t8
        lw      $t8, 4($t9)
        PUT     $t8
        # [7-10] again in a delay slot: EPC at the branch, BD, the branch and slot run again
        li      $t0, kStatus & ~kCu1
        mtc0    $t0, $12
        nop
        nop
        .globl  at_cu_slot
at_cu_slot:
        beq     $zero, $zero, 4f
        mov.s   $f6, $f0
        nop
4:      PUT_TAKEN at_cu_slot
        PUT_BD
        mfc1    $t0, $f6
        PUT     $t0
        # [11] Status.CU1 as the handler left it
        mfc0    $t0, $12
        srl     $t0, $t0, 29
        andi    $t0, $t0, 1
        PUT     $t0

        # [12-14] traps: teq taken, tnei not, tgei taken
        lw      $t7, 20($s1)
        li      $t0, 5
        .globl  at_teq
at_teq: teq     $t0, $t0
        PUT_TAKEN at_teq
        tnei    $t0, 5
        tgei    $t0, 5
        lw      $t8, 20($s1)
        subu    $t8, $t8, $t7
        PUT     $t8

        # [15-20] integer overflow: the result is not written (t2 keeps its value)
        lw      $t7, 20($s1)
        li      $t0, 0x7FFFFFFF
        li      $t1, 1
        li      $t2, 0x5555
        .globl  at_add
at_add: add     $t2, $t0, $t1
        PUT_TAKEN at_add
        PUT     $t2
        addi    $t2, $t0, 1
        PUT     $t2
        lui     $t3, 0x8000
        sub     $t2, $t3, $t1
        PUT     $t2
        dsll32  $t4, $t0, 0         # 0x7FFFFFFF_00000000 + 0x7FFFFFFF_00000000 overflows
        dadd    $t2, $t4, $t4
        lw      $t8, 20($s1)
        subu    $t8, $t8, $t7
        PUT     $t8

        # [21-27] the floating-point exception: with V enabled, sqrt.s of -1 traps and f8 keeps
        # its value; with Z enabled, 1 / 0 traps; the cause bits in FCSR, as the handler saw them
        li      $t0, 0x12345678
        mtc1    $t0, $f8
        li      $t0, 0xBF800000     # -1.0
        mtc1    $t0, $f10
        li      $t0, 0x800          # enable V
        ctc1    $t0, $31
        .globl  at_sqrt
at_sqrt:
        sqrt.s  $f8, $f10
        PUT_TAKEN at_sqrt
        lw      $t8, 28($s1)        # FCSR's cause field
        srl     $t8, $t8, 12
        andi    $t8, $t8, 0x3F
        PUT     $t8
        mfc1    $t0, $f8
        PUT     $t0
        ctc1    $zero, $31
        li      $t0, 0x3F800000
        mtc1    $t0, $f12
        mtc1    $zero, $f14
        li      $t0, 0x400          # enable Z
        ctc1    $t0, $31
        .globl  at_div
at_div: div.s   $f16, $f12, $f14
        PUT_TAKEN at_div
        lw      $t8, 28($s1)
        srl     $t8, $t8, 12
        andi    $t8, $t8, 0x3F
        PUT     $t8
        ctc1    $zero, $31

        # [28] exceptions taken in all
        PUT_STATE 20

        # [29-38] a trap, a SYSCALL and an overflowing add in the delay slot of a branch not taken:
        # EPC at the branch, BD; the handler goes on after the delay slot. The add's destination
        # keeps its value.
        li      $t0, 5
        .globl  at_teq_slot
at_teq_slot:
        bne     $t0, $t0, 5f
        teq     $t0, $t0
        PUT_TAKEN at_teq_slot
        PUT_BD
        .globl  at_syscall_slot
at_syscall_slot:
        bne     $t0, $t0, 5f
        syscall
        PUT_TAKEN at_syscall_slot
        PUT_BD
        li      $t0, 0x7FFFFFFF
        li      $t1, 1
        li      $t2, 0x5555
        .globl  at_add_slot
at_add_slot:
        bne     $t0, $t0, 5f
        add     $t2, $t0, $t1
        PUT_TAKEN at_add_slot
        PUT_BD
        PUT     $t2
5:

        PROGRAM_DONE

general_stub:
        JUMP_STUB general_handler

# Notes Cause, EPC and BadVAddr, counts, and: for coprocessor unusable makes the FPU usable and
# switches its owner (the instruction runs again); for a floating-point exception notes FCSR;
# otherwise goes on past the instruction (past its delay slot when BD is set).
general_handler:
        NOTE_EXCEPTION state
        srl     $t0, $t0, 2
        andi    $t0, $t0, 31
        addiu   $t1, $zero, 11
        bne     $t0, $t1, 1f
        nop
        mfc0    $t0, $12
        lui     $t1, 0x2000
        or      $t0, $t0, $t1
        mtc0    $t0, $12
        nop
        nop
        lui     $k1, %hi(fpu_saved)
        addiu   $k1, $k1, %lo(fpu_saved)
        swc1    $f0, 0($k1)
        swc1    $f2, 4($k1)
        lwc1    $f0, 8($k1)
        lwc1    $f2, 12($k1)
        b       9f
        nop
1:      addiu   $t1, $zero, 15
        bne     $t0, $t1, 2f
        nop
        cfc1    $t0, $31
        sw      $t0, 28($k0)
2:      lw      $t1, 8($k0)         # past the instruction, or for one in a delay slot past
        mfc0    $t0, $14            # the slot (its branch is never taken here)
        bgez    $t1, 3f
        addiu   $t0, $t0, 4
        addiu   $t0, $t0, 4
3:      mtc0    $t0, $14
9:      RETURN_NOTED

        .data
        .balign 8
# t0, t1, Cause, EPC, BadVAddr, exceptions taken, (unused), FCSR at an FPU exception
state:
        .space  32
# the FPU registers f0 and f2 the handler saved, then the ones it loads
fpu_saved:
        .word   0, 0
        .word   0x41200000, 0x41A00000   # 10.0, 20.0
        .balign 8
        .globl  result
result:
        .space  4 * 64
