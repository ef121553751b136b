# The TLB as a program sees it: entries written and read back, TLBP, mapped loads and stores
# through even and odd pages, a 16 KiB page, ASIDs and global entries, TLBWR above Wired; misses
# refilled from a page table by the program's own refill handler (at 0x80000000) through Context,
# for a load, a store, a load in a branch delay slot and the fetch of a call into mapped code; the
# invalid and modified exceptions, whose handler (at 0x80000180) makes the page valid or writable
# and returns to the access. result[1..] as the table in hardware_oracle_test.cpp lists them.
#include "hw_program.inc"
        # EntryLo of physical address \phys with the flags \flags (C = 3: cacheable)
        .macro LO reg, phys, flags
        li      \reg, ((\phys >> 12) << 6) | (3 << 3) | \flags
        .endm
        # TLB entry \index: PageMask \mask, EntryHi \hi, EntryLo0 \lo0, EntryLo1 \lo1 (registers)
        .macro TLBSET index, mask, hi, lo0, lo1
        li      $t8, \index
        mtc0    $t8, $0
        li      $t8, \mask
        mtc0    $t8, $5
        mtc0    \hi, $10
        mtc0    \lo0, $2
        mtc0    \lo1, $3
        nop
        tlbwi
        nop
        .endm
        # A handler's note of a TLB exception in \record: BadVAddr, Context, EntryHi, Cause and EPC
        # at 0 to 16, and the count of exceptions at 20 raised ($k0 is left at \record).
        .macro NOTE_TLB_EXCEPTION record
        lui     $k0, %hi(\record)
        addiu   $k0, $k0, %lo(\record)
        mfc0    $k1, $8
        sw      $k1, 0($k0)
        mfc0    $k1, $4
        sw      $k1, 4($k0)
        mfc0    $k1, $10
        sw      $k1, 8($k0)
        mfc0    $k1, $13
        sw      $k1, 12($k0)
        mfc0    $k1, $14
        sw      $k1, 16($k0)
        lw      $k1, 20($k0)
        addiu   $k1, $k1, 1
        sw      $k1, 20($k0)
        .endm

        .equ    G, 1
        .equ    V, 2
        .equ    D, 4
        .equ    ASID, 0x22

        .text
        .globl  program_main
program_main:
        PROGRAM_ENTER

        # the two vectors: a jump to each handler
        la      $t0, refill_stub
        li      $t1, 0xA0000000
        jal     copy_stub
        nop
        la      $t0, general_stub
        li      $t1, 0xA0000180
        jal     copy_stub
        nop
        # the page table the refill handler reads through Context (PTEBase 0x80000000: the entry
        # pair of a virtual page pair sits at 0x80000000 + VPN2 * 16)
        li      $t0, 0x80000000
        mtc0    $t0, $4
        li      $t0, ASID
        mtc0    $t0, $10

        # [1-4] an entry written and read back: PageMask, EntryHi, EntryLo0/1 (G of both from the
        # entry's G, which both EntryLo must have)
        li      $t0, 0x04000000 | ASID
        LO      $t1, 0x100000, D | V
        LO      $t2, 0x101000, V
        TLBSET  5, 0, $t0, $t1, $t2
        mtc0    $zero, $5
        mtc0    $zero, $2
        mtc0    $zero, $3
        li      $t0, 0x7F
        mtc0    $t0, $10
        li      $t0, 5
        mtc0    $t0, $0
        nop
        tlbr
        nop
        mfc0    $t0, $5
        PUT     $t0
        mfc0    $t0, $10
        PUT     $t0
        mfc0    $t0, $2
        PUT     $t0
        mfc0    $t0, $3
        PUT     $t0
        # [5-6] TLBP: the entry's index for its VPN2 and ASID, the P bit for another ASID
        li      $t0, 0x04000000 | ASID
        mtc0    $t0, $10
        mtc0    $zero, $0
        nop
        tlbp
        nop
        mfc0    $t0, $0
        PUT     $t0
        li      $t0, 0x04000000 | 0x23
        mtc0    $t0, $10
        nop
        tlbp
        nop
        mfc0    $t0, $0
        srl     $t0, $t0, 31
        PUT     $t0
        li      $t0, ASID
        mtc0    $t0, $10

        # [7-8] a store through the even page lands in its frame; a load through the odd page
        # reads its frame
        li      $a0, 0x04000000
        li      $t0, 0x5A5A1234
        sw      $t0, 0x10($a0)
        li      $t1, 0x80100010
        lw      $t0, 0($t1)
        PUT     $t0
        li      $t1, 0x80101020
        li      $t0, 0x600DCAFE
        sw      $t0, 0($t1)
        lw      $t0, 0x1020($a0)
        PUT     $t0

        # the page table: pairs for 0x04010000, 0x04012000, 0x04014000, 0x04016000 and 0x04050000
        la      $a0, table_entries
        li      $a1, 0x80000000
        li      $t9, 5
