// The RSP assembler: its scalar encodings against GNU as on a source both read, its vector
// encodings field by field, its table against the core's decoding tables, and its errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "n64_runtime/rsp/rsp_decoder.hpp"
#include "n64_runtime/rsp/rsp_vector_memory.hpp"
#include "n64_runtime/rsp/rsp_vector_ops.hpp"
#include "rsp_assembler.hpp"

using korvix::tools::assemble_rsp;

namespace {

// The stream-buffer iterators copy every character, newlines included, which the line-based
// assembler needs. A path that does not open gives an empty string, not an error.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// For sources that must assemble to exactly one instruction. The size check is non-fatal, so an
// empty result has to return 0 here instead of indexing imem.
uint32_t one_word(const std::string& line) {
    const auto p = assemble_rsp(line);
    EXPECT_EQ(p.imem.size(), 1u) << line;
    return p.imem.empty() ? 0 : p.imem[0];
}

}  // namespace

TEST(RspAssembler, ScalarEncodingsMatchGnuAs) {
    const std::string reference = std::string(KORVIX_FIXTURE_DIR) + "/rsp_scalar_subset.bin";
    std::ifstream in(reference, std::ios::binary);
    if (!in) GTEST_SKIP() << "no " << reference << " (the MIPS cross toolchain builds it)";
    // The extra parentheses around the first iterator keep this from parsing as a function
    // declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto ours = assemble_rsp(read_text(std::string(KORVIX_SOURCE_DIR) + "/tests/tools/rsp_scalar_subset.s"));
    // GNU as pads the section to 16 bytes.
    ASSERT_EQ((ours.imem.size() * 4 + 15) & ~size_t{15}, bytes.size());
    // The fatal size check above keeps these indexes inside bytes. Only our own words are
    // compared, so the padding is left out: 5 words are 20 bytes against a 32-byte section.
    for (size_t i = 0; i < ours.imem.size(); ++i) {
        // The reference is big-endian. Each byte is widened to uint32_t before its shift, since a
        // byte of 0x80 or more moved up 24 bits would overflow a signed int.
        const uint32_t gnu = (uint32_t{bytes[4 * i]} << 24) | (uint32_t{bytes[4 * i + 1]} << 16) |
                             (uint32_t{bytes[4 * i + 2]} << 8) | bytes[4 * i + 3];
        EXPECT_EQ(ours.imem[i], gnu) << "word " << i << " at " << 4 * i;
    }
}

// Vector encodings: COP2 | 1 << 25 | e << 21 | vt << 16 | vs << 11 | vd << 6 | function, and the
// loads and stores as LWC2/SWC2 | base << 21 | vt << 16 | op << 11 | element << 7 | offset / size.
TEST(RspAssembler, VectorEncodings) {
    struct Case {
        const char* line;
        uint32_t word;
    };
    // Element suffixes map to e: [0q] and [1q] to 2 and 3, [0h] to [3h] to 4 to 7, a lane [n] to 8
    // + n, and [eN] is N as written. In vrcp $v1[3], $v2[5] the source lane gives e = 13, while
    // the destination lane 3 takes the vs field. Load and store offsets are stored divided by the
    // access size: -16 for sqv is -1, or 0x7F in seven bits.
    const Case kCases[] = {
        {"vmulf $v1, $v2, $v3", 0x4A031040},
        {"vmadh $v31, $v30, $v29[7]", 0x4BFDF7CF},
        {"vadd $v0, $v0, $v0[0q]", 0x4A400010},
        {"vsub $v4, $v5, $v6[1q]", 0x4A662911},
        {"vand $v4, $v5, $v6[3h]", 0x4AE62928},
        {"vor $v4, $v5, $v6[e1]", 0x4A26292A},
        {"vrcp $v1[3], $v2[5]", 0x4BA21870},
        {"vmov $v7[0], $v8[2h]", 0x4AC801F3},
        {"vsar $v1, $v0, $v0[e9]", 0x4B20005D},
        {"vnop", 0x4A000037},
        {"lqv $v1[0], 16($t0)", 0xC9012001},
        {"sqv $v31[0], -16($sp)", 0xEBBF207F},
        {"lsv $v2[14], 6($a0)", 0xC8820F03},
        {"sdv $v3[8], 8($zero)", 0xE8031C01},
        {"ltv $v8[2], 0($s0)", 0xCA085900},
        {"stv $v16[14], 32($t1)", 0xE9305F02},
        {"lpv $v5[0], -8($t2)", 0xC945307F},
        {"mfc2 $t0, $v3[6]", 0x48081B00},
        {"mtc2 $zero, $v31[15]", 0x4880FF80},
        {"cfc2 $t1, $vcc", 0x48490800},
        {"ctc2 $t1, $vce", 0x48C91000},
        {"mtc0 $t0, $c4", 0x40882000},
    };
    for (const Case& c : kCases) EXPECT_EQ(one_word(c.line), c.word) << c.line;
}

