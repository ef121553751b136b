// libultra identification: one synthetic function per rule, and the precedence between rules.
#include <gtest/gtest.h>

#include <algorithm>

#include "analysis_support.hpp"
#include "n64_analyzer/code_analyzer.hpp"
#include "n64_analyzer/fault_logger.hpp"
#include "n64_analyzer/libultra_detector.hpp"

namespace korvix {
namespace {

// Encoders for the few instruction forms the signatures look at.
constexpr uint8_t kA0 = 4, kA1 = 5, kT0 = 8, kT1 = 9, kK0 = 26, kSp = 29;
// Packs the four I-type fields. The mask keeps a negative immediate from spreading its sign bits
// over rs, rt and the opcode: addiu(kSp, kSp, -1) gives 0x27BDFFFF.
uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (static_cast<uint32_t>(imm) & 0xFFFF);
}
// The upper half is passed as its plain 16-bit value, so lui(kT1, 0xA460) gives 0x3C09A460. A test
// address is built from this half plus the signed offset of a later load or store.
uint32_t lui(uint32_t rt, uint32_t upper) { return i_type(0x0F, 0, rt, static_cast<int32_t>(upper)); }
// The load and store encoders take their arguments in assembly order (value register, offset,
// base), while i_type wants the base first, as rs.
uint32_t lw(uint32_t rt, int32_t offset, uint32_t base) { return i_type(0x23, base, rt, offset); }
uint32_t lwu(uint32_t rt, int32_t offset, uint32_t base) { return i_type(0x27, base, rt, offset); }
uint32_t sw(uint32_t rt, int32_t offset, uint32_t base) { return i_type(0x2B, base, rt, offset); }
uint32_t sh(uint32_t rt, int32_t offset, uint32_t base) { return i_type(0x29, base, rt, offset); }
uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(0x09, rs, rt, imm); }
// An R-type word with opcode and function 0, so the shift is told apart by its fields alone:
// sll(kT0, kA0, 3) gives 0x000440C0.
uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa) { return (rt << 16) | (rd << 11) | (sa << 6); }
// Here rd is the number of the COP0 register, and 12 is Status. The direction of the move sits in
// the rs field, 0 for mfc0 and 4 for mtc0, so with $k0 the two words are 0x401A6000 and
// 0x409A6000.
uint32_t mfc0(uint32_t rt, uint32_t rd) { return (0x10u << 26) | (rt << 16) | (rd << 11); }
uint32_t mtc0(uint32_t rt, uint32_t rd) { return (0x10u << 26) | (4u << 21) | (rt << 16) | (rd << 11); }
constexpr uint32_t kEret = 0x42000018;

// Lies far below 0x80055000, the first address at which the event index rows expect a match, so
// those rows give a start of their own.
constexpr uint32_t kStart = 0x80001000;

// One row of the table: the function to build and the name it must get. The rows fill the fields
// by position, so a new field belongs at the end, or each row has to change.
struct Signature {
    const char* what;
    std::vector<uint32_t> words;  // at the function start, zeros (nop) after them
    // Length in bytes, used both for the zero-filled image and for the function's end. It must be
    // large enough to hold all of the words.
    uint32_t size = 64;
    // Just a number: single_function makes up that many distinct callee addresses.
    size_t callees = 0;
    uint32_t start = kStart;
    const char* expected = nullptr;  // nullptr: no match
};

// The queue layout of OSMesgQueue reads, through a register other than $a1.
const std::vector<uint32_t> kQueueReads = {lw(kT0, 0x08, kA0), lw(kT0, 0x0C, kA0), lw(kT0, 0x10, kA0),
                                           lw(kT0, 0x14, kA0)};
// Takes the list by value, so appending to kQueueReads works on a copy and the shared reads stay
// the same for the next row.
std::vector<uint32_t> with(std::vector<uint32_t> words, std::initializer_list<uint32_t> more) {
    words.insert(words.end(), more);
    return words;
}

// Rows often come in pairs on both sides of a limit: the event index matches at 160 bytes and not
// at 164. Others show a refused function falling through to a later rule: a thread state access
// that also touches SI ends as osSiRawStartDma_or_Cont. An enqueue with a decrement at 292 bytes
// gets no name although a plain enqueue is accepted at 304, since the decrement moves it to the
// osRecvMesg limit of 288. kQueueReads has to stay defined above this table, because objects in
// one source file are initialized in order of definition.
const std::vector<Signature> kSignatures = {
    {"thread context stores", {sw(kT0, 0x38, kA0), sw(kT0, 0x118, kA0)}, 64, 0, kStart, "osCreateThread"},
    {"thread stores win over queue and PI rules",
     {sw(kT0, 0x38, kA0), sw(kT0, 0x118, kA0), sw(kT0, 0x08, kA0), sw(kT0, 0x14, kA0), lui(kT1, 0xA460),
      sw(kT0, 0x08, kT1)},
     64, 0, kStart, "osCreateThread"},
    {"event index at window start", {sll(kT0, kA0, 3)}, 160, 0, 0x80055000, "osSetEventMesg"},
    {"event index at window end", {sll(kT0, kA0, 3)}, 160, 0, 0x80066000, "osSetEventMesg"},
    {"event index below the window", {sll(kT0, kA0, 3)}, 160, 0, 0x80054FFC, nullptr},
    {"event index too long", {sll(kT0, kA0, 3)}, 164, 0, 0x80055000, nullptr},
    {"io message reads through $a1", {lw(kT0, 0x08, kA1), lw(kT0, 0x0C, kA1), lw(kT0, 0x10, kA1)}, 320, 0, kStart,
     "osPiStartDma"},
    {"io message reads, too long", {lw(kT0, 0x08, kA1), lw(kT0, 0x0C, kA1), lw(kT0, 0x10, kA1)}, 324, 0, kStart,
     nullptr},
    {"enqueue", with(kQueueReads, {sw(kT0, 0x08, kA0)}), 304, 0, kStart, "osSendMesg"},
    {"a $sp adjustment is no decrement", with(kQueueReads, {sw(kT0, 0x08, kA0), addiu(kSp, kSp, -1)}), 64, 0,
     kStart, "osSendMesg"},
    {"enqueue with a decrement", with(kQueueReads, {sw(kT0, 0x08, kA0), addiu(kT1, kT1, -1)}), 288, 0, kStart,
     "osRecvMesg"},
    {"enqueue with a decrement, too long", with(kQueueReads, {sw(kT0, 0x08, kA0), addiu(kT1, kT1, -1)}), 292, 0,
     kStart, nullptr},
    {"dequeue", kQueueReads, 288, 0, kStart, "osRecvMesg"},
    {"queue init", {sw(kT0, 0x08, kA0), sw(kT0, 0x14, kA0)}, 96, 0, kStart, "osCreateMesgQueue"},
    {"queue init, too long", {sw(kT0, 0x08, kA0), sw(kT0, 0x14, kA0)}, 100, 0, kStart, nullptr},
    {"thread state, one callee", {lw(kT0, 0x08, kA0)}, 97, 1, kStart, "osStartThread"},
    {"thread state, three callees", {sw(kT0, 0x08, kA0)}, 384, 3, kStart, "osStartThread"},
    {"thread state, no callee", {lw(kT0, 0x08, kA0)}, 200, 0, kStart, nullptr},
    {"thread state, four callees", {lw(kT0, 0x08, kA0)}, 200, 4, kStart, nullptr},
    {"thread state, too short", {lw(kT0, 0x08, kA0)}, 96, 1, kStart, nullptr},
    {"thread state, too long", {lw(kT0, 0x08, kA0)}, 388, 1, kStart, nullptr},
    {"thread state past the PI block", {lw(kT0, 0x08, kA0), lui(kT1, 0xA460), sw(kT0, 0x40, kT1)}, 200, 1, kStart,
     "osStartThread"},
    {"thread state touching PI", {lw(kT0, 0x08, kA0), lui(kT1, 0xA460), sw(kT0, 0x3C, kT1)}, 200, 1, kStart,
     nullptr},
    {"thread state touching SI", {lw(kT0, 0x08, kA0), lui(kT1, 0xA480), lw(kT0, 0x18, kT1)}, 200, 1, kStart,
     "osSiRawStartDma_or_Cont"},
    {"PI read length", {lui(kT1, 0xA460), sw(kT0, 0x08, kT1)}, 64, 0, kStart, "osPiRawStartDma"},
    {"PI write length", {lui(kT1, 0xA460), sw(kT0, 0x0C, kT1)}, 64, 0, kStart, "osPiRawStartDma"},
    {"PI length read is no write", {lui(kT1, 0xA460), lw(kT0, 0x0C, kT1)}, 64, 0, kStart, nullptr},
    {"AI length", {lui(kT1, 0xA450), sw(kT0, 0x04, kT1)}, 64, 0, kStart, "osAiSetNextBuffer"},
    {"AI length by halfword", {lui(kT1, 0xA450), sh(kT0, 0x04, kT1)}, 64, 0, kStart, nullptr},
    {"VI current line", {lui(kT1, 0xA440), lw(kT0, 0x10, kT1)}, 64, 0, kStart, "osViGetCurrentLine"},
    {"VI current line by lwu", {lui(kT1, 0xA440), lwu(kT0, 0x10, kT1)}, 64, 0, kStart, nullptr},
    {"SI status", {lui(kT1, 0xA480), lw(kT0, 0x18, kT1)}, 64, 0, kStart, "osSiRawStartDma_or_Cont"},
    {"SI past the block", {lui(kT1, 0xA480), lw(kT0, 0x20, kT1)}, 64, 0, kStart, nullptr},
    {"SI access over the joybus packet", {lui(kT0, 0xFF01), lui(kT1, 0xA480), sw(kT0, 0x04, kT1)}, 64, 0, kStart,
     "osSiRawStartDma_or_Cont"},
    {"joybus packet high half", {lui(kT0, 0xFF01)}, 512, 0, kStart, "osContInit"},
    {"joybus packet low half", {lui(kT0, 0x0300)}, 64, 0, kStart, "osContInit"},
    {"joybus packet, too long", {lui(kT0, 0xFF01)}, 516, 0, kStart, nullptr},
    {"status restore and eret", {mtc0(kK0, 12), kEret}, 64, 0, kStart, "__osDispatchThread"},
    {"status read and eret", {mfc0(kK0, 12), kEret}, 64, 0, kStart, "__osDispatchThread"},
    {"eret alone", {mtc0(kK0, 11), kEret}, 64, 0, kStart, nullptr},
    {"nothing to see", {addiu(kT0, kT0, 4)}, 64, 0, kStart, nullptr},
};