1:      lw      $t0, 0($a0)         # VPN2 pair address
        lw      $t1, 4($a0)         # EntryLo0
        lw      $t2, 8($a0)         # EntryLo1
        srl     $t0, $t0, 13
        sll     $t0, $t0, 4
        addu    $t0, $t0, $a1
        sw      $t1, 0($t0)
        sw      $t2, 4($t0)
        addiu   $t9, $t9, -1
        bnez    $t9, 1b
        addiu   $a0, $a0, 12
        li      $t0, 0x12345678
        li      $t1, 0x80110008
        sw      $t0, 0($t1)

        # [9-16] a load that misses: refilled, then it completes; what the refill handler saw
        li      $a0, 0x04010000
        .globl  at_load_miss
at_load_miss:
        lw      $t0, 8($a0)
        PUT     $t0
        la      $t1, refill_state
        lw      $t0, 20($t1)        # refills
        PUT     $t0
        lw      $t0, 0($t1)         # BadVAddr
        PUT     $t0
        lw      $t0, 4($t1)         # Context
        PUT     $t0
        lw      $t0, 8($t1)         # EntryHi
        PUT     $t0
        lw      $t0, 12($t1)        # Cause: the code
        srl     $t0, $t0, 2
        andi    $t0, $t0, 31
        PUT     $t0
        lw      $t0, 16($t1)        # EPC, less the load's address
        la      $t2, at_load_miss
        subu    $t0, $t0, $t2
        PUT     $t0
        lw      $t0, 12($t1)        # Cause.BD
        srl     $t0, $t0, 31
        PUT     $t0

        # [17-18] a store that misses: TLBS, and the word lands in the frame
        li      $a0, 0x04012000
        li      $t0, 0x0BADF00D
        sw      $t0, 0x30($a0)
        la      $t1, refill_state
        lw      $t0, 12($t1)
        srl     $t0, $t0, 2
        andi    $t0, $t0, 31
        PUT     $t0
        li      $t1, 0x80112030
        lw      $t0, 0($t1)
        PUT     $t0

        # [19-21] a load in a branch delay slot that misses: EPC at the branch, BD set, the branch
        # taken once the load completes
        li      $t0, 0x13579BDF
        li      $t1, 0x80114010
        sw      $t0, 0($t1)
        li      $a2, 0x04014000
        move    $t1, $zero
        .globl  at_slot_branch
at_slot_branch:
        beq     $zero, $zero, 2f
        lw      $t1, 0x10($a2)
        li      $t1, -1             # skipped
2:      la      $t2, refill_state
        lw      $t0, 16($t2)
        la      $t3, at_slot_branch
        subu    $t0, $t0, $t3
        PUT     $t0
        lw      $t0, 12($t2)
        srl     $t0, $t0, 31
        PUT     $t0
        PUT     $t1

        # [22-24] a call into mapped code that misses on its fetch: EPC and BadVAddr the target,
        # and the code there runs once refilled
        la      $t0, mapped_code
        li      $t1, 0x80116000
        lw      $t2, 0($t0)
        sw      $t2, 0($t1)
        lw      $t2, 4($t0)
        sw      $t2, 4($t1)
        li      $t9, 0x04016000
        jalr    $t9
        move    $v0, $zero
        PUT     $v0
        la      $t2, refill_state
        lw      $t0, 16($t2)
        PUT     $t0
        lw      $t0, 0($t2)
        PUT     $t0

        # [25-30] a load from an invalid page: the general vector, TLBL; the handler makes the page
        # valid and the load completes
        li      $t0, 0x04020000
        LO      $t1, 0x120000, D | G
        LO      $t2, 0x121000, D | V | G
        TLBSET  7, 0, $t0, $t1, $t2
        li      $t0, 0x2468ACE0
        li      $t1, 0x80120004
        sw      $t0, 0($t1)
        li      $a0, 0x04020000
        .globl  at_invalid
