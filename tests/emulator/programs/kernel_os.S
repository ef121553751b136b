# The kernel's assembly (kernel.h): the exception vector the program copies to 0x80000180, the
# exception entry that saves the interrupted thread into its record, the voluntary yield, and the
# dispatcher that restores a thread's record and returns into it with ERET.
#include "kernel.h"

        .set    noreorder
        .set    noat
        .set    gp=64                   # sd and ld: the whole 64-bit registers
        .text

        .globl  k_vector_stub
k_vector_stub:
        lui     $k0, %hi(k_exception)
        addiu   $k0, $k0, %lo(k_exception)
        jr      $k0
        nop

# The interrupted thread's registers, all of them, into its record; then the C part decides on
# the kernel's own stack which thread runs next.
        .globl  k_exception
k_exception:
        lui     $k0, %hi(k_running)
        lw      $k0, %lo(k_running)($k0)
        sd      $1, K_GPR + 8($k0)
        sd      $2, K_GPR + 16($k0)
        sd      $3, K_GPR + 24($k0)
        sd      $4, K_GPR + 32($k0)
        sd      $5, K_GPR + 40($k0)
        sd      $6, K_GPR + 48($k0)
        sd      $7, K_GPR + 56($k0)
        sd      $8, K_GPR + 64($k0)
        sd      $9, K_GPR + 72($k0)
        sd      $10, K_GPR + 80($k0)
        sd      $11, K_GPR + 88($k0)
        sd      $12, K_GPR + 96($k0)
        sd      $13, K_GPR + 104($k0)
        sd      $14, K_GPR + 112($k0)
        sd      $15, K_GPR + 120($k0)
        sd      $24, K_GPR + 192($k0)
        sd      $25, K_GPR + 200($k0)
        mfhi    $t0
        mflo    $t1
        sd      $t0, K_HI($k0)
        sd      $t1, K_LO($k0)
        mfc0    $t0, $14                # EPC: where it goes on
        mfc0    $t1, $12                # Status, EXL set
        sw      $t0, K_PC($k0)
        sw      $t1, K_SR($k0)
        sd      $31, K_GPR + 248($k0)
        jal     k_save_rest             # s0-s8, gp, sp, ra and the FPU, as the yield saves them
        nop
        lui     $sp, %hi(k_stack_top)
        addiu   $sp, $sp, %lo(k_stack_top)
        mfc0    $a0, $13                # Cause
        nop
        jal     k_on_exception
        nop
        j       k_dispatch
        move    $a0, $v0

# What both ways into the kernel save: the registers a called function keeps, and the FPU.
# $k0: the record; $ra is saved already.
k_save_rest:
        sd      $16, K_GPR + 128($k0)
        sd      $17, K_GPR + 136($k0)
        sd      $18, K_GPR + 144($k0)
        sd      $19, K_GPR + 152($k0)
        sd      $20, K_GPR + 160($k0)
        sd      $21, K_GPR + 168($k0)
        sd      $22, K_GPR + 176($k0)
        sd      $23, K_GPR + 184($k0)
        sd      $28, K_GPR + 224($k0)
        sd      $29, K_GPR + 232($k0)
        sd      $30, K_GPR + 240($k0)
        cfc1    $t0, $31
        sw      $t0, K_FCR31($k0)
        sdc1    $f0, K_FPR + 0($k0)
        sdc1    $f2, K_FPR + 8($k0)
        sdc1    $f4, K_FPR + 16($k0)
        sdc1    $f6, K_FPR + 24($k0)
        sdc1    $f8, K_FPR + 32($k0)
        sdc1    $f10, K_FPR + 40($k0)
        sdc1    $f12, K_FPR + 48($k0)
        sdc1    $f14, K_FPR + 56($k0)
        sdc1    $f16, K_FPR + 64($k0)
        sdc1    $f18, K_FPR + 72($k0)
        sdc1    $f20, K_FPR + 80($k0)
        sdc1    $f22, K_FPR + 88($k0)
        sdc1    $f24, K_FPR + 96($k0)
        sdc1    $f26, K_FPR + 104($k0)
        sdc1    $f28, K_FPR + 112($k0)
        jr      $ra
        sdc1    $f30, K_FPR + 120($k0)