// Looked up with at(), which throws for an absent key, so each name expected by a signature or
// listed in the rule order needs an entry. The texts are compared with the rule table and with the
// reported matches, so a changed wording has to be changed here too.
const std::map<std::string, std::string> kDescriptions = {
    {"osCreateThread", "Initializes OSThread context offsets (+0x38/118)"},
    {"osSetEventMesg", "Indexes __osEventStateTab by event << 3"},
    {"osPiStartDma", "Reads OSIoMesg (+0x08/0C/10) in osEPiStartDma"},
    {"osSendMesg", "Enqueues OSMesg into OSMesgQueue"},
    {"osRecvMesg", "Dequeues OSMesg from OSMesgQueue (+0x08/0C/10/14)"},
    {"osCreateMesgQueue", "Initializes OSMesgQueue (+0x08/10/14)"},
    {"osStartThread", "Transitions OSThread state (+0x04) and reads priority (+0x08)"},
    {"osPiRawStartDma", "Writes PI_RD_LEN / PI_WR_LEN (0xA4600008/0C)"},
    {"osAiSetNextBuffer", "Writes AI_LEN_REG (0xA4500004)"},
    {"osViGetCurrentLine", "Reads VI_CURRENT_REG (0xA4400010)"},
    {"osSiRawStartDma_or_Cont", "Accesses SI MMIO (0xA4800000)"},
    {"osContInit", "Builds Joybus 0xFF010300 controller probe packet"},
    {"__osDispatchThread", "Restores COP0 Status and executes ERET"},
};

// One function of `size` bytes at `start`, the only function of its image.
struct Single {
    RomImage rom;
    FunctionMap map;
};
// Fills in the FunctionInfo by hand instead of running discovery, so that a row controls the exact
// length and callee count, even a length such as 97 that is not a multiple of four.
Single single_function(const Signature& s) {
    Single out{testing::make_image(s.start, std::vector<uint8_t>(s.size, 0)), {}};
    testing::put_words(out.rom, s.start, s.words);
    FunctionInfo info;
    info.start = s.start;
    info.end = s.start + s.size;
    // The image's code begins at this ROM offset. It must not be 0, which the detector takes as a
    // function without ROM bytes and skips.
    info.rom_offset = 0x1000;
    info.name = korvix::format("func_{:08X}", s.start);
    // Steps of 4 keep the addresses distinct, so none is lost as a duplicate: three callees become
    // 0x80200000, 0x80200004 and 0x80200008. They lie outside the small image.
    for (size_t i = 0; i < s.callees; ++i) info.callees.insert(0x80200000 + 4 * static_cast<uint32_t>(i));
    out.map.functions.emplace(s.start, info);
    return out;
}

TEST(LibultraDetector, EachSignatureNamesItsFunction) {
    for (const Signature& s : kSignatures) {
        SCOPED_TRACE(s.what);
        Single image = single_function(s);
        FaultLog log;
        // identify reports its matches and also renames the functions inside the map it is given,
        // so the name is checked in the map after this call.
        const std::vector<LibultraMatch> matches = LibultraDetector(image.rom, log).identify(image.map);
        const FunctionInfo& f = image.map.functions.at(s.start);
        if (s.expected == nullptr) {
            // The message is evaluated only when the expectation fails, that is when there is a
            // match, so front() is not called on an empty vector.
            EXPECT_TRUE(matches.empty()) << matches.front().name;
            EXPECT_EQ(f.name, korvix::format("func_{:08X}", s.start));
        } else {
            // Guards the indexing below. As an ASSERT it leaves the whole test, so the rows after
            // a failing one are not run.
            ASSERT_EQ(matches.size(), 1u);
            EXPECT_EQ(matches[0].vaddr, s.start);
            EXPECT_EQ(matches[0].name, s.expected);
            EXPECT_EQ(matches[0].description, kDescriptions.at(s.expected));
            EXPECT_EQ(f.name, korvix::format("{}_{:08X}", s.expected, s.start));
        }
        // The summary is logged once per run even when nothing matched; it then counts 0.
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_EQ(log.entries[0].category, "LIBULTRA_SCAN");
        EXPECT_EQ(log.entries[0].details, korvix::format("Auto-identified {} libultra hardware/OS functions.",
                                                         matches.size()));
    }
}

// The order of the rules decides which name wins when several fit, so moving a rule changes
// results. The test pins that order and demands at least one positive row in kSignatures for each
// rule.
TEST(LibultraDetector, RuleTableIsInOrderAndEveryRuleIsExercised) {
    const std::vector<std::string> order = {
        "osCreateThread",   "osSetEventMesg", "osPiStartDma",        "osSendMesg",         "osRecvMesg",
        "osCreateMesgQueue", "osStartThread", "osPiRawStartDma",     "osAiSetNextBuffer",  "osViGetCurrentLine",
        "osSiRawStartDma_or_Cont", "osContInit", "__osDispatchThread"};
    ASSERT_EQ(kLibultraRules.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(kLibultraRules[i].name, order[i]);
        EXPECT_EQ(kLibultraRules[i].description, kDescriptions.at(order[i]));
        const bool exercised = std::any_of(kSignatures.begin(), kSignatures.end(), [&](const Signature& s) {
            // The null test has to come first, since comparing a std::string with a null pointer
            // is undefined.
            return s.expected != nullptr && order[i] == s.expected;
        });
        EXPECT_TRUE(exercised) << order[i];
    }
}