at_invalid:
        lw      $t0, 4($a0)
        la      $t1, general_state
        lw      $t2, 12($t1)
        srl     $t2, $t2, 2
        andi    $t2, $t2, 31
        PUT     $t2
        lw      $t2, 16($t1)
        la      $t3, at_invalid
        subu    $t2, $t2, $t3
        PUT     $t2
        PUT     $t0
        lw      $t2, 0($t1)
        PUT     $t2
        lw      $t2, 8($t1)
        PUT     $t2
        lw      $t2, 20($t1)
        PUT     $t2

        # [31-33] a store to a page that is not writable: the modified exception; the handler
        # sets D and the store completes
        li      $t0, 0x04022000
        LO      $t1, 0x122000, V | G
        LO      $t2, 0x123000, V | G
        TLBSET  8, 0, $t0, $t1, $t2
        li      $a0, 0x04022000
        li      $t0, 0x7777AAAA
        sw      $t0, 8($a0)
        la      $t1, general_state
        lw      $t2, 12($t1)
        srl     $t2, $t2, 2
        andi    $t2, $t2, 31
        PUT     $t2
        li      $t1, 0x80122008
        lw      $t0, 0($t1)
        PUT     $t0
        la      $t1, general_state
        lw      $t2, 0($t1)
        PUT     $t2

        # [34] a 16 KiB page pair: the odd page from 0x04044000
        li      $t0, 0x04040000
        LO      $t1, 0x140000, D | V | G
        LO      $t2, 0x144000, D | V | G
        TLBSET  9, 0x6000, $t0, $t1, $t2
        li      $t0, 0x11112222
        li      $t1, 0x80145ABC
        sw      $t0, 0($t1)
        li      $a0, 0x04045ABC
        lw      $t0, 0($a0)
        PUT     $t0

        # [35-36] ASIDs: an entry of ASID 0x22 maps 0x04050000; under ASID 0x33 it does not match,
        # and the refill gives the page table's global pair instead
        li      $t0, 0x04050000 | ASID
        LO      $t1, 0x150000, D | V
        LO      $t2, 0x151000, D | V
        TLBSET  10, 0, $t0, $t1, $t2
        li      $t0, 0x0A5A0022
        li      $t1, 0x80150000
        sw      $t0, 0($t1)
        li      $t0, 0x0A5A0033
        li      $t1, 0x80152000
        sw      $t0, 0($t1)
        li      $a0, 0x04050000
        lw      $t0, 0($a0)
        PUT     $t0
        li      $t0, 0x33
        mtc0    $t0, $10
        nop
        lw      $t0, 0($a0)
        PUT     $t0
        li      $t0, ASID
        mtc0    $t0, $10

        # [37-38] Wired 12: Random stays from 12 to 31, and TLBWR writes above the wired entries
        li      $t0, 12
        mtc0    $t0, $6
        mfc0    $t0, $1
        sltiu   $t1, $t0, 12
        xori    $t1, $t1, 1
        sltiu   $t0, $t0, 32
        and     $t0, $t0, $t1
        PUT     $t0
        li      $t0, 0x04060000 | ASID
        mtc0    $t0, $10
        LO      $t1, 0x160000, D | V
        mtc0    $t1, $2
        mtc0    $t1, $3
        mtc0    $zero, $5
        nop
        tlbwr
        nop
        tlbp
        nop
        mfc0    $t0, $0
        sltiu   $t0, $t0, 12
        PUT     $t0

        # [39] refills taken in all
        la      $t1, refill_state
        lw      $t0, 20($t1)
        PUT     $t0

        PROGRAM_DONE

# Copies the four words of a vector stub at $t0 to $t1.
copy_stub:
        COPY_STUB
        jr      $ra
        nop

# Two words copied to 0x80116000 and run there, mapped at 0x04016000.
mapped_code:
        jr      $ra
        addiu   $v0, $zero, 0x77

refill_stub:
        JUMP_STUB refill_handler
general_stub:
        JUMP_STUB general_handler

# The refill: the entry pair from the page table Context points at, written by TLBWR. It notes
# BadVAddr, Context, EntryHi, Cause, EPC and counts.
refill_handler:
        mfc0    $k0, $4
        lw      $k1, 0($k0)
        mtc0    $k1, $2
        lw      $k1, 4($k0)
        mtc0    $k1, $3
        mtc0    $zero, $5
        NOTE_TLB_EXCEPTION refill_state
        nop
        tlbwr
        nop
        eret
        nop

# The general vector: notes the same as the refill; an invalid page becomes valid and a page
# that is not writable writable (TLBP finds the entry from EntryHi, which the exception set).
general_handler:
        NOTE_TLB_EXCEPTION general_state
        nop
        tlbp
        nop
        tlbr
        nop
        mfc0    $k1, $2
        ori     $k1, $k1, V | D
        mtc0    $k1, $2
        mfc0    $k1, $3
        ori     $k1, $k1, V | D
        mtc0    $k1, $3
        nop
        tlbwi
        nop
        eret
        nop

        .data
        .balign 4
# VPN2 pair address, EntryLo0, EntryLo1 (global) of each page-table pair
table_entries:
        .word   0x04010000, ((0x110000 >> 12) << 6) | (3 << 3) | D | V | G, ((0x111000 >> 12) << 6) | (3 << 3) | D | V | G
        .word   0x04012000, ((0x112000 >> 12) << 6) | (3 << 3) | D | V | G, ((0x113000 >> 12) << 6) | (3 << 3) | D | V | G
        .word   0x04014000, ((0x114000 >> 12) << 6) | (3 << 3) | D | V | G, ((0x115000 >> 12) << 6) | (3 << 3) | D | V | G
        .word   0x04016000, ((0x116000 >> 12) << 6) | (3 << 3) | D | V | G, ((0x117000 >> 12) << 6) | (3 << 3) | D | V | G
        .word   0x04050000, ((0x152000 >> 12) << 6) | (3 << 3) | D | V | G, ((0x153000 >> 12) << 6) | (3 << 3) | D | V | G
        .balign 4
refill_state:
        .space  24
general_state:
        .space  24
        .balign 8
        .globl  result
result:
        .space  4 * 64
