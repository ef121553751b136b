# The exception vector of hw_exceptions.c: the stub the program copies to 0x80000180, and the
# handler it jumps to. The handler records Cause, EPC and Status, acknowledges each interrupt
# source that is pending (IP0 in Cause, IP7 by writing Compare, the VI through V_CURRENT), steps
# EPC past a SYSCALL or BREAK, and returns with ERET. It uses $k0 and saves what else it uses.
        .set    noreorder
        .set    noat
        .text
        .globl  vector_stub
vector_stub:
        lui     $k0, %hi(exception_handler)
        addiu   $k0, $k0, %lo(exception_handler)
        jr      $k0
        nop

        .globl  exception_handler
exception_handler:
        lui     $k0, %hi(exc_state)
        addiu   $k0, $k0, %lo(exc_state)
        sw      $t0, 0($k0)
        sw      $t1, 4($k0)
        mfc0    $t0, $13                # Cause
        sw      $t0, 8($k0)
        mfc0    $t1, $14                # EPC
        sw      $t1, 12($k0)
        mfc0    $t1, $12                # Status
        sw      $t1, 16($k0)
        lw      $t1, 20($k0)            # exceptions taken
        addiu   $t1, $t1, 1
        sw      $t1, 20($k0)
        andi    $t1, $t0, 0x7C          # the exception code
        bnez    $t1, 4f
        nop
        andi    $t1, $t0, 0x0100        # IP0: cleared in Cause
        beqz    $t1, 1f
        nop
        mfc0    $t1, $13
        addiu   $at, $zero, -0x0301     # ~0x0300
        and     $t1, $t1, $at
        mtc0    $t1, $13
        nop
1:      andi    $t1, $t0, 0x8000        # IP7: a write of Compare clears it
        beqz    $t1, 2f
        nop
        mfc0    $t1, $11
        mtc0    $t1, $11
        nop
2:      andi    $t1, $t0, 0x0400        # IP2: MI_INTR seen, the VI acknowledged
        beqz    $t1, 3f
        nop
        lui     $t1, 0xA430
        lw      $t1, 8($t1)
        sw      $t1, 36($k0)
        lui     $t1, 0xA440
        sw      $zero, 0x10($t1)
3:      lw      $t1, 24($k0)            # interrupts taken
        addiu   $t1, $t1, 1
        b       5f
        sw      $t1, 24($k0)
4:      mfc0    $t1, $14                # SYSCALL, BREAK: go on past the instruction
        addiu   $t1, $t1, 4
        mtc0    $t1, $14
        lw      $t1, 28($k0)
        addiu   $t1, $t1, 1
        sw      $t1, 28($k0)
5:      lw      $t0, 0($k0)
        lw      $t1, 4($k0)
        nop
        eret
        nop

        .data
        .balign 4
        .globl  exc_state
exc_state:
        .space  40