// The assembler's table and the core's decoder name every encoding alike.
TEST(RspAssembler, TableAgreesWithTheCoreDecoder) {
    using namespace n64_rt::rsp;
    // Walking the assembler's own table means a row added there is checked without a change here.
    for (const auto& row : korvix::tools::kRspEncodings) {
        const uint32_t w = row.bits;
        const uint32_t primary = w >> 26;
        const std::string name = row.name;
        // Bit 25 separates vector arithmetic from the COP2 moves such as mfc2, which share primary
        // opcode 0x12 and go to the scalar decoder below.
        if (primary == 0x12 && (w & (1u << 25))) {
            EXPECT_EQ(name, kVectorOps[w & 63].name) << name;
        } else if (primary == 0x32 || primary == 0x3A) {
            // A load and its store share one entry, picked by bits 11 to 15; the primary opcode
            // chooses which name applies.
            const VecMemOp& op = kVecMemOps[(w >> 11) & 31];
            EXPECT_EQ(name, primary == 0x32 ? op.load : op.store) << name;
            EXPECT_EQ(row.scale, op.shift) << name;
        } else {
            EXPECT_EQ(name, kOpNames[static_cast<size_t>(decode_op(w))]) << name;
        }
    }
}

TEST(RspAssembler, SectionsLabelsAndDirectives) {
    // The .word list refers to end before it is defined, and in the other section. Labels count
    // bytes from the start of their own section, and .align takes a byte count, not a power of
    // two.
    const auto p = assemble_rsp(R"(
        .equ FOUR, 4
        .data
        .half 0x1234, -1
table:  .word table, end + FOUR
        .align 16
buf:    .space 3
        .byte 7
        .text
        li $t0, 0x20        # a literal that fits: one instruction
        li $t1, 0x12345678  # two
        li $t2, buf         # a symbol: always two
loop:   bnez $t0, loop
        addiu $t0, $t0, %lo(-1)
end:    j end
        nop
    )");
    // The .half pair fills bytes 0 to 3, so table is at 4 and ends at 12; alignment moves buf to
    // 16. In .text the three li take 1, 2 and 2 words, putting loop at 20.
    EXPECT_EQ(p.symbol("table"), 4u);
    EXPECT_EQ(p.symbol("buf"), 16u);
    EXPECT_EQ(p.symbol("loop"), 20u);
    EXPECT_EQ(p.symbol("end"), 28u);
    // The last word is end + FOUR = 28 + 4 = 32.
    const std::vector<uint8_t> dmem_start = {0x12, 0x34, 0xFF, 0xFF, 0, 0, 0, 4, 0, 0, 0, 32};
    EXPECT_TRUE(std::equal(dmem_start.begin(), dmem_start.end(), p.dmem.begin()));
    ASSERT_EQ(p.dmem.size(), 20u);
    EXPECT_EQ(p.dmem[19], 7);
    // The li of buf stays a lui/ori pair although 16 would fit one instruction. The branch counts
    // words from its delay slot, (20 - 24) / 4 = -1, or 0xFFFF; the jump holds 28 / 4 = 7.
    const std::vector<uint32_t> words = {0x34080020, 0x3C091234, 0x35295678, 0x3C0A0000, 0x354A0010,
                                         0x1500FFFF, 0x2508FFFF, 0x08000007, 0x00000000};
    EXPECT_EQ(p.imem, words);
}

TEST(RspAssembler, ErrorsNameTheLine) {
    // The fault sits on the last line of each entry, which the expected line number below relies
    // on. For ldv, 512 / 8 = 64 is one past the signed 7-bit maximum of 63.
    const char* kBad[] = {
        "frob $t0",                  // unknown instruction
        "addiu $t0, $t0, 40000",     // immediate out of range
        "lqv $v1[0], 8($t0)",        // not a multiple of 16
        "ldv $v1[0], 512($t0)",      // beyond the 7-bit field
        "vadd $v1[2], $v2, $v3",     // element on the wrong operand
        "vrcp $v1[8], $v2[0]",       // destination lane beyond 7
        "addu $t0, $t1",             // operand count
        "b nowhere",                 // unknown symbol
        "x: nop\nx: nop",            // defined twice
        ".data\nnop",                // instruction outside .text
        "mfc0 $t0, $c16",            // no such COP0 register
    };
    for (const char* source : kBad) {
        try {
            assemble_rsp(std::string("nop\n") + source);
            ADD_FAILURE() << "accepted: " << source;
        } catch (const std::runtime_error& e) {
            // One newline in the entry moves the expected number from 2 to 3, so a duplicate label
            // must be reported at its second definition.
            const std::string last = "line " + std::to_string(2 + std::count(source, source + std::strlen(source), '\n'));
            EXPECT_NE(std::string(e.what()).find(last), std::string::npos) << e.what();
        }
    }
}