# k_yield(queue): as __osEnqueueAndYield does, the thread is saved to resume at its return
# address, with its stack pointer as it is here; only what a called function keeps matters then.
        .globl  k_yield
k_yield:
        lui     $k0, %hi(k_running)
        lw      $k0, %lo(k_running)($k0)
        sd      $31, K_GPR + 248($k0)
        sw      $31, K_PC($k0)
        mfc0    $t0, $12
        nop
        sw      $t0, K_SR($k0)
        jal     k_save_rest
        nop
        beqz    $a0, 1f
        move    $a1, $k0
        jal     k_enqueue               # (queue, thread), on the thread's own stack
        nop
1:      j       k_run_next
        nop

        .globl  k_run_next
k_run_next:
        lui     $a0, %hi(k_ready)
        jal     k_pop
        addiu   $a0, $a0, %lo(k_ready)
        j       k_dispatch
        move    $a0, $v0

# k_dispatch(thread): its record back into the registers, and ERET to where it resumes.
        .globl  k_dispatch
k_dispatch:
        lui     $t0, %hi(k_running)
        sw      $a0, %lo(k_running)($t0)
        addiu   $t1, $zero, K_RUNNING
        sw      $t1, K_STATE($a0)
        move    $k0, $a0
        ld      $t0, K_HI($k0)
        ld      $t1, K_LO($k0)
        mthi    $t0
        mtlo    $t1
        lw      $t0, K_FCR31($k0)
        ctc1    $t0, $31
        ldc1    $f0, K_FPR + 0($k0)
        ldc1    $f2, K_FPR + 8($k0)
        ldc1    $f4, K_FPR + 16($k0)
        ldc1    $f6, K_FPR + 24($k0)
        ldc1    $f8, K_FPR + 32($k0)
        ldc1    $f10, K_FPR + 40($k0)
        ldc1    $f12, K_FPR + 48($k0)
        ldc1    $f14, K_FPR + 56($k0)
        ldc1    $f16, K_FPR + 64($k0)
        ldc1    $f18, K_FPR + 72($k0)
        ldc1    $f20, K_FPR + 80($k0)
        ldc1    $f22, K_FPR + 88($k0)
        ldc1    $f24, K_FPR + 96($k0)
        ldc1    $f26, K_FPR + 104($k0)
        ldc1    $f28, K_FPR + 112($k0)
        ldc1    $f30, K_FPR + 120($k0)
        lw      $t0, K_SR($k0)
        lw      $t1, K_PC($k0)
        ori     $t0, $t0, 2             # EXL: ERET clears it, leaving the thread's own Status
        mtc0    $t0, $12
        mtc0    $t1, $14
        ld      $1, K_GPR + 8($k0)
        ld      $2, K_GPR + 16($k0)
        ld      $3, K_GPR + 24($k0)
        ld      $4, K_GPR + 32($k0)
        ld      $5, K_GPR + 40($k0)
        ld      $6, K_GPR + 48($k0)
        ld      $7, K_GPR + 56($k0)
        ld      $8, K_GPR + 64($k0)
        ld      $9, K_GPR + 72($k0)
        ld      $10, K_GPR + 80($k0)
        ld      $11, K_GPR + 88($k0)
        ld      $12, K_GPR + 96($k0)
        ld      $13, K_GPR + 104($k0)
        ld      $14, K_GPR + 112($k0)
        ld      $15, K_GPR + 120($k0)
        ld      $16, K_GPR + 128($k0)
        ld      $17, K_GPR + 136($k0)
        ld      $18, K_GPR + 144($k0)
        ld      $19, K_GPR + 152($k0)
        ld      $20, K_GPR + 160($k0)
        ld      $21, K_GPR + 168($k0)
        ld      $22, K_GPR + 176($k0)
        ld      $23, K_GPR + 184($k0)
        ld      $24, K_GPR + 192($k0)
        ld      $25, K_GPR + 200($k0)
        ld      $28, K_GPR + 224($k0)
        ld      $29, K_GPR + 232($k0)
        ld      $30, K_GPR + 240($k0)
        ld      $31, K_GPR + 248($k0)
        nop
        eret
        nop

        .bss
        .balign 16
        .space  4096
        .globl  k_stack_top
k_stack_top:
