# Address errors, taken by the program's own handler (at 0x80000180): a misaligned load, store and
# doubleword load, one in the delay slot of a branch not taken (EPC at the branch, BD), and the
# fetch of a call to a misaligned address (EPC and BadVAddr the target), whose handler returns to
# the caller. mupen64plus's interpreter makes misaligned accesses without an exception, so this
# program is checked against the VR4300's documentation, lifted and interpreted alike.
# result[1..] as the table in hardware_oracle_test.cpp lists them.
#include "hw_exception_record.inc"
        # BadVAddr less data + \offset
        .macro PUT_BADV offset
        lw      $t8, 16($s1)
        addiu   $t9, $a0, \offset
        subu    $t8, $t8, $t9
        PUT     $t8
        .endm

        .text
        .globl  program_main
program_main:
        ENTER_WITH_HANDLER
        la      $a0, data

        # [1-3] a misaligned word load: AdEL at the load, BadVAddr the address
        .globl  at_lw
at_lw:  lw      $t0, 2($a0)
        PUT_TAKEN at_lw
        PUT_BADV 2
        # [4-7] a misaligned halfword store: AdES; the memory stays as it was
        .globl  at_sh
at_sh:  sh      $t0, 5($a0)
        PUT_TAKEN at_sh
        PUT_BADV 5
        lw      $t0, 4($a0)
        PUT     $t0
        # [8-9] a doubleword load at a word boundary: AdEL, BadVAddr
        .globl  at_ld
at_ld:  ld      $t0, 4($a0)
        lw      $t8, 8($s1)
        srl     $t8, $t8, 2
        andi    $t8, $t8, 31
        PUT     $t8
        PUT_BADV 4
        # [10-12] a misaligned load in the delay slot of a branch not taken: EPC at the branch,
        # BD; the handler goes on after the delay slot
        la      $t0, 2f
        sw      $t0, 24($s1)
        .globl  at_slot
at_slot:
        bne     $zero, $zero, 3f
        lw      $t0, 6($a0)
2:      PUT_TAKEN at_slot
        PUT_BD
3:
        # [13-15] a call to a misaligned address: AdEL on the fetch, EPC and BadVAddr the target;
        # the handler returns to the caller
        la      $t9, misaligned_target + 2
        jalr    $t9
        nop
        PUT_TAKEN misaligned_target
        lw      $t8, 16($s1)
        la      $t9, misaligned_target
        subu    $t8, $t8, $t9
        PUT     $t8

        # [16] exceptions taken in all
        PUT_STATE 20

        PROGRAM_DONE

        .balign 8
misaligned_target:
        jr      $ra
        nop

general_stub:
        JUMP_STUB general_handler

# Notes Cause, EPC and BadVAddr and counts; for a fetch that failed (EPC = BadVAddr) returns to
# the caller, otherwise goes on at the address the program left in state+24, or past the
# instruction.
general_handler:
        NOTE_EXCEPTION state
        mfc0    $t0, $14
        mfc0    $t1, $8
        bne     $t0, $t1, 3f
        nop
        mtc0    $ra, $14            # the fetch failed: back to the caller
        b       9f
        nop
3:      lw      $t1, 24($k0)
        beqz    $t1, 4f
        addiu   $t0, $t0, 4
        move    $t0, $t1
        sw      $zero, 24($k0)
4:      mtc0    $t0, $14
9:      RETURN_NOTED

        .data
        .balign 8
data:
        .word   0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00
# t0, t1, Cause, EPC, BadVAddr, exceptions taken, where to go on
state:
        .space  28
        .balign 8
        .globl  result
result:
        .space  4 * 64
