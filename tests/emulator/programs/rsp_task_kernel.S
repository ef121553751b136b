# The exception vector and context switch of rsp_task.c's small kernel, in the manner of the
# console's OS: the stub the program copies to 0x80000180 jumps to kernel_entry, which saves the
# interrupted thread's registers into its record (current_thread), runs kernel_exception on a stack
# of its own, and restores whichever thread that left in current_thread with ERET.
# A thread record: $1-$31 at 4 * n (the slots of $0, $k0 and $k1 unused), HI at 128, LO at 132, the
# resume address at 136, Status at 140 (with EXL set, as ERET expects).
        .set    noreorder
        .set    noat
        .text
        .globl  vector_stub
vector_stub:
        lui     $k0, %hi(kernel_entry)
        addiu   $k0, $k0, %lo(kernel_entry)
        jr      $k0
        nop

        .globl  kernel_entry
kernel_entry:
        lui     $k0, %hi(current_thread)
        lw      $k0, %lo(current_thread)($k0)
        sw      $1, 4($k0)
        sw      $2, 8($k0)
        sw      $3, 12($k0)
        sw      $4, 16($k0)
        sw      $5, 20($k0)
        sw      $6, 24($k0)
        sw      $7, 28($k0)
        sw      $8, 32($k0)
        sw      $9, 36($k0)
        sw      $10, 40($k0)
        sw      $11, 44($k0)
        sw      $12, 48($k0)
        sw      $13, 52($k0)
        sw      $14, 56($k0)
        sw      $15, 60($k0)
        sw      $16, 64($k0)
        sw      $17, 68($k0)
        sw      $18, 72($k0)
        sw      $19, 76($k0)
        sw      $20, 80($k0)
        sw      $21, 84($k0)
        sw      $22, 88($k0)
        sw      $23, 92($k0)
        sw      $24, 96($k0)
        sw      $25, 100($k0)
        sw      $28, 112($k0)
        sw      $29, 116($k0)
        sw      $30, 120($k0)
        sw      $31, 124($k0)
        mfhi    $t0
        sw      $t0, 128($k0)
        mflo    $t0
        sw      $t0, 132($k0)
        mfc0    $t0, $14                # EPC
        sw      $t0, 136($k0)
        mfc0    $t0, $12                # Status
        sw      $t0, 140($k0)
        lui     $sp, %hi(kernel_stack_top)
        addiu   $sp, $sp, %lo(kernel_stack_top)
        mfc0    $a0, $13                # Cause
        jal     kernel_exception
        nop
        lui     $k0, %hi(current_thread)
        lw      $k0, %lo(current_thread)($k0)
        lw      $t0, 128($k0)
        mthi    $t0
        lw      $t0, 132($k0)
        mtlo    $t0
        lw      $t0, 136($k0)
        mtc0    $t0, $14
        lw      $t0, 140($k0)
        mtc0    $t0, $12
        nop
        nop
        lw      $1, 4($k0)
        lw      $2, 8($k0)
        lw      $3, 12($k0)
        lw      $4, 16($k0)
        lw      $5, 20($k0)
        lw      $6, 24($k0)
        lw      $7, 28($k0)
        lw      $8, 32($k0)
        lw      $9, 36($k0)
        lw      $10, 40($k0)
        lw      $11, 44($k0)
        lw      $12, 48($k0)
        lw      $13, 52($k0)
        lw      $14, 56($k0)
        lw      $15, 60($k0)
        lw      $16, 64($k0)
        lw      $17, 68($k0)
        lw      $18, 72($k0)
        lw      $19, 76($k0)
        lw      $20, 80($k0)
        lw      $21, 84($k0)
        lw      $22, 88($k0)
        lw      $23, 92($k0)
        lw      $24, 96($k0)
        lw      $25, 100($k0)
        lw      $28, 112($k0)
        lw      $29, 116($k0)
        lw      $30, 120($k0)
        lw      $31, 124($k0)
        eret
        nop

        .bss
        .balign 16
        .space  4096
        .globl  kernel_stack_top
kernel_stack_top:
