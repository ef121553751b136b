// One hardware test program, run on mupen64plus (with the probe plugins) and, recompiled, on the
// reference runtime. Both runs leave the program's result area in RDRAM; the tables below say
// which words must agree and how closely, which the runtime does not model yet, and which differ
// on purpose. Facts from the hardware documentation are checked on the emulator's run as well, so
// that a fault of the probe or of a program shows up as such.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "emulator_runner.hpp"
#include "fixture_symbols.hpp"
#include "n64_runtime/controller_input.hpp"
#include "n64_runtime/runtime_core.hpp"

// The lifted functions by address. run_on_runtime registers this table for the recompiled run and
// an empty one for the interpreted run, which is the only difference in what the two runs are
// given to execute.
extern const std::unordered_map<uint32_t, n64_rt::RecompFunc> kRecompFunctionTable;

// The generated code is the instrumented copy the runtime's differential tests use.
void korvix_cov(uint32_t) {}

namespace {

// The value a program leaves in result[0] when it has finished. The other words mean nothing until
// it is there, so the tests look at this word along with, or ahead of, the rest.
constexpr uint32_t kDone = 0x600DF00Du;
// Every run yields either no words or exactly this many. The tests index the words with the
// tables' indices unchecked, so an index in a table must stay below 64; the last word, 63, is
// taken by kPollGapWord.
constexpr unsigned kResultWords = 64;
// Controller 1 on both: A, Start and C-right held, the stick at (27, -35).
constexpr n64_rt::ControllerState kPad{0x9001, 27, -35};

// How agrees() compares the runtime's word with the emulator's. The mode also decides how
// Check::tolerance is read: as a distance, as a fraction or as a bit mask. Exact and Differs
// ignore it.
enum class Agree {
    Exact,   // the same word
    Within,  // |runtime - emulator| <= tolerance
    Ratio,   // |runtime / emulator - 1| <= tolerance
    Bits,    // the same in the bits of `tolerance` (a mask)
    Differs  // a deliberate difference: reported, not compared
};

// One comparison of the runtime with the emulator. `agree` and `note` together place it: Differs
// is printed with its note and never fails, any other mode with a null note is compared, and any
// other mode with a note is left to ComparisonsWaitingForTheRuntime.
struct Check {
    // Index of the word in the result area, not a byte offset: word 5 lies 20 bytes after the
    // symbol `result`.
    unsigned index;
    const char* what;
    Agree agree;
    // A count for Within, a fraction for Ratio (0.08 is 8 percent) and a 32-bit mask for Bits. A
    // double holds every 32-bit integer exactly, so a mask such as 0xFF01FFFF comes back unchanged
    // when agrees() converts it.
    double tolerance;
    // What the runtime still lacks for this comparison (null: compared now). For Differs: why.
    const char* note;
};

// A value the hardware documentation gives, checked on the emulator's run.
struct Fact {
    // Word index into the result area, as in Check. A word may have both a Fact and a Check: the
    // fact then holds the emulator to the documentation and the check holds the runtime to the
    // emulator.
    unsigned index;
    uint32_t value;
    const char* what;
};

// All that is expected of one test program. A test binary handles a single program, the one
// KORVIX_PROGRAM names, and program() picks its entry. The trailing members have defaults, so an
// entry that needs no interpreted run, runtime facts or emulator exemption stops after `checks`.
struct Program {
    // Compared with KORVIX_PROGRAM, which also forms the names of the fixture files, so the entry,
    // the ROM and the symbol file must share this name.
    const char* name;
    // Checked on the emulator's run only. A value the emulator gets wrong belongs in
    // `runtime_facts`, with its check marked Differs.
    std::vector<Fact> facts;
    // Words left out here are not compared with the emulator, but in a program marked
    // `interpreted` they must still be equal in the interpreted and the recompiled run.
    std::vector<Check> checks;
    // Also compared from a run with no lifted function: the interpreter performs every instruction.
    bool interpreted = false;
    // Values the hardware documentation gives where the emulator does not model the hardware (its
    // checks say Differs): checked on the runtime's runs.
    std::vector<Fact> runtime_facts = {};
    // Why the program is not run on the emulator at all (null: it is); its facts are then the
    // runtime's to match.
    const char* no_emulator = nullptr;
};

// Used for words 12 and 13 of hw_boot. The facts still require 0x20D and 2 on the emulator, which
// shows that the boot code wrote them; only the comparison with the runtime is dropped.
constexpr const char* kBootVi =
    "our boot code starts the VI so that the emulator counts fields (mupen64plus counts one only at a VI "
    "interrupt); the runtime starts a program with the VI as reset leaves it";

// Covers words 16 to 19 and 28 of hw_exceptions. The last is there because a wait for an interrupt
// that is not taken runs out on the emulator, so it has to be kept apart from word 27, which must
// be 0.
constexpr const char* kSoftwareInterrupt =
    "mupen64plus takes no interrupt for IP0 or IP1 set through Cause; the VR4300's documentation has the two "
    "software bits interrupt as the others do (the runtime takes it: IP0 seen, one interrupt, cleared)";
// For 0x1_80000000 shifted by 4, the 64-bit shift gives 0x18000000 in the low word and 0 in the
// high word; shifting the sign-extended low word gives 0xF8000000 and 0xFFFFFFFF. A shift by 36
// uses only the low five bits, so it also shifts by 4: 0x12345678_9ABCDEF0 gives a low word of
// 0x89ABCDEF in the first way and 0xF9ABCDEF in the second.
constexpr const char* kSraNote =
    "the console's VR4300 shifts the whole 64-bit register and sign-extends the low word, so bits of the "
    "upper word shift in (CPU test programs measure it on the hardware); mupen64plus shifts the "
    "sign-extended low word";

// For the load miss at 0x04010008 with 4 KiB pages, the VPN2 part is 0x04010000, so the documented
// EntryHi is 0x04010022 and one with its ASID cleared is 0x04010000. Words 13 and 29 of hw_tlb
// carry this note.
constexpr const char* kEntryHiAsid =
    "mupen64plus clears EntryHi's ASID when a TLB exception writes its VPN2; the VR4300's documentation has "
    "EntryHi hold the VPN2 and the ASID of the failing access, which is the current ASID (0x22 here)";
// One cause moves two words of hw_tlb: what the access under the other ASID reads (36), and the
// total of refills (39), which is one higher where the access misses. Both must therefore be
// Differs.
constexpr const char* kAsidMatch =
    "mupen64plus still matches an entry of ASID 0x22 after EntryHi's ASID became 0x33; the VR4300's "
    "documentation matches an entry that is not global only for its own ASID, so the access misses and the "
    "refill maps the page table's global pair (one refill more)";

// The hw_faults entry makes up for these skipped comparisons in its runtime_facts: code 12, four
// overflows taken, and destinations that still hold 0x5555, the value that shows the instruction
// wrote nothing.
constexpr const char* kNoOverflow =
    "mupen64plus's interpreter takes no integer overflow exception and writes the wrapped result; the VR4300 "
    "takes it for ADD, ADDI, SUB, DADD, DADDI and DSUB and leaves the destination as it was";
// The runtime_facts of hw_faults check these words instead: code 15 for both faults, cause 0x10
// for the invalid operation and 0x08 for the division by zero, and 0x12345678 left in the
// destination of sqrt.s.
constexpr const char* kNoFpuException =
    "mupen64plus's interpreter takes no floating-point exception when an FCSR enable meets a cause, nor sets "
    "the cause; the VR4300 takes it (the destination is not written) with the cause in FCSR";

// One entry for each program, holding facts, then checks, then the optional members. No row lists
// word 0, the done word, or word 63, the longest polling gap, since the tests handle those
// themselves. A 64-bit result takes two words, the high one first: for 7 / 0, LO is -1, so words 5
// and 6 are both 0xFFFFFFFF, while HI is 7, so word 7 is 0 and word 8 is 7. The tolerances widen
// with what is timed, from 2 percent for a million instructions to 12 percent for audio playback.
const Program kPrograms[] = {
    {"hw_cpu",
     {{5, 0xFFFFFFFFu, "7 / 0: LO -1"},
      {6, 0xFFFFFFFFu, "7 / 0: LO -1"},
      {7, 0, "7 / 0: HI 7"},
      {8, 7, "7 / 0: HI 7"},
      {9, 0, "-7 / 0: LO +1"},
      {10, 1, "-7 / 0: LO +1"},
      {11, 0xFFFFFFFFu, "-7 / 0: HI -7"},
      {12, 0xFFFFFFF9u, "-7 / 0: HI -7"},
      {13, 0xFFFFFFFFu, "divu 7 / 0: LO all ones"},
      {14, 0xFFFFFFFFu, "divu 7 / 0: LO all ones"},
      {16, 7, "divu 7 / 0: HI 7"},
      {18, 1, "ddiv -7 / 0: LO +1"},
      {20, 0xFFFFFFF9u, "ddiv -7 / 0: HI -7"},
      {21, 0xFFFFFFFFu, "ddivu 7 / 0: LO all ones"},
      {24, 7, "ddivu 7 / 0: HI 7"},
      {26, 0x80000000u, "INT32_MIN / -1: LO"},
      {28, 0, "INT32_MIN / -1: HI 0"},
      {29, 0x80000000u, "INT64_MIN / -1: LO"},
      {32, 0, "INT64_MIN / -1: HI 0"},
      {34, 1, "sc after ll stores"},
      {35, 0x5A5A, "the word sc stored"},
      {45, 0, "a jal's delay slot sees the new $ra"},
      {47, 0, "jalr links its rd"},
      {48, 0, "bltzal links when not taken"},
      {50, 0, "bal to the next instruction"},
      {51, 0x72, "delay slots and calls of the linking branches"},
      {52, 107, "a branch before the function's start"},
      {53, 14, "a branch into a delay slot"},
      {54, 0x101, "a return through a register that kept $ra"}},
     {{1, "sra of 0x1_80000000 by 4, high word", Agree::Differs, 0, kSraNote},
      {2, "sra of 0x1_80000000 by 4, low word", Agree::Differs, 0, kSraNote},
      {3, "srav of 0x12345678_9abcdef0 by 36, high word", Agree::Differs, 0, kSraNote},
      {4, "srav of 0x12345678_9abcdef0 by 36, low word", Agree::Differs, 0, kSraNote},
      {5, "div 7 / 0: LO high", Agree::Exact, 0, nullptr},
      {6, "div 7 / 0: LO low", Agree::Exact, 0, nullptr},
      {7, "div 7 / 0: HI high", Agree::Exact, 0, nullptr},
      {8, "div 7 / 0: HI low", Agree::Exact, 0, nullptr},
      {9, "div -7 / 0: LO high", Agree::Exact, 0, nullptr},
      {10, "div -7 / 0: LO low", Agree::Exact, 0, nullptr},
      {11, "div -7 / 0: HI high", Agree::Exact, 0, nullptr},
      {12, "div -7 / 0: HI low", Agree::Exact, 0, nullptr},
      {13, "divu 7 / 0: LO high", Agree::Exact, 0, nullptr},
      {14, "divu 7 / 0: LO low", Agree::Exact, 0, nullptr},
      {15, "divu 7 / 0: HI high", Agree::Exact, 0, nullptr},
      {16, "divu 7 / 0: HI low", Agree::Exact, 0, nullptr},
      {17, "ddiv -7 / 0: LO high", Agree::Exact, 0, nullptr},
      {18, "ddiv -7 / 0: LO low", Agree::Exact, 0, nullptr},
      {19, "ddiv -7 / 0: HI high", Agree::Exact, 0, nullptr},
      {20, "ddiv -7 / 0: HI low", Agree::Exact, 0, nullptr},
      {21, "ddivu 7 / 0: LO high", Agree::Exact, 0, nullptr},
      {22, "ddivu 7 / 0: LO low", Agree::Exact, 0, nullptr},
      {23, "ddivu 7 / 0: HI high", Agree::Exact, 0, nullptr},
      {24, "ddivu 7 / 0: HI low", Agree::Exact, 0, nullptr},
      {25, "div INT32_MIN / -1: LO high", Agree::Exact, 0, nullptr},
      {26, "div INT32_MIN / -1: LO low", Agree::Exact, 0, nullptr},
      {27, "div INT32_MIN / -1: HI high", Agree::Exact, 0, nullptr},
      {28, "div INT32_MIN / -1: HI low", Agree::Exact, 0, nullptr},
      {29, "ddiv INT64_MIN / -1: LO high", Agree::Exact, 0, nullptr},
      {30, "ddiv INT64_MIN / -1: LO low", Agree::Exact, 0, nullptr},
      {31, "ddiv INT64_MIN / -1: HI high", Agree::Exact, 0, nullptr},
      {32, "ddiv INT64_MIN / -1: HI low", Agree::Exact, 0, nullptr},
      {33, "ll", Agree::Exact, 0, nullptr},
      {34, "sc after ll", Agree::Exact, 0, nullptr},
      {35, "the word sc stored", Agree::Exact, 0, nullptr},
      {36, "a second sc with no ll between", Agree::Differs, 0,
       "mupen64plus clears the LLbit at sc; the VR4300 manual's sc leaves it set (ERET clears it), so the "
       "second sc stores too"},
      {37, "ldl at +3, high word", Agree::Exact, 0, nullptr},
      {38, "ldl at +3, low word", Agree::Exact, 0, nullptr},
      {39, "ldr at +4, high word", Agree::Exact, 0, nullptr},
      {40, "ldr at +4, low word", Agree::Exact, 0, nullptr},
      {41, "sdl at +2, high word", Agree::Exact, 0, nullptr},
      {42, "sdl at +2, low word", Agree::Exact, 0, nullptr},
      {43, "sdr at +5, high word", Agree::Exact, 0, nullptr},
      {44, "sdr at +5, low word", Agree::Exact, 0, nullptr},
      {45, "$ra in a jal's delay slot", Agree::Exact, 0, nullptr},
      {46, "$ra in the callee", Agree::Exact, 0, nullptr},
      {47, "jalr's rd", Agree::Exact, 0, nullptr},
      {48, "the link of a bltzal not taken", Agree::Exact, 0, nullptr},
      {49, "the link of a bgezall taken", Agree::Exact, 0, nullptr},
      {50, "the link of bal to the next instruction", Agree::Exact, 0, nullptr},
      {51, "delay slots and calls of the linking branches", Agree::Exact, 0, nullptr},
      {52, "a branch before the function's start", Agree::Exact, 0, nullptr},
      {53, "a branch into a delay slot", Agree::Exact, 0, nullptr},
      {54, "a return through a register that kept $ra", Agree::Exact, 0, nullptr}},
     true},
    {"hw_boot",
     {{1, 1, "TV type NTSC"},
      {2, 0, "ROM type cartridge"},
      {3, 0xB0000000u, "ROM base"},
      {4, 0, "reset type cold"},
      {7, 0x800000, "memory size"},
      {11, 0x5EC0E4D5u, "segment end copied"},
      {12, 0x20D, "VI_V_SYNC"},
      {13, 2, "VI_V_INTR"}},
     {{1, "TV type", Agree::Exact, 0, nullptr},
      {2, "ROM type", Agree::Exact, 0, nullptr},
      {3, "ROM base", Agree::Exact, 0, nullptr},
      {4, "reset type", Agree::Exact, 0, nullptr},
      {7, "memory size", Agree::Exact, 0, nullptr},
      {9, "$sp at entry", Agree::Exact, 0, nullptr},
      {10, "first word of the boot segment", Agree::Exact, 0, nullptr},
      {11, "last word of the boot segment", Agree::Exact, 0, nullptr},
      {12, "VI_V_SYNC the boot code leaves", Agree::Differs, 0, kBootVi},
      {13, "VI_V_INTR the boot code leaves", Agree::Differs, 0, kBootVi}}},
    {"hw_mi",
     {{1, 0x00, "0x555 clears all"},
      {2, 0x3F, "0xAAA sets all"},
      {3, 0x3E, "clear SP"},
      {4, 0x38, "clear AI, SI"},
      {5, 0x00, "clear all"},
      {6, 0x18, "set VI, PI"},
      {7, 0x1A, "set SI"},
      {8, 0x3B, "set DP, SP"},
      {9, 0x23, "clear VI, PI"}},
     {{1, "mask after 0x555", Agree::Exact, 0, nullptr},
      {2, "mask after 0xAAA", Agree::Exact, 0, nullptr},
      {3, "mask after clear SP", Agree::Exact, 0, nullptr},
      {4, "mask after clear AI, SI", Agree::Exact, 0, nullptr},
      {5, "mask after 0x555 again", Agree::Exact, 0, nullptr},
      {6, "mask after set VI, PI", Agree::Exact, 0, nullptr},
      {7, "mask after set SI", Agree::Exact, 0, nullptr},
      {8, "mask after set DP, SP", Agree::Exact, 0, nullptr},
      {9, "mask after clear VI, PI", Agree::Exact, 0, nullptr}}},
    {"hw_vi",
     {{3, 0, "V_CURRENT never goes backwards within a field"},
      {7, 8, "VI interrupt seen"},
      {8, 0, "V_CURRENT write clears it"},
      {10, 0, "no wait ran out"},
      {11, 0x20D, "V_SYNC reads back"}},
     {{1, "largest V_CURRENT in a field", Agree::Within, 4, nullptr},
      {2, "smallest V_CURRENT in a field", Agree::Within, 4, nullptr},
      {3, "V_CURRENT monotonic within a field", Agree::Exact, 0, nullptr},
      {4, "Count ticks of one field", Agree::Ratio, 0.08, nullptr},
      {5, "Count ticks of three fields", Agree::Ratio, 0.08, nullptr},
      {6, "V_CURRENT when the VI interrupt shows", Agree::Differs, 0,
       "mupen64plus raises the VI interrupt as a field begins, whatever half-line inside the field V_INTR names; "
       "the hardware raises it when V_CURRENT reaches V_INTR"},
      {7, "MI_INTR VI bit", Agree::Exact, 0, nullptr},
      {8, "MI_INTR VI bit after a V_CURRENT write", Agree::Exact, 0, nullptr},
      {9, "polls until the VI interrupt", Agree::Differs, 0, "polls count host loop speed, not hardware"},
      {10, "waits that ran out", Agree::Exact, 0, nullptr},
      {11, "V_SYNC read back", Agree::Exact, 0, nullptr}}},
    {"hw_pi",
     {{2, 0, "8 bytes arrive"},
      {5, 0, "64 bytes arrive"},
      {8, 0, "2 KiB arrive"},
      {11, 0, "6 bytes arrive"},
      {14, 0, "1 KiB arrive"},
      {18, 0x8, "idle with the interrupt bit"},
      {19, 0x10, "MI_INTR PI bit"},
      {20, 0, "PI_STATUS write of 2 clears it"},
      {21, 0, "and MI_INTR's PI bit"}},
     {{1, "checksum after 8 bytes", Agree::Exact, 0, nullptr},
      {2, "bytes wrong after 8", Agree::Exact, 0, nullptr},
      {4, "checksum after 64 bytes", Agree::Exact, 0, nullptr},
      {5, "bytes wrong after 64", Agree::Exact, 0, nullptr},
      {7, "checksum after 2 KiB", Agree::Exact, 0, nullptr},
      {8, "bytes wrong after 2 KiB", Agree::Exact, 0, nullptr},
      {10, "checksum after 6 bytes", Agree::Exact, 0, nullptr},
      {11, "bytes wrong after 6", Agree::Exact, 0, nullptr},
      {13, "checksum after 1 KiB at +16", Agree::Exact, 0, nullptr},
      {14, "bytes wrong after 1 KiB", Agree::Exact, 0, nullptr},
      // Bit 1 (I/O busy) differs: the runtime sets it with DMA busy, mupen64plus sets DMA busy alone.
      {16, "PI_STATUS DMA busy right after the start", Agree::Bits, 0x1, nullptr},
      {17, "Count ticks of a 2 KiB transfer", Agree::Differs, 0,
       "mupen64plus ends a cartridge DMA far sooner than the bus does (about 300 Count ticks for 2 KiB, where "
       "the cartridge bus's few MB/s take well over 10000)"},
      {18, "PI_STATUS when idle", Agree::Exact, 0, nullptr},
      {19, "MI_INTR PI bit when idle", Agree::Exact, 0, nullptr},
      {20, "PI_STATUS after the acknowledge", Agree::Exact, 0, nullptr},
      {21, "MI_INTR PI bit after the acknowledge", Agree::Exact, 0, nullptr}}},
    {"hw_si",
     {{1, 0x01040190u, "channel 1 read buttons: A and Start"},
      {2, 0x011BDD01u, "C-right, stick 27, -35"},
      {3, 0x8300FFFFu, "channel 2 has nothing plugged in"},
      {5, 0xFFFFFF01u, "channel 3 starts"},
      {6, 0x8300FFFFu, "channel 3 has nothing plugged in"},
      {17, 0x01030005u, "channel 1 status: standard controller"},
      {33, 0x1000, "SI interrupt after the write"},
      {34, 2, "MI_INTR SI bit"},
      {35, 0, "SI_STATUS write clears it"},
      {36, 0, "and MI_INTR's SI bit"},
      {37, 0x1000, "SI interrupt after the read"},
      {39, 0, "SI transfers finish"}},
     {{1, "block 1 word 0", Agree::Exact, 0, nullptr},
      {2, "block 1 word 1 (buttons, stick)", Agree::Exact, 0, nullptr},
      {3, "block 1 word 2", Agree::Exact, 0, nullptr},
      {4, "block 1 word 3", Agree::Exact, 0, nullptr},
      {5, "block 1 word 4", Agree::Exact, 0, nullptr},
      {6, "block 1 word 5", Agree::Exact, 0, nullptr},
      {7, "block 1 word 6", Agree::Exact, 0, nullptr},
      {16, "block 1 control byte", Agree::Exact, 0, nullptr},
      {17, "block 2 word 0 (status)", Agree::Exact, 0, nullptr},
      // The pak status byte (bits 16-23) in its bit 0, a pak inserted, and the rest of the word; its
      // bit 1 differs: with no pak mupen64plus answers 0x02 (pak removed), the runtime 0x00.
      {18, "block 2 word 1 (pak status, end)", Agree::Bits, 0xFF01FFFFu, nullptr},
      {33, "SI_STATUS after the write", Agree::Exact, 0, nullptr},
      {34, "MI_INTR SI bit after the write", Agree::Exact, 0, nullptr},
      {35, "SI_STATUS after the acknowledge", Agree::Exact, 0, nullptr},
      {36, "MI_INTR SI bit after the acknowledge", Agree::Exact, 0, nullptr},
      {37, "SI_STATUS after the read", Agree::Exact, 0, nullptr},
      {38, "MI_INTR SI bit after the read", Agree::Exact, 0, nullptr},
      {39, "waits that ran out", Agree::Exact, 0, nullptr}}},
    {"hw_ai",
     {{1, 0, "AI idle at first"}, {12, 0, "no wait ran out"}, {11, 0, "AI_STATUS write clears the interrupt"}},
     {{1, "AI_STATUS before", Agree::Exact, 0, nullptr},
      {2, "AI_LEN right after the start", Agree::Within, 64, nullptr},
      {3, "AI_STATUS with one buffer", Agree::Exact, 0, nullptr},
      // Bit 0 differs: the runtime mirrors "full" there, mupen64plus leaves it clear.
      {4, "AI_STATUS full and busy with two buffers", Agree::Bits, 0xC0000000u, nullptr},
      {5, "Count ticks to half the buffer", Agree::Ratio, 0.12, nullptr},
      {6, "Count ticks to the AI interrupt", Agree::Ratio, 0.12, nullptr},
      {7, "AI_STATUS then", Agree::Exact, 0, nullptr},
      {8, "AI_LEN then", Agree::Within, 256, nullptr},
      {9, "Count ticks until both buffers played", Agree::Ratio, 0.12, nullptr},
      {10, "AI_STATUS at the end", Agree::Differs, 0,
       "mupen64plus still reports the AI busy when AI_LEN first reads 0 after the last buffer"},
      {11, "MI_INTR AI bit after the acknowledge", Agree::Exact, 0, nullptr},
      {12, "waits that ran out", Agree::Exact, 0, nullptr}}},
    {"hw_exceptions",
     {{9, 8, "SYSCALL's exception code"},
      {10, 0, "EPC at the SYSCALL"},
      {11, 2, "EXL set in the handler"},
      {13, 0, "ERET clears EXL"},
      {20, 0x8000, "IP7 pending"},
      {23, 0, "a write of Compare clears IP7"},
      {24, 0x400, "IP2 pending"},
      {25, 8, "MI_INTR shows the VI"},
      {27, 0, "no wait ran out"}},
     {{1, "PRId", Agree::Differs, 0,
       "the console's VR4300 reports implementation 0x0B revision 2.2 (0x0B22); mupen64plus reports 0x0B00"},
      {2, "Config", Agree::Bits, 0x0FFFFFFF, nullptr},  // bits 28-30 (EC, the 3:2 clock ratio): mupen64plus leaves 0
      {3, "Status read back", Agree::Exact, 0, nullptr},
      {4, "EPC read back", Agree::Exact, 0, nullptr},
      {5, "Cause's writable bits", Agree::Differs, 0,
       "mupen64plus stores the exception code a program writes to Cause; the VR4300's documentation has only "
       "IP0 and IP1 writable"},
      {6, "Count read just after a write", Agree::Within, 64, nullptr},
      {7, "Wired read back", Agree::Exact, 0, nullptr},
      {8, "Random in its range", Agree::Exact, 0, nullptr},
      {9, "SYSCALL code", Agree::Exact, 0, nullptr},
      {10, "SYSCALL EPC", Agree::Exact, 0, nullptr},
      {11, "EXL in the handler", Agree::Exact, 0, nullptr},
      {12, "exceptions taken at the SYSCALL", Agree::Exact, 0, nullptr},
      {13, "EXL after ERET", Agree::Exact, 0, nullptr},
      {16, "software interrupt code", Agree::Differs, 0, kSoftwareInterrupt},
      {17, "IP0 in the handler", Agree::Differs, 0, kSoftwareInterrupt},
      {18, "software interrupts taken", Agree::Differs, 0, kSoftwareInterrupt},
      {19, "IP0-1 after the handler", Agree::Differs, 0, kSoftwareInterrupt},
      {20, "IP7 in the handler", Agree::Exact, 0, nullptr},
      {21, "timer interrupts taken", Agree::Exact, 0, nullptr},
      {22, "Count ticks to the timer interrupt, in hundreds", Agree::Within, 2, nullptr},
      {23, "IP7 after Compare is written", Agree::Exact, 0, nullptr},
      {24, "IP2 in the handler", Agree::Exact, 0, nullptr},
      {25, "MI_INTR in the handler", Agree::Exact, 0, nullptr},
      {26, "VI interrupts taken", Agree::Exact, 0, nullptr},
      {27, "waits that ran out", Agree::Exact, 0, nullptr},
      {28, "the software interrupt's wait ran out", Agree::Differs, 0, kSoftwareInterrupt}},
     true},
    {"hw_tlb",
     {{1, 0, "PageMask 4 KiB"},
      {2, 0x04000022, "EntryHi read back"},
      {3, 0x401E, "EntryLo0: PFN, C 3, D, V"},
      {4, 0x405A, "EntryLo1: PFN, C 3, V"},
      {5, 5, "TLBP finds entry 5"},
      {6, 1, "TLBP with another ASID: P"},
      {7, 0x5A5A1234, "a store through the even page"},
      {8, 0x600DCAFE, "a load through the odd page"},
      {9, 0x12345678, "a load refilled"},
      {11, 0x04010008, "BadVAddr"},
      {12, 0x80020080, "Context: PTEBase, BadVPN2"},
      {14, 2, "TLBL"},
      {15, 0, "EPC at the load"},
      {16, 0, "not in a delay slot"},
      {17, 3, "TLBS"},
      {18, 0x0BADF00D, "a store refilled"},
      {19, 0, "EPC at the branch"},
      {20, 1, "BD"},
      {21, 0x13579BDF, "the delay slot's load"},
      {22, 0x77, "mapped code ran"},
      {23, 0x04016000, "EPC at the target"},
      {24, 0x04016000, "BadVAddr the target"},
      {25, 2, "TLBL on an invalid page"},
      {26, 0, "EPC at the load"},
      {27, 0x2468ACE0, "the load made valid"},
      {28, 0x04020004, "BadVAddr"},
      {30, 1, "general exceptions taken"},
      {32, 0x7777AAAA, "the store made writable"},
      {33, 0x04022008, "BadVAddr"},
      {34, 0x11112222, "16 KiB odd page"},
      {35, 0x0A5A0022, "the entry of the current ASID"},
      {37, 1, "Random between Wired and 31"},
      {38, 0, "TLBWR above the wired entries"}},
     {{1, "PageMask read back", Agree::Exact, 0, nullptr},
      {2, "EntryHi read back", Agree::Exact, 0, nullptr},
      {3, "EntryLo0 read back", Agree::Exact, 0, nullptr},
      {4, "EntryLo1 read back", Agree::Exact, 0, nullptr},
      {5, "TLBP hit", Agree::Exact, 0, nullptr},
      {6, "TLBP miss", Agree::Exact, 0, nullptr},
      {7, "store through the even page", Agree::Exact, 0, nullptr},
      {8, "load through the odd page", Agree::Exact, 0, nullptr},
      {9, "the refilled load", Agree::Exact, 0, nullptr},
      {10, "refills after the load", Agree::Exact, 0, nullptr},
      {11, "BadVAddr of the load", Agree::Exact, 0, nullptr},
      {12, "Context of the load", Agree::Exact, 0, nullptr},
      {13, "EntryHi after the miss", Agree::Differs, 0, kEntryHiAsid},
      {14, "code of the load miss", Agree::Exact, 0, nullptr},
      {15, "EPC of the load miss", Agree::Exact, 0, nullptr},
      {16, "BD of the load miss", Agree::Exact, 0, nullptr},
      {17, "code of the store miss", Agree::Exact, 0, nullptr},
      {18, "the refilled store", Agree::Exact, 0, nullptr},
      {19, "EPC of a miss in a delay slot", Agree::Exact, 0, nullptr},
      {20, "BD of a miss in a delay slot", Agree::Exact, 0, nullptr},
      {21, "the delay slot's load", Agree::Exact, 0, nullptr},
      {22, "mapped code's result", Agree::Exact, 0, nullptr},
      {23, "EPC of the fetch miss", Agree::Exact, 0, nullptr},
      {24, "BadVAddr of the fetch miss", Agree::Exact, 0, nullptr},
      {25, "code on an invalid page", Agree::Exact, 0, nullptr},
      {26, "EPC on an invalid page", Agree::Exact, 0, nullptr},
      {27, "the load made valid", Agree::Exact, 0, nullptr},
      {28, "BadVAddr on an invalid page", Agree::Exact, 0, nullptr},
      {29, "EntryHi on an invalid page", Agree::Differs, 0, kEntryHiAsid},
      {30, "general exceptions then", Agree::Exact, 0, nullptr},
      {31, "code of a store to a page that is not writable", Agree::Differs, 0,
       "mupen64plus takes TLBS (3) there; the VR4300's documentation has the TLB modified exception (1) for a "
       "store to a valid page whose D bit is clear"},
      {32, "the store made writable", Agree::Exact, 0, nullptr},
      {33, "BadVAddr of the modified exception", Agree::Exact, 0, nullptr},
      {34, "16 KiB odd page", Agree::Exact, 0, nullptr},
      {35, "the entry of the current ASID", Agree::Exact, 0, nullptr},
      {36, "the same address under another ASID", Agree::Differs, 0, kAsidMatch},
      {37, "Random in its range", Agree::Exact, 0, nullptr},
      {38, "TLBWR above Wired", Agree::Exact, 0, nullptr},
      {39, "refills in all", Agree::Differs, 0, kAsidMatch}},
     true},
    {"hw_faults",
     {{1, 0x41F00000, "add.s ran again: 10 + 20"},
      {2, 11, "coprocessor unusable"},
      {3, 0, "EPC at the add.s"},
      {4, 1, "CE: coprocessor 1"},
      {5, 0x3F800000, "the handler saved f0"},
      {6, 0x40000000, "and f2"},
      {7, 11, "coprocessor unusable in a delay slot"},
      {8, 0, "EPC at the branch"},
      {9, 1, "BD"},
      {10, 0x41200000, "the slot ran again"},
      {11, 1, "CU1 set"},
      {12, 13, "trap"},
      {13, 0, "EPC at the teq"},
      {14, 2, "traps taken"},
      {29, 13, "trap in a delay slot"},
      {30, 0, "EPC at its branch"},
      {31, 1, "BD"},
      {32, 8, "SYSCALL in a delay slot"},
      {33, 0, "EPC at its branch"},
      {34, 1, "BD"}},
     {{1, "add.s after the lazy switch", Agree::Exact, 0, nullptr},
      {2, "coprocessor unusable code", Agree::Exact, 0, nullptr},
      {3, "its EPC", Agree::Exact, 0, nullptr},
      {4, "its CE", Agree::Exact, 0, nullptr},
      {5, "f0 the handler saved", Agree::Exact, 0, nullptr},
      {6, "f2 the handler saved", Agree::Exact, 0, nullptr},
      {7, "code in a delay slot", Agree::Exact, 0, nullptr},
      {8, "EPC in a delay slot", Agree::Exact, 0, nullptr},
      {9, "BD in a delay slot", Agree::Exact, 0, nullptr},
      {10, "the delay slot run again", Agree::Exact, 0, nullptr},
      {11, "Status.CU1 after", Agree::Exact, 0, nullptr},
      {12, "trap code", Agree::Exact, 0, nullptr},
      {13, "trap EPC", Agree::Exact, 0, nullptr},
      {14, "traps taken", Agree::Exact, 0, nullptr},
      {15, "overflow code", Agree::Differs, 0, kNoOverflow},
      {16, "overflow EPC", Agree::Differs, 0, kNoOverflow},
      {17, "add's destination", Agree::Differs, 0, kNoOverflow},
      {18, "addi's destination", Agree::Differs, 0, kNoOverflow},
      {19, "sub's destination", Agree::Differs, 0, kNoOverflow},
      {20, "overflows taken", Agree::Differs, 0, kNoOverflow},
      {21, "invalid operation code", Agree::Differs, 0, kNoFpuException},
      {22, "its EPC", Agree::Differs, 0, kNoFpuException},
      {23, "its FCSR cause", Agree::Differs, 0, kNoFpuException},
      {24, "sqrt.s's destination", Agree::Differs, 0, kNoFpuException},
      {25, "division by zero code", Agree::Differs, 0, kNoFpuException},
      {26, "its EPC", Agree::Differs, 0, kNoFpuException},
      {27, "its FCSR cause", Agree::Differs, 0, kNoFpuException},
      {28, "exceptions taken in all", Agree::Differs, 0, "the emulator takes no overflow or floating-point exception"},
      {29, "trap code in a delay slot", Agree::Exact, 0, nullptr},
      {30, "its EPC", Agree::Exact, 0, nullptr},
      {31, "its BD", Agree::Exact, 0, nullptr},
      {32, "SYSCALL code in a delay slot", Agree::Exact, 0, nullptr},
      {33, "its EPC", Agree::Exact, 0, nullptr},
      {34, "its BD", Agree::Exact, 0, nullptr},
      {35, "overflow code in a delay slot", Agree::Differs, 0, kNoOverflow},
      {36, "its EPC", Agree::Differs, 0, kNoOverflow},
      {37, "its BD", Agree::Differs, 0, kNoOverflow},
      {38, "the add's destination", Agree::Differs, 0, kNoOverflow}},
     true,
     {{15, 12, "overflow"},
      {16, 0, "EPC at the add"},
      {17, 0x5555, "add does not write"},
      {18, 0x5555, "addi does not write"},
      {19, 0x5555, "sub does not write"},
      {20, 4, "add, addi, sub, dadd"},
      {21, 15, "floating point"},
      {22, 0, "EPC at the sqrt.s"},
      {23, 0x10, "cause: invalid operation"},
      {24, 0x12345678, "sqrt.s does not write"},
      {25, 15, "floating point"},
      {26, 0, "EPC at the div.s"},
      {27, 0x08, "cause: division by zero"},
      {28, 10, "2 unusable, 2 traps, 4 overflows, 2 FPU"},
      {35, 12, "overflow in a delay slot"},
      {36, 0, "EPC at its branch"},
      {37, 1, "BD"},
      {38, 0x5555, "add does not write"}}},
    {"hw_address",
     {},
     {},
     true,
     {{1, 4, "AdEL"},
      {2, 0, "EPC at the lw"},
      {3, 0, "BadVAddr (data + 2, less data + 2)"},
      {4, 5, "AdES"},
      {5, 0, "EPC at the sh"},
      {6, 0, "BadVAddr"},
      {7, 0x55667788, "the store was not made"},
      {8, 4, "AdEL of a doubleword"},
      {9, 0, "BadVAddr"},
      {10, 4, "AdEL in a delay slot"},
      {11, 0, "EPC at the branch"},
      {12, 1, "BD"},
      {13, 4, "AdEL on a fetch"},
      {14, 2, "EPC the target"},
      {15, 2, "BadVAddr the target"},
      {16, 5, "exceptions taken"}},
     "mupen64plus's interpreter takes no address error: it makes misaligned loads and stores (and jumps) as if "
     "aligned, so the VR4300's documentation is the reference"},
    {"hw_time",
     {{4, 0, "no wait ran out"}},
     {{1, "Count ticks of a million instructions", Agree::Ratio, 0.02, nullptr},
      {2, "instructions of one field, in hundreds", Agree::Ratio, 0.05, nullptr},
      {3, "Count ticks of that field", Agree::Ratio, 0.05, nullptr},
      {4, "waits that ran out", Agree::Exact, 0, nullptr}}},
};

// Finds the entry of the program this binary was built for. The reference is to the static table,
// so callers may keep it or call again freely.
const Program& program() {
    for (const Program& p : kPrograms)
        if (std::string(p.name) == KORVIX_PROGRAM) return p;
    // A program built without an entry here must fail loudly: with an empty entry its tests would
    // have nothing to compare and would pass.
    throw std::runtime_error("no table for " + std::string(KORVIX_PROGRAM));
}

// Path of one of the program's fixture files: for hw_cpu, the suffix ".z64" gives the ROM and
// ".sym" the symbol file.
std::string fixture(const char* suffix) { return std::string(KORVIX_FIXTURE_DIR) + "/" + KORVIX_PROGRAM + suffix; }

// The address as linked. Both kinds of run mask it with 0x1FFFFFFF before use, because the probe's
// records and the runtime's RDRAM array are indexed by physical address.
uint32_t result_address() { return korvix::testing::fixture_symbol_address(fixture(".sym"), "result"); }

// The outcome of one run, copied out of the emulator's records or the runtime's memory. It
// therefore stays valid when the global runtime is reset for another run.
struct ProgramRun {
    // Either empty, with `problem` set, or kResultWords long. From the runtime they may come from
    // a program that never finished, so word 0 has to be checked before the rest is believed.
    std::vector<uint32_t> words;  // the result area
    std::string problem;          // why there are no words
    std::string trace;            // the runtime's trace, beyond its boot lines
    // Set only by run_on_runtime. `problem` stays empty and `words` holds the last attempt, so a
    // caller that judges timings has to look at this flag as well.
    bool interrupted = false;     // the host kept the program from polling in every attempt
};

// Runs the ROM on mupen64plus until the program sets result[0] (at most 1200 fields).
ProgramRun run_on_emulator() {
    ProgramRun run;
    // Drops the segment bits: a result area linked at 0x80002000 would be at physical 0x2000, the
    // form in which the probe is given addresses and reports them.
    const uint32_t result = result_address() & 0x1FFFFFFFu;
    char probe[160];
    // The done address is the first word of the dumped range, so the record contains result[0]
    // too. The range is in bytes, 4 * 64 = 256. The pad is the same kPad the runtime gets, since
    // hw_si compares what the controller answers. With eight-digit addresses the text is 144
    // characters, within the 160.
    std::snprintf(probe, sizeof probe,
                  "TESSARO_PROBE_DONE=0x%X TESSARO_PROBE_AT=1200 TESSARO_PROBE_RANGES=0x%X:%u TESSARO_PROBE_PADS=1 "
                  "TESSARO_PROBE_BUTTONS=0x%X,%d,%d",
                  result, result, 4 * kResultWords, kPad.buttons, kPad.stick_x, kPad.stick_y);
    // Named after the program, so that different programs run in the same directory do not share a
    // work directory; run_emulator deletes its old contents first.
    const std::filesystem::path work = std::filesystem::absolute(std::string("probe_") + KORVIX_PROGRAM);
    const korvix::testing::EmulatorRun emu = korvix::testing::run_emulator(fixture(".z64"), work, probe);
    // Gives no words, and fills in `problem`, when the emulator failed or its last record was not
    // made by the done word. A word missing from that record comes back as 0, so the length is
    // still kResultWords.
    run.words = korvix::testing::result_words(emu, result, kResultWords, run.problem);
    return run;
}

// A run whose program was kept from polling for longer than this (in Count ticks, 0.26 ms)
// was descheduled by a busy host: its timings say nothing about the runtime, so it is run again.
// (The PI program needs it below its 2 KiB transfer, some 17800 ticks on the runtime.)
constexpr uint32_t kHostGapLimit = 12000;
// Each attempt may last until the watchdog's 20 seconds, so five attempts bound a bad case at
// about 100 seconds.
constexpr unsigned kRuntimeAttempts = 5;
// The program itself records its longest gap between two polls here. It is the last word of the
// result area, so it moves if kResultWords changes.
constexpr unsigned kPollGapWord = 63;

// Boots the ROM on the global runtime with the given lifted functions and copies out the result
// area, repeating the whole run while the polling gap is too long. An empty table leaves every
// instruction to the interpreter. Whether the program finished is not judged here: the callers
// compare result[0] with kDone and print the trace when it differs.
ProgramRun run_on_runtime(const std::unordered_map<uint32_t, n64_rt::RecompFunc>& table) {
    ProgramRun run;
    for (unsigned attempt = 0; attempt < kRuntimeAttempts; ++attempt) {
        auto& rt = n64_rt::global_runtime();
        // All attempts, and the recompiled and interpreted runs, use the same global runtime, so
        // each attempt starts from a reset and sets up the ROM, table, pad and watchdog again.
        rt.reset();
        // A ROM that does not load will not load on the next attempt either, so this returns at
        // once. `words` is still empty, which is why callers test `problem` before they index it.
        if (!rt.load_rom(fixture(".z64"))) {
            run.problem = "the runtime cannot load " + fixture(".z64");
            return run;
        }
        rt.register_function_table(table);
        // The same pad as the emulator's. Its four bytes can be seen in the hw_si facts: 0x90 ends
        // word 1, and word 2, 0x011BDD01, starts with 0x01, 0x1B (27) and 0xDD (-35).
        rt.controllers().set(0, kPad);
        // Bounds a program that hangs, which then shows up as a missing done word. It is far above
        // the 500 ms the frame test allows its demo, as a run cut short here would fail its
        // checks.
        rt.watchdog_limit = std::chrono::milliseconds(20000);
        rt.boot_and_run_entry();
        // Keeps the trace of the last attempt only, so that it belongs to the words returned with
        // it.
        run.trace.clear();
        // rfind with position 0 can match only at the start, so this drops lines that begin with
        // the prefix and keeps lines that merely contain it.
        for (const std::string& line : rt.trace_log())
            if (line.rfind("Boot:", 0) != 0 && line.rfind("Interpreter:", 0) != 0) run.trace += line + "\n";
        const uint32_t result = result_address() & 0x1FFFFFFFu;
        run.words.clear();
        for (unsigned i = 0; i < kResultWords; ++i) {
            // RDRAM is an array of bytes in the console's big-endian order, so the word is put
            // together by hand and does not depend on the host: 60 0D F0 0D becomes 0x600DF00D.
            // The bytes are widened to uint32_t before shifting, since a byte of 0x80 or more
            // shifted by 24 does not fit a signed int.
            const uint8_t* p = rt.rdram().data() + result + 4 * i;
            run.words.push_back((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
        }
        // The first attempt with an acceptable gap wins, and a gap of exactly 12000 still counts
        // as acceptable.
        if (run.words[kPollGapWord] <= kHostGapLimit) return run;
    }
    // Reached only when all attempts exceeded the limit. The last attempt's words are kept, so the
    // skip message can give its gap.
    run.interrupted = true;
    return run;
}

// Runs the emulator at the first call and hands the same result to every later one, so the tests
// of one process share a single run that can take up to a minute. A failed run is kept as well and
// is not tried again.
const ProgramRun& emulator_run() {
    static const ProgramRun run = run_on_emulator();
    return run;
}

// The recompiled run, made once like the emulator's. It needs no emulator, so the tests that use
// only the runtime work without one.
const ProgramRun& runtime_run() {
    static const ProgramRun run = run_on_runtime(kRecompFunctionTable);
    return run;
}

// The same ROM with no lifted function. It shares the global runtime with runtime_run(), but
// either may be called first: each resets the runtime and keeps its own copy of the words.
const ProgramRun& interpreted_run() {
    static const ProgramRun run = [] {
        auto& rt = n64_rt::global_runtime();
        // The setting belongs to the global runtime, not to this run, so it is copied before it is
        // cleared and put back afterwards. Without that, a recompiled run made later in the
        // process would find it empty.
        const std::string saved = rt.learned_addresses_file;
        rt.learned_addresses_file.clear();
        ProgramRun interpreted = run_on_runtime({});
        rt.learned_addresses_file = saved;
        return interpreted;
    }();
    return run;
}

// Used on both sides of EXPECT_EQ so that a failure prints 0x20D and not 525. The text has no
// padding and is unique to each value, so equal strings mean equal words. The longest, 0x and
// eight digits, fits the 16 bytes.
std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", v);
    return text;
}

// Applies one check's rule. The argument order matters for Ratio, where the emulator's value is
// the reference and the divisor.
bool agrees(const Check& check, uint32_t runtime, uint32_t emulator) {
    switch (check.agree) {
    case Agree::Exact: return runtime == emulator;
    // Subtracts as doubles: 3 - 5 in uint32_t would wrap to 4294967294 and never be within the
    // tolerance. With a tolerance of 4, 520 and 524 agree and 520 and 525 do not.
    case Agree::Within: return std::fabs(double(runtime) - double(emulator)) <= check.tolerance;
    // A reference of 0 never agrees, which also avoids dividing by it. With 0.08 and an emulator
    // value of 1000000, the runtime may give 1070000 (off by 0.07) but not 1090000 (off by 0.09).
    case Agree::Ratio: return emulator != 0 && std::fabs(double(runtime) / double(emulator) - 1.0) <= check.tolerance;
    case Agree::Bits: {
        // Only the bits set in the mask count: with 0xC0000000, the words 0xC0000001 and
        // 0xC0000000 agree because bit 0 is masked out.
        const uint32_t mask = static_cast<uint32_t>(check.tolerance);
        return (runtime & mask) == (emulator & mask);
    }
    // Nothing to decide: both callers handle Differs themselves before they get here.
    case Agree::Differs: return true;
    }
    return false;
}

}  // namespace

// Holds the emulator's run to the documented facts, apart from any runtime result. If this fails
// along with RuntimeAgreesWithEmulator, look at the probe or the test program before the runtime.
TEST(Emulator, ProgramFinishesAndMatchesTheDocumentation) {
    // Passes instead of skipping, because the program is meant to have no emulator run; a skip is
    // kept for an emulator that is not installed.
    if (program().no_emulator) {
        std::printf("not run on the emulator: %s\n", program().no_emulator);
        return;
    }
    if (!korvix::testing::emulator_available()) GTEST_SKIP() << korvix::testing::emulator_missing();
    const ProgramRun& emu = emulator_run();
    ASSERT_FALSE(emu.words.empty()) << emu.problem;
    // The run already ended by its done word, but this checks its exact value. It is an ASSERT
    // because facts about an unfinished result area would only add misleading failures.
    ASSERT_EQ(emu.words[0], kDone);
    // A console is never kept from polling: the limit that tells a busy host must pass here.
    EXPECT_LE(emu.words[kPollGapWord], kHostGapLimit) << "longest gap between two polls";
    for (const Fact& fact : program().facts) {
        EXPECT_EQ(hex(emu.words[fact.index]), hex(fact.value)) << "result[" << fact.index << "]: " << fact.what;
    }
    // Setting this variable, to whatever value, prints the whole result area, including words no
    // table lists, which helps when a row is added or a tolerance chosen.
    if (std::getenv("KORVIX_HW_PRINT")) {
        for (unsigned i = 0; i < kResultWords; ++i)
            std::printf("emulator result[%u] = %s\n", i, hex(emu.words[i]).c_str());
    }
}

// The runtime's result area (`how` it ran) against the emulator's, check by check.
void expect_agreement(const ProgramRun& rt, const ProgramRun& emu, const char* how) {
    // An EXPECT, so the checks below still run and show how far an unfinished program came. Both
    // runs must have all their words; the callers make sure of that before the call.
    EXPECT_EQ(hex(rt.words[0]), hex(kDone)) << "the program did not finish " << how << ":\n" << rt.trace;
    for (const Check& check : program().checks) {
        const uint32_t r = rt.words[check.index], e = emu.words[check.index];
        // Must come before the test of `note`: a Differs row always needs a note, since it is
        // printed here with %s, and it would otherwise be passed over in silence.
        if (check.agree == Agree::Differs) {
            std::printf("deliberate difference, result[%u] %s: %s %s, emulator %s (%s)\n", check.index, check.what, how,
                        hex(r).c_str(), hex(e).c_str(), check.note);
            continue;
        }
        if (check.note) continue;  // waits for the runtime: see ComparisonsWaitingForTheRuntime
        EXPECT_TRUE(agrees(check, r, e)) << "result[" << check.index << "] " << check.what << ": " << how << " "
                                         << hex(r) << ", emulator " << hex(e);
    }
    if (std::getenv("KORVIX_HW_PRINT")) {
        for (unsigned i = 0; i < kResultWords; ++i) std::printf("%s result[%u] = %s\n", how, i, hex(rt.words[i]).c_str());
    }
}

// Where the emulator does not model the hardware, the documentation's values on the runtime's
// runs (recompiled, and interpreted where listed).
TEST(Emulator, RuntimeMatchesTheDocumentation) {
    // Only hw_faults and hw_address have such facts, so the other programs pass here without a
    // run.
    if (program().runtime_facts.empty()) return;
    // No emulator is asked for, so this also checks the runtime on a machine without one. The
    // facts concerned are codes, counts, addresses and values, not timings, so the `interrupted`
    // flag does not matter to them.
    const ProgramRun& rt = runtime_run();
    ASSERT_TRUE(rt.problem.empty()) << rt.problem;
    ASSERT_EQ(hex(rt.words[0]), hex(kDone)) << "the program did not finish:\n" << rt.trace;
    // Pointers to the cached runs, which are function-local statics and outlive this test. The
    // recompiled run is first and always there; the interpreted one joins only where the entry
    // asks for it.
    std::vector<const ProgramRun*> runs = {&rt};
    if (program().interpreted) runs.push_back(&interpreted_run());
    for (const ProgramRun* run : runs) {
        // The two runs are told apart by address, so `rt` has to stay a reference to the cached
        // run; a copy would have its own address but runs.front() would still need to point at it.
        const char* how = run == &rt ? "recompiled" : "interpreted";
        for (const Fact& fact : program().runtime_facts)
            EXPECT_EQ(hex(run->words[fact.index]), hex(fact.value))
                << how << " result[" << fact.index << "]: " << fact.what << "\n"
                << run->trace;
        // Prints only for programs without an emulator run. For the others expect_agreement
        // already prints the runtime's words.
        if (std::getenv("KORVIX_HW_PRINT") && program().no_emulator) {
            for (unsigned i = 0; i < kResultWords; ++i)
                std::printf("%s result[%u] = %s\n", how, i, hex(run->words[i]).c_str());
        }
    }
}

// The main comparison: the recompiled run against the emulator's, by the program's checks.
TEST(Emulator, RuntimeAgreesWithEmulator) {
    if (program().no_emulator) return;
    if (!korvix::testing::emulator_available()) GTEST_SKIP() << korvix::testing::emulator_missing();
    const ProgramRun& emu = emulator_run();
    ASSERT_FALSE(emu.words.empty()) << emu.problem;
    const ProgramRun& rt = runtime_run();
    ASSERT_TRUE(rt.problem.empty()) << rt.problem;
    // Checks such as the Count ratios mean nothing if the host stopped the program midway, so a
    // busy machine gives a skip with the measured gap instead of a failure.
    if (rt.interrupted) {
        GTEST_SKIP() << "the host kept the program from polling for over " << kHostGapLimit << " Count ticks in "
                     << kRuntimeAttempts << " runs (the last: " << rt.words[kPollGapWord] << "): too busy to time";
    }
    expect_agreement(rt, emu, "recompiled");
}

// Where the table says so, the interpreter runs the whole program: its results must be the
// emulator's as well, and every word the recompiled run's (the deliberate differences included).
TEST(Emulator, InterpretedRunAgreesWhereListed) {
    if (!program().interpreted) return;
    const ProgramRun& interpreted = interpreted_run();
    ASSERT_TRUE(interpreted.problem.empty()) << interpreted.problem;
    const ProgramRun& lifted = runtime_run();
    ASSERT_TRUE(lifted.problem.empty()) << lifted.problem;
    // Compares all 64 words, with no tolerance and whether or not a check lists them: words 14 and
    // 15 of hw_exceptions have no row and are still covered. This comes before the emulator is
    // needed, so it also runs where none is installed.
    for (unsigned i = 0; i < kResultWords; ++i)
        EXPECT_EQ(hex(interpreted.words[i]), hex(lifted.words[i])) << "result[" << i << "], interpreted / recompiled";
    // For hw_address this is the end: its two runs have been compared with each other, and
    // RuntimeMatchesTheDocumentation holds them to the documented values.
    if (program().no_emulator) return;
    if (!korvix::testing::emulator_available()) GTEST_SKIP() << korvix::testing::emulator_missing();
    const ProgramRun& emu = emulator_run();
    ASSERT_FALSE(emu.words.empty()) << emu.problem;
    expect_agreement(interpreted, emu, "interpreted");
}

// The comparisons whose hardware the runtime does not model yet: skipped, with what they wait for
// and where the runtime stands today.
TEST(Emulator, ComparisonsWaitingForTheRuntime) {
    std::ostringstream waiting;
    // One branch is a temporary, so the expression yields a copy, which the reference keeps alive
    // to the end of the test. Without an emulator run the copy has no words, and the list below
    // then leaves out the values.
    const ProgramRun& emu =
        korvix::testing::emulator_available() && !program().no_emulator ? emulator_run() : ProgramRun{};
    const ProgramRun& rt = runtime_run();
    // Indexing the words needs both runs: the emulator's are there if not empty, and the runtime's
    // whenever no problem was recorded.
    const bool both = !emu.words.empty() && rt.problem.empty();
    for (const Check& check : program().checks) {
        // Picks exactly the rows expect_agreement passes over without a word: a note on a mode
        // other than Differs. No row in the table is in that state at present, so the test passes.
        if (!check.note || check.agree == Agree::Differs) continue;
        waiting << "\n  result[" << check.index << "] " << check.what << " waits for " << check.note;
        if (both) {
            const uint32_t r = rt.words[check.index], e = emu.words[check.index];
            // "agrees already" marks a row whose values now meet its own tolerance. Setting its
            // note to nullptr then turns it into an enforced check.
            waiting << (agrees(check, r, e) ? " (agrees already: " : " (runtime ") << hex(r) << ", emulator " << hex(e)
                    << ")";
        }
    }
    // A skip, not a failure, so that pending rows stay visible in the test report without breaking
    // it.
    if (!waiting.str().empty()) GTEST_SKIP() << "not compared yet:" << waiting.str();
}