TEST(LibultraDetector, SkipsUnmappedFunctionsAndStopsAtTheRomEnd) {
    // The same signature three times: without a ROM offset, empty, and running past the ROM.
    RomImage rom = testing::make_image(0x80001000, std::vector<uint8_t>(0x20, 0));
    testing::put_words(rom, 0x80001000, {lui(kT1, 0xA450), sw(kT0, 0x04, kT1)});
    // The image holds 0x20 bytes of code, so at 0x18 exactly these two words fit before the ROM
    // ends.
    testing::put_words(rom, 0x80001018, {lui(kT1, 0xA450), sw(kT0, 0x04, kT1)});
    FunctionMap map;
    // Nothing checks the range against the image here, which lets the test claim an end far beyond
    // the ROM.
    auto add = [&](uint32_t start, uint32_t end, uint64_t rom_offset) {
        FunctionInfo info;
        info.start = start;
        info.end = end;
        info.rom_offset = rom_offset;
        info.name = korvix::format("func_{:08X}", start);
        map.functions.emplace(start, info);
    };
    add(0x80001000, 0x80001040, 0);       // rom_offset 0: never identified
    add(0x80001004, 0x80001004, 0x1004);  // empty range
    add(0x80001018, 0x80002000, 0x1018);  // judged on the two words inside the ROM
    FaultLog log;
    const std::vector<LibultraMatch> matches = LibultraDetector(rom, log).identify(map);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].vaddr, 0x80001018u);
    EXPECT_EQ(map.functions.at(0x80001000).name, "func_80001000");
    EXPECT_EQ(map.functions.at(0x80001018).name, "osAiSetNextBuffer_80001018");
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].severity, Severity::Info);
    // The summary concerns the whole scan, so it carries address 0 rather than that of a function.
    EXPECT_EQ(log.entries[0].vaddr, 0u);
    EXPECT_EQ(log.entries[0].details, "Auto-identified 1 libultra hardware/OS functions.");
}

TEST(LibultraDetector, MatchesComeInAscendingAddressOrder) {
    RomImage rom = testing::make_image(0x80001000, std::vector<uint8_t>(0x300, 0));
    testing::put_words(rom, 0x80001000, {lui(kT0, 0xFF01)});
    testing::put_words(rom, 0x80001100, {lui(kT1, 0xA440), lw(kT0, 0x10, kT1)});
    testing::put_words(rom, 0x80001200, {mtc0(kK0, 12), kEret});
    FunctionMap map;
    // Inserted out of order, so an ascending result cannot come from the order of insertion. The
    // 0x40-byte ranges do not overlap, which leaves one signature in each function.
    for (uint32_t start : {0x80001200u, 0x80001000u, 0x80001100u}) {
        FunctionInfo info;
        info.start = start;
        info.end = start + 0x40;
        info.rom_offset = start - 0x80001000 + 0x1000;
        // The name is left empty, yet the last check expects the full new name: it is built from
        // the rule and the address, not from the old name.
        map.functions.emplace(start, info);
    }
    FaultLog log;
    const std::vector<LibultraMatch> matches = LibultraDetector(rom, log).identify(map);
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_EQ(matches[0].name, "osContInit");
    EXPECT_EQ(matches[1].name, "osViGetCurrentLine");
    EXPECT_EQ(matches[2].name, "__osDispatchThread");
    EXPECT_EQ(map.functions.at(0x80001200).name, "__osDispatchThread_80001200");
}

}  // namespace
}  // namespace korvix
