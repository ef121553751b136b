// Compares the decoder with GNU objdump (mips:4300) over the committed corpus written by
// tools/decoder_oracle/make_fixture.py. Every word either agrees with objdump or falls into one
// of the listed classes of deliberate differences; each class must still occur in the corpus.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "korvix/format.hpp"
#include "n64_analyzer/vr4300_decoder.hpp"

namespace korvix {
namespace {

using enum Opcode;

// One corpus row. The mnemonic is cut from the text column, not the bare one, so it can be an
// alias such as move or beqz, and the name table has to list those aliases.
struct ObjdumpLine {
    uint32_t vaddr = 0;
    uint32_t word = 0;
    std::string text;       // default output, aliases included
    std::string bare_text;  // -M no-aliases
    std::string mnemonic;
};

// Splits each row at its tabs into address, word, aliased text and bare text. Blank lines and
// lines starting with # are skipped. A file that cannot be opened gives an empty list without an
// error here; the size check in EveryWordAgreesOrIsAListedDifference catches that.
std::vector<ObjdumpLine> load_corpus() {
    std::ifstream in(KORVIX_SOURCE_DIR "/tests/n64_analyzer/decoder/objdump_corpus.txt");
    std::vector<ObjdumpLine> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::array<std::string, 4> col;
        size_t start = 0;
        for (size_t c = 0; c < col.size(); ++c) {
            const size_t tab = line.find('\t', start);
            col[c] = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
            // After the last tab, start is parked at the end of the line, where substr still works
            // and yields an empty string, so a short row leaves its remaining columns empty
            // instead of throwing there.
            start = tab == std::string::npos ? line.size() : tab + 1;
        }
        ObjdumpLine l;
        // stoul throws on a column with no hex digits, so a row without an address or a word stops
        // the load instead of entering the list as zero.
        l.vaddr = static_cast<uint32_t>(std::stoul(col[0], nullptr, 16));
        l.word = static_cast<uint32_t>(std::stoul(col[1], nullptr, 16));
        l.text = col[2];
        l.bare_text = col[3];
        // Text without operands, such as nop, has no blank: find returns npos and substr then
        // takes the whole text.
        l.mnemonic = l.text.substr(0, l.text.find(' '));
        lines.push_back(l);
    }
    return lines;
}

// Decides both ways: an INVALID decode agrees with objdump exactly when this is true, and the
// ignored-bits difference applies only to words for which it is true.
bool objdump_unknown(const ObjdumpLine& l) {
    // Words objdump cannot name print as data or as a raw coprocessor operation.
    return l.mnemonic == ".word" || l.mnemonic == "c0" || l.mnemonic == "c1" || l.mnemonic == "c2" ||
           l.mnemonic == "c3";
}

// How names_match completes a table name: None uses it as it stands, Fmt appends the format letter
// (add.s), Cond appends the condition and the format letter (c.eq.s).
enum class Suffix : uint8_t { None, Fmt, Cond };

// One row per opcode, looked up by the opcode the decoder chose. The names are separated by single
// blanks, which names_match relies on when it splits them.
struct ObjdumpName {
    Opcode op;
    std::string_view names;  // objdump's mnemonic and the aliases it prints for special operands
    Suffix suffix;
    // A mask of 0 shuts the opcode out of the ignored-bits difference, since no word can have a
    // bit in common with it.
    uint32_t objdump_zero_bits;  // bits objdump requires to be zero; the decoder ignores them
};

// Masks over the instruction fields: kShiftRs is bits 25-21, kNoRt 20-16, kNoSa 10-6, kMulDiv
// 15-6, kMoveFrom 25-16 with 10-6, kMoveTo 20-6, kCopMove 10-0, kCopCo 24-6 and kBc1Cc 20-18. A
// bit too many here would excuse a real disagreement; a bit too few makes a harmless word fail.
constexpr uint32_t kShiftRs = 0x03E00000, kNoSa = 0x000007C0, kMulDiv = 0x0000FFC0,
                   kMoveFrom = 0x03FF07C0, kMoveTo = 0x001FFFC0, kCopMove = 0x000007FF,
                   kCopCo = 0x01FFFFC0, kNoRt = 0x001F0000, kBc1Cc = 0x001C0000;

// An alias may stand in several rows (move is under ADDU, DADDU and OR) because the search starts
// from the decoded opcode, not from the text. For such a word the alias alone does not show which
// of the three objdump saw. INVALID has no row; a new opcode needs exactly one.
constexpr ObjdumpName kObjdumpNames[] = {
    {ADD, "add", Suffix::None, kNoSa},
    {ADDU, "addu move", Suffix::None, kNoSa},
    {ADDI, "addi", Suffix::None, 0},
    {ADDIU, "addiu li", Suffix::None, 0},
    {SUB, "sub neg", Suffix::None, kNoSa},
    {SUBU, "subu negu", Suffix::None, kNoSa},
    {DADD, "dadd", Suffix::None, kNoSa},
    {DADDU, "daddu move", Suffix::None, kNoSa},
    {DADDI, "daddi", Suffix::None, 0},
    {DADDIU, "daddiu", Suffix::None, 0},
    {DSUB, "dsub dneg", Suffix::None, kNoSa},
    {DSUBU, "dsubu dnegu", Suffix::None, kNoSa},
    {AND, "and", Suffix::None, kNoSa},
    {ANDI, "andi", Suffix::None, 0},
    {OR, "or move", Suffix::None, kNoSa},
    {ORI, "ori li", Suffix::None, 0},
    {XOR, "xor", Suffix::None, kNoSa},
    {XORI, "xori", Suffix::None, 0},
    {NOR, "nor not", Suffix::None, kNoSa},
    {LUI, "lui", Suffix::None, kShiftRs},
    {SLT, "slt", Suffix::None, kNoSa},
    {SLTU, "sltu", Suffix::None, kNoSa},
    {SLTI, "slti", Suffix::None, 0},
    {SLTIU, "sltiu", Suffix::None, 0},
    {SLL, "sll nop ssnop ehb", Suffix::None, kShiftRs},
    {SRL, "srl", Suffix::None, kShiftRs},
    {SRA, "sra", Suffix::None, kShiftRs},
    {SLLV, "sllv", Suffix::None, kNoSa},
    {SRLV, "srlv", Suffix::None, kNoSa},
    {SRAV, "srav", Suffix::None, kNoSa},
    {DSLL, "dsll", Suffix::None, kShiftRs},
    {DSRL, "dsrl", Suffix::None, kShiftRs},
    {DSRA, "dsra", Suffix::None, kShiftRs},
    {DSLLV, "dsllv", Suffix::None, kNoSa},
    {DSRLV, "dsrlv", Suffix::None, kNoSa},
    {DSRAV, "dsrav", Suffix::None, kNoSa},
    {DSLL32, "dsll32", Suffix::None, kShiftRs},
    {DSRL32, "dsrl32", Suffix::None, kShiftRs},
    {DSRA32, "dsra32", Suffix::None, kShiftRs},
    {MULT, "mult", Suffix::None, kMulDiv},
    {MULTU, "multu", Suffix::None, kMulDiv},
    {DMULT, "dmult", Suffix::None, kMulDiv},
    {DMULTU, "dmultu", Suffix::None, kMulDiv},
    {DIV, "div", Suffix::None, kMulDiv},
    {DIVU, "divu", Suffix::None, kMulDiv},
    {DDIV, "ddiv", Suffix::None, kMulDiv},
    {DDIVU, "ddivu", Suffix::None, kMulDiv},
    {MFHI, "mfhi", Suffix::None, kMoveFrom},
    {MTHI, "mthi", Suffix::None, kMoveTo},
    {MFLO, "mflo", Suffix::None, kMoveFrom},
    {MTLO, "mtlo", Suffix::None, kMoveTo},
    {LB, "lb", Suffix::None, 0},
    {LBU, "lbu", Suffix::None, 0},
    {LH, "lh", Suffix::None, 0},
    {LHU, "lhu", Suffix::None, 0},
    {LW, "lw", Suffix::None, 0},
    {LWU, "lwu", Suffix::None, 0},
    {LD, "ld", Suffix::None, 0},
    {LWL, "lwl", Suffix::None, 0},
    {LWR, "lwr", Suffix::None, 0},
    {LDL, "ldl", Suffix::None, 0},
    {LDR, "ldr", Suffix::None, 0},
    {SB, "sb", Suffix::None, 0},
    {SH, "sh", Suffix::None, 0},
    {SW, "sw", Suffix::None, 0},
    {SD, "sd", Suffix::None, 0},
    {SWL, "swl", Suffix::None, 0},
    {SWR, "swr", Suffix::None, 0},
    {SDL, "sdl", Suffix::None, 0},
    {SDR, "sdr", Suffix::None, 0},
    {LL, "ll", Suffix::None, 0},
    {LLD, "lld", Suffix::None, 0},
    {SC, "sc", Suffix::None, 0},
    {SCD, "scd", Suffix::None, 0},
    {BEQ, "beq beqz b", Suffix::None, 0},
    {BNE, "bne bnez", Suffix::None, 0},
    {BLEZ, "blez", Suffix::None, kNoRt},
    {BGTZ, "bgtz", Suffix::None, kNoRt},
    {BLTZ, "bltz", Suffix::None, 0},
    {BGEZ, "bgez", Suffix::None, 0},
    {BLTZAL, "bltzal", Suffix::None, 0},
    {BGEZAL, "bgezal bal", Suffix::None, 0},
    {BEQL, "beql beqzl", Suffix::None, 0},
    {BNEL, "bnel bnezl", Suffix::None, 0},
    {BLEZL, "blezl", Suffix::None, kNoRt},
    {BGTZL, "bgtzl", Suffix::None, kNoRt},
    {BLTZL, "bltzl", Suffix::None, 0},
    {BGEZL, "bgezl", Suffix::None, 0},
    {BLTZALL, "bltzall", Suffix::None, 0},
    {BGEZALL, "bgezall", Suffix::None, 0},
    {J, "j", Suffix::None, 0},
    {JAL, "jal", Suffix::None, 0},
    {JR, "jr", Suffix::None, kMoveTo},
    {JALR, "jalr", Suffix::None, 0x001F07C0},
    {SYSCALL, "syscall", Suffix::None, 0},
    {BREAK, "break", Suffix::None, 0},
    {SYNC, "sync", Suffix::None, 0x03FFFFC0},
    {CACHE, "cache", Suffix::None, 0},
    {MFC0, "mfc0", Suffix::None, kCopMove},
    {MTC0, "mtc0", Suffix::None, kCopMove},
    {ERET, "eret", Suffix::None, kCopCo},
    {TLBP, "tlbp", Suffix::None, kCopCo},
    {TLBR, "tlbr", Suffix::None, kCopCo},
    {TLBWI, "tlbwi", Suffix::None, kCopCo},
    {TLBWR, "tlbwr", Suffix::None, kCopCo},
    {MFC1, "mfc1", Suffix::None, kCopMove},
    {DMFC1, "dmfc1", Suffix::None, kCopMove},
    {MTC1, "mtc1", Suffix::None, kCopMove},
    {DMTC1, "dmtc1", Suffix::None, kCopMove},
    {CFC1, "cfc1", Suffix::None, kCopMove},
    {CTC1, "ctc1", Suffix::None, kCopMove},
    {BC1F, "bc1f", Suffix::None, kBc1Cc},
    {BC1T, "bc1t", Suffix::None, kBc1Cc},
    {BC1FL, "bc1fl", Suffix::None, kBc1Cc},
    {BC1TL, "bc1tl", Suffix::None, kBc1Cc},
    {LWC1, "lwc1", Suffix::None, 0},
    {LDC1, "ldc1", Suffix::None, 0},
    {SWC1, "swc1", Suffix::None, 0},
    {SDC1, "sdc1", Suffix::None, 0},
    {ADD_FMT, "add", Suffix::Fmt, 0},
    {SUB_FMT, "sub", Suffix::Fmt, 0},
    {MUL_FMT, "mul", Suffix::Fmt, 0},
    {DIV_FMT, "div", Suffix::Fmt, 0},
    {SQRT_FMT, "sqrt", Suffix::Fmt, kNoRt},
    {ABS_FMT, "abs", Suffix::Fmt, kNoRt},
    {MOV_FMT, "mov", Suffix::Fmt, kNoRt},
    {NEG_FMT, "neg", Suffix::Fmt, kNoRt},
    {ROUND_L, "round.l", Suffix::Fmt, kNoRt},
    {TRUNC_L, "trunc.l", Suffix::Fmt, kNoRt},
    {CEIL_L, "ceil.l", Suffix::Fmt, kNoRt},
    {FLOOR_L, "floor.l", Suffix::Fmt, kNoRt},
    {ROUND_W, "round.w", Suffix::Fmt, kNoRt},
    {TRUNC_W, "trunc.w", Suffix::Fmt, kNoRt},
    {CEIL_W, "ceil.w", Suffix::Fmt, kNoRt},
    {FLOOR_W, "floor.w", Suffix::Fmt, kNoRt},
    {CVT_S, "cvt.s", Suffix::Fmt, kNoRt},
    {CVT_D, "cvt.d", Suffix::Fmt, kNoRt},
    {CVT_W, "cvt.w", Suffix::Fmt, kNoRt},
    {CVT_L, "cvt.l", Suffix::Fmt, kNoRt},
    {C_COND, "c", Suffix::Cond, kNoSa},
    {DMFC0, "dmfc0", Suffix::None, kCopMove},
    {DMTC0, "dmtc0", Suffix::None, kCopMove},
    {TGE, "tge", Suffix::None, 0},
    {TGEU, "tgeu", Suffix::None, 0},
    {TLT, "tlt", Suffix::None, 0},
    {TLTU, "tltu", Suffix::None, 0},
    {TEQ, "teq", Suffix::None, 0},
    {TNE, "tne", Suffix::None, 0},
    {TGEI, "tgei", Suffix::None, 0},
    {TGEIU, "tgeiu", Suffix::None, 0},
    {TLTI, "tlti", Suffix::None, 0},
    {TLTIU, "tltiu", Suffix::None, 0},
    {TEQI, "teqi", Suffix::None, 0},
    {TNEI, "tnei", Suffix::None, 0},
};

// Returns the first row for the opcode, or null when there is none, as for INVALID. Callers test
// for null before they use the row.
const ObjdumpName* objdump_name(Opcode op) {
    for (const ObjdumpName& n : kObjdumpNames) {
        if (n.op == op) return &n;
    }
    return nullptr;
}

// An unexpected format gives a name such as add.?, which is no objdump mnemonic, so the comparison
// fails visibly instead of matching by chance.
char fmt_letter(uint8_t fmt) {
    switch (fmt) {
        case kFmtSingle: return 's';
        case kFmtDouble: return 'd';
        case kFmtWord: return 'w';
        case kFmtLong: return 'l';
        default: return '?';
    }
}

// Indexed by the low four bits of a compare instruction, so the order is the encoding. A word
// ending in 0x32 gives 2, "eq"; one ending in 0x3C gives 12, "lt".
constexpr std::array<std::string_view, 16> kConditions = {"f",   "un",  "eq",  "ueq", "olt", "ult",
                                                          "ole", "ule", "sf",  "ngle", "seq", "ngl",
                                                          "lt",  "nge", "le",  "ngt"};

// Tries each blank-separated name of the opcode's row, with its suffix added, against the mnemonic
// objdump printed. For C_COND with low bits 2 and single format, "c" grows to "c.eq.s". Operands
// are not compared here.
bool names_match(const Instruction& i, const ObjdumpLine& l) {
    const ObjdumpName* n = objdump_name(i.op);
    if (n == nullptr) return false;
    std::string_view names = n->names;
    while (!names.empty()) {
        const size_t space = names.find(' ');
        std::string name(names.substr(0, space));
        // The last name has no blank after it. Without the npos test, npos + 1 would wrap to 0 and
        // substr would return the same list again, so the loop would not end.
        names = space == std::string_view::npos ? std::string_view{} : names.substr(space + 1);
        if (n->suffix == Suffix::Fmt) name += format(".{}", fmt_letter(i.fmt));
        if (n->suffix == Suffix::Cond) name += format(".{}.{}", kConditions[i.word & 15], fmt_letter(i.fmt));
        if (name == l.mnemonic) return true;
    }
    return false;
}

// The top six bits select the instruction group: 0x42000020 >> 26 is 16, the COP0 group.
unsigned primary(uint32_t word) { return word >> 26; }

// Tells whether the operation is defined for the format. Conversions to single or double take
// formats other than their own, so cvt.s.w exists and cvt.s.s does not; the rest need single or
// double, so add.w does not exist.
bool cop1_format_exists(Opcode op, uint8_t fmt) {
    const bool fp = fmt == kFmtSingle || fmt == kFmtDouble;
    switch (op) {
        case CVT_S: return fmt != kFmtSingle;
        case CVT_D: return fmt != kFmtDouble;
        default: return fp;
    }
}

// A range test on the enum's order: it holds only while the COP1 arithmetic opcodes stay together
// from ADD_FMT to C_COND. An unrelated opcode put between them would count as arithmetic too.
bool is_cop1_arith(Opcode op) {
    return static_cast<unsigned>(op) >= static_cast<unsigned>(ADD_FMT) &&
           static_cast<unsigned>(op) <= static_cast<unsigned>(C_COND);
}

// One class of accepted disagreement. The test is a plain function pointer, so the lambdas below
// cannot capture anything; the reason is printed when no word of the corpus falls into the class.
struct Difference {
    const char* reason;
    bool (*applies)(const Instruction&, const ObjdumpLine&);
};

// Order matters: a word is counted under the first entry that applies. An entry widened so far
// that it swallows a later one leaves that later one without hits, and the test fails.
const Difference kDifferences[] = {
    {"the N64 has no coprocessor 2 or 3: COP2, COP3 and their loads and stores are INVALID",
     [](const Instruction& i, const ObjdumpLine&) {
         // 18 and 19 are the COP2 and COP3 groups; 50, 54, 58 and 62 are lwc2, ldc2, swc2 and
         // sdc2.
         const unsigned p = primary(i.word);
         return i.op == INVALID && (p == 18 || p == 19 || p == 50 || p == 54 || p == 58 || p == 62);
     }},
    {"COP0 has no control registers or condition: cfc0, ctc0 and bc0 are INVALID",
     [](const Instruction& i, const ObjdumpLine& l) {
         // The rs limit keeps out words with the CO bit, whose rs field is 16 or more. So wait,
         // 0x42000020 with rs 16, falls through to its own entry below.
         return i.op == INVALID && primary(i.word) == 16 && i.rs < 16 && !objdump_unknown(l);
     }},
    {"wait (COP0 CO function 32) is not a VR4300 instruction",
     [](const Instruction& i, const ObjdumpLine& l) {
         return i.op == INVALID && primary(i.word) == 16 && l.mnemonic == "wait";
     }},
    {"jalx (primary 29) switches to MIPS16, which the VR4300 does not have",
     [](const Instruction& i, const ObjdumpLine& l) {
         return i.op == INVALID && primary(i.word) == 29 && l.mnemonic == "jalx";
     }},
    {"bits outside the selecting fields are not checked (sll with rs set, jr with rt set, bc1 cc bits...)",
     [](const Instruction& i, const ObjdumpLine& l) {
         const ObjdumpName* n = objdump_name(i.op);
         // Applies only when objdump refuses the word and a bit it wants clear is set. For jr,
         // 0x03E10008 & 0x001FFFC0 leaves 0x00010000, so the stray rt value explains the refusal.
         return n != nullptr && objdump_unknown(l) && (i.word & n->objdump_zero_bits) != 0;
     }},
    {"the COP1 format is not checked against the operation (add.w, cvt.s.s, c.eq.l...)",
     [](const Instruction& i, const ObjdumpLine& l) {
         // An operation that does exist in its format is not excused, so a refusal by objdump
         // there is reported as a failure.
         return is_cop1_arith(i.op) && l.mnemonic == "c1" && !cop1_format_exists(i.op, i.fmt);
     }},
};

// The number after the last comma (or the only operand): the branch or jump destination.
uint64_t objdump_target(const ObjdumpLine& l) {
    const size_t comma = l.text.rfind(',');
    const size_t start = comma == std::string::npos ? l.text.find(' ') + 1 : comma + 1;
    // Read in 64 bits because a sign-extended address such as 0xffffffff80000400 does not fit in
    // 32; the caller cuts it to 0x80000400. Base 16 accepts the number with or without the 0x
    // prefix.
    return std::stoull(l.text.substr(start), nullptr, 16);
}

// Loads the corpus once for the whole suite and shares it through a static pointer, which
// SetUpTestSuite fills and TearDownTestSuite frees. Tests reach it as a const reference, so none
// can change what the next one reads.
class ObjdumpOracle : public ::testing::Test {
protected:
    static void SetUpTestSuite() { corpus_ = new std::vector<ObjdumpLine>(load_corpus()); }
    static void TearDownTestSuite() { delete corpus_; }
    static const std::vector<ObjdumpLine>& corpus() { return *corpus_; }
    static std::vector<ObjdumpLine>* corpus_;
};
std::vector<ObjdumpLine>* ObjdumpOracle::corpus_ = nullptr;

// A missing row would make names_match fail for each word of that opcode; a second row would never
// be reached, as objdump_name stops at the first. Slot 0 must stay empty, so the loop starts at 1.
TEST_F(ObjdumpOracle, NameTableCoversEveryOpcodeOnce) {
    std::array<int, kOpcodeCount> seen{};
    for (const ObjdumpName& n : kObjdumpNames) ++seen[static_cast<unsigned>(n.op)];
    for (unsigned op = 1; op < kOpcodeCount; ++op) EXPECT_EQ(seen[op], 1) << "opcode " << op;
    EXPECT_EQ(seen[0], 0);
}

TEST_F(ObjdumpOracle, EveryWordAgreesOrIsAListedDifference) {
    // Stops here on an empty or short corpus, which would otherwise also report differences and
    // opcodes as never seen.
    ASSERT_GT(corpus().size(), 5000u) << "corpus missing or truncated";
    std::array<unsigned, std::size(kDifferences)> hits{};
    std::array<bool, kOpcodeCount> agreed{};
    for (const ObjdumpLine& l : corpus()) {
        const Instruction i = decode_instruction(l.word, l.vaddr);
        // INVALID has no row in the name table, so it is checked on its own: it agrees only when
        // objdump cannot name the word either.
        const bool agree = i.op == INVALID ? objdump_unknown(l) : names_match(i, l);
        if (agree) {
            agreed[static_cast<unsigned>(i.op)] = true;
            continue;
        }
        bool listed = false;
        // The listed flag ends the search at the first class that applies, so one word adds to one
        // counter only.
        for (size_t d = 0; d < std::size(kDifferences) && !listed; ++d) {
            if (kDifferences[d].applies(i, l)) {
                ++hits[d];
                listed = true;
            }
        }
        if (!listed) {
            // A non-fatal failure, so one run reports each unexplained word and not just the
            // first.
            ADD_FAILURE() << format("{:08x} {:08x}: decoder op_{}, objdump \"{}\"", l.vaddr, l.word,
                                    static_cast<unsigned>(i.op), l.text);
        }
    }
    // A class without hits no longer describes anything in the corpus and fails, which keeps the
    // list from excusing more than it must.
    for (size_t d = 0; d < std::size(kDifferences); ++d) {
        EXPECT_GT(hits[d], 0u) << "listed difference never seen: " << kDifferences[d].reason;
    }
    // Words excused as differences do not count here: each opcode, INVALID included, needs at
    // least one word on which both sides agree.
    for (unsigned op = 0; op < kOpcodeCount; ++op) EXPECT_TRUE(agreed[op]) << "never agreed on op_" << op;
}

TEST_F(ObjdumpOracle, BranchAndJumpTargetsMatch) {
    unsigned compared = 0;
    for (const ObjdumpLine& l : corpus()) {
        const Instruction i = decode_instruction(l.word, l.vaddr);
        // Register jumps have no destination in their text and are left out. The name check drops
        // words that objdump printed as data or under another name, whose last number would not be
        // a destination.
        if (!(i.is_branch || i.op == J || i.op == JAL) || !names_match(i, l)) continue;
        // objdump computes destinations in 64 bits; the decoder wraps at 32.
        EXPECT_EQ(i.target, static_cast<uint32_t>(objdump_target(l)))
            << format("{:08x} {:08x} {}", l.vaddr, l.word, l.text);
        ++compared;
    }
    // Guards the filter above: if it dropped nearly everything, the comparison would pass without
    // having tested much.
    EXPECT_GT(compared, 300u);
}

// Numbers to their 32-bit value in decimal, registers without '$', no blanks after commas;
// objdump calls register 30 s8, the decoder fp, and prints ori from $zero as dli even without
// aliases.
std::string normalise(const std::string& text) {
    // Hex stands before decimal in the pattern; the other way round, 0x10 would match as 0 and
    // leave x10 behind.
    static const std::regex number("-?(0x[0-9a-f]+|[0-9]+)");
    static const std::regex s8("\\bs8\\b");
    static const std::regex dli("^dli ([a-z0-9]+),");
    std::string t;
    for (char c : text) {
        if (c == '$') continue;
        // The comma stays the last character kept, so a run of several blanks after it goes too.
        if (c == ' ' && !t.empty() && t.back() == ',') continue;
        t += c;
    }
    t = std::regex_replace(t, s8, "fp");
    // Here $1 is the captured register name, not a register. "dli a0,0x8000" becomes "ori
    // a0,zero,0x8000". The pattern expects a bare name, so this has to follow the removal of '$'.
    t = std::regex_replace(t, dli, "ori $1,zero,");
    std::string out;
    auto it = std::sregex_iterator(t.begin(), t.end(), number);
    size_t last = 0;
    for (; it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        const size_t pos = static_cast<size_t>(m.position());
        // Only whole operands: not digits inside a register name like t8 or a mnemonic.
        if (pos > 0 && std::isalnum(static_cast<unsigned char>(t[pos - 1]))) continue;
        // Digits passed over above did not move last, so they are copied here with the text around
        // them.
        out += t.substr(last, pos - last);
        const std::string digits = m.str();
        const bool negative = digits[0] == '-';
        // Base 0 lets the prefix decide: 0x18 is read as hex and 24 as decimal, and both give 24.
        const uint64_t magnitude = std::stoull(digits.substr(negative ? 1 : 0), nullptr, 0);
        // The subtraction wraps in 64 bits and the cast keeps the low 32, so -24 and 0xffffffe8
        // both come out as 4294967272.
        out += std::to_string(static_cast<uint32_t>(negative ? 0 - magnitude : magnitude));
        last = pos + m.length();
    }
    return out + t.substr(last);
}

TEST_F(ObjdumpOracle, RenderedTextMatchesObjdumpWithoutAliases) {
    // Only these opcodes have their full text compared; the others are checked by name alone.
    constexpr Opcode kRendered[] = {ADDIU, ORI, LUI, LW, SW, BEQ, BNE, J, JAL, JR};
    std::array<unsigned, std::size(kRendered)> compared{};
    for (const ObjdumpLine& l : corpus()) {
        const Instruction i = decode_instruction(l.word, l.vaddr);
        for (size_t r = 0; r < std::size(kRendered); ++r) {
            // The name is matched against the aliased text, the operands against the bare text: a
            // word shown as li still passes as ADDIU here and is then compared with its plain
            // addiu form.
            if (i.op != kRendered[r] || i.word == 0 || !names_match(i, l)) continue;
            EXPECT_EQ(normalise(i.disassemble()), normalise(l.bare_text))
                << format("{:08x} {:08x}", l.vaddr, l.word);
            ++compared[r];
        }
    }
    // Each opcode in the list must have been compared at least once, or its rendering would go
    // untested unnoticed.
    for (size_t r = 0; r < std::size(kRendered); ++r) {
        EXPECT_GT(compared[r], 0u) << "no corpus word for op_" << static_cast<unsigned>(kRendered[r]);
    }
}

}  // namespace
}  // namespace korvix
