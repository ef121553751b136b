// The RSP core's scalar unit and its moves to and from the vector unit: arithmetic as the 32-bit
// MIPS subset without traps, branches and their delay slots, the 12-bit PC and the link values,
// DMEM addressing that wraps at 4 KiB, COP0 through the device's port, BREAK, undefined encodings,
// and the decode cache keyed by IMEM's contents.
#include <gtest/gtest.h>

#include <string>

#include "rsp_harness.hpp"

using korvix::testing::BareRsp;
using n64_rt::rsp::VectorBackend;

namespace {

BareRsp& run(BareRsp& rsp, const std::string& source) {
    rsp.load(source);
    rsp.run();
    EXPECT_TRUE(rsp.broke) << source;
    return rsp;
}

}  // namespace

TEST(RspScalar, ArithmeticWithoutTraps) {
    struct Case {
        const char* code;  // leaves its result in $v0 (r2)
        uint32_t result;
    };
    const Case kCases[] = {
        {"li $t0, 0x7FFFFFFF\n addi $v0, $t0, 1", 0x80000000u},  // no overflow trap on the RSP
        {"li $t0, 0x80000000\n li $t1, 1\n sub $v0, $t0, $t1", 0x7FFFFFFFu},
        {"li $t0, 0x80000000\n li $t1, 1\n add $v0, $t0, $t0", 0},
        {"li $t0, -8\n sra $v0, $t0, 1", 0xFFFFFFFCu},
        {"li $t0, -8\n srl $v0, $t0, 28", 0xF},
        {"li $t0, 1\n li $t1, 35\n sllv $v0, $t0, $t1", 8},  // the shift amount is 5 bits
        {"li $t0, -1\n li $t1, 4\n srav $v0, $t0, $t1", 0xFFFFFFFFu},
        {"li $t0, -1\n li $t1, 0\n slt $v0, $t0, $t1", 1},
        {"li $t0, -1\n li $t1, 0\n sltu $v0, $t0, $t1", 0},
        {"li $t0, 5\n sltiu $v0, $t0, -1", 1},  // the immediate is sign-extended, compared unsigned
        {"li $t0, -2\n slti $v0, $t0, -1", 1},
        {"li $t0, 0xF0F0F0F0\n andi $v0, $t0, 0xFFFF", 0xF0F0},
        {"li $t0, 0xF0F0F0F0\n xori $v0, $t0, 0x8000", 0xF0F070F0u},
        {"li $t0, 0x0F0F0000\n li $t1, 0x00FF\n nor $v0, $t0, $t1", 0xF0F0FF00u},
        {"lui $v0, 0x8000\n ori $v0, $v0, 1", 0x80000001u},
        {"li $v0, 7\n addu $zero, $v0, $v0\n addu $v0, $v0, $zero", 7},  // $zero stays 0
    };
    for (VectorBackend backend : korvix::testing::rsp_backends()) {
        for (const Case& c : kCases) {
            BareRsp rsp(backend);
            run(rsp, std::string(c.code) + "\nbreak\n");
            EXPECT_EQ(rsp.core.s.r[2], c.result) << c.code;
            EXPECT_EQ(rsp.core.s.r[0], 0u) << c.code;
        }
    }
}

// A branch's delay slot runs whether it is taken or not; the link registers hold the address
// after the delay slot; JR ignores the low two bits; BREAK leaves the PC after itself.
TEST(RspScalar, BranchesDelaySlotsAndLinks) {
    BareRsp rsp(n64_rt::rsp::kDefaultBackend);
    run(rsp, R"(
        li $s0, 0                 # 0x00
        beq $zero, $zero, taken   # 0x04
        addiu $s0, $s0, 1         # 0x08, the delay slot: runs
        addiu $s0, $s0, 100       # 0x0C, skipped
taken:  bne $zero, $zero, taken   # 0x10, not taken
        addiu $s0, $s0, 2         # 0x14, runs
        jal sub                   # 0x18: $ra = 0x20
        addiu $s0, $s0, 4         # 0x1C, runs before the call
        bltzal $zero, sub         # 0x20: not taken, links all the same: $ra = 0x28
        nop
        move $s2, $ra             # 0x28
        li $t0, sub2 + 3          # 0x2C, 0x30
        jalr $s3, $t0             # 0x34: $s3 = 0x3C, target 0x4C (the low bits ignored)
        nop
        break                     # 0x3C
sub:    move $s1, $ra             # 0x40
        jr $ra
        addiu $s0, $s0, 8
sub2:   jr $s3                    # 0x4C
        addiu $s0, $s0, 16
    )");
    EXPECT_EQ(rsp.core.s.r[16], 1u + 2 + 4 + 8 + 16);
    EXPECT_EQ(rsp.core.s.r[17], 0x20u);
    EXPECT_EQ(rsp.core.s.r[18], 0x28u);
    EXPECT_EQ(rsp.core.s.r[19], 0x3Cu);
    EXPECT_EQ(rsp.core.pc(), 0x40u);
}

// The PC is 12 bits: a JAL in IMEM's last word has its delay slot at 0 and links to 4.
TEST(RspScalar, ProgramCounterWrapsInImem) {
    BareRsp rsp(n64_rt::rsp::kDefaultBackend);
    rsp.load(R"(
        addiu $s0, $s0, 1     # 0x000: the delay slot of the JAL at 0xFFC
        break                 # 0x004: where the subroutine returns
sub:    move $s1, $ra         # 0x008
        jr $ra
        addiu $s0, $s0, 2
        .org 0xFFC
        jal sub
    )");
    rsp.core.set_pc(0xFFC);
    rsp.run();
    EXPECT_TRUE(rsp.broke);
    EXPECT_EQ(rsp.core.s.r[16], 3u);
    EXPECT_EQ(rsp.core.s.r[17], 4u);
}

TEST(RspScalar, LoadsAndStoresWrapInDmem) {
    BareRsp rsp(n64_rt::rsp::kDefaultBackend);
    rsp.put32(0xFFC, 0x11223344);
    rsp.put32(0x000, 0x55667788);
    run(rsp, R"(
        li $t0, 0xFFE
        lw $s0, 0($t0)        # bytes 0xFFE 0xFFF 0x000 0x001
        lh $s1, 1($t0)        # 0xFFF, 0x000: 0x4455
        lb $s2, -1($t0)       # 0xFFD: 0x22
        lbu $s3, 0x1002($zero) # the address wraps: byte 2
        li $t1, 0xA1B2C3D4
        sw $t1, 0x1FFF($zero)  # 0xFFF 0x000 0x001 0x002
        lhu $s4, 0($zero)
        li $t2, -1
        lb $s5, 0x1000($zero)  # 0xB2, sign-extended
        sh $t2, 0x7FE($zero)
        break
    )");
    EXPECT_EQ(rsp.core.s.r[16], 0x33445566u);
    EXPECT_EQ(rsp.core.s.r[17], 0x00004455u);
    EXPECT_EQ(rsp.core.s.r[18], 0x22u);
    EXPECT_EQ(rsp.core.s.r[19], 0x77u);
    EXPECT_EQ(rsp.core.s.r[20], 0xB2C3u);
    EXPECT_EQ(rsp.core.s.r[21], 0xFFFFFFB2u);
    EXPECT_EQ(rsp.mem[0xFFF], 0xA1);
    EXPECT_EQ(rsp.get16(0x7FE), 0xFFFF);
    EXPECT_EQ(rsp.get32(0x1000), 0x34080FFEu) << "stores never reach IMEM (its first word: li $t0, 0xFFE)";
}

TEST(RspScalar, Cop0GoesThroughThePort) {
    BareRsp rsp(n64_rt::rsp::kDefaultBackend);
    rsp.cop0[4] = 0x1234;
    rsp.cop0[11] = 0x80;
    run(rsp, R"(
        mfc0 $s0, $c4
        mfc0 $s1, $c11
        li $t0, 0x55
        mtc0 $t0, $c0
        mtc0 $t0, $c9
        mfc0 $zero, $c7      # a read with its side effect, into nothing
        break
    )");
    EXPECT_EQ(rsp.core.s.r[16], 0x1234u);
    EXPECT_EQ(rsp.core.s.r[17], 0x80u);
    ASSERT_EQ(rsp.writes.size(), 2u);
    EXPECT_EQ(rsp.writes[0], (std::pair<unsigned, uint32_t>{0, 0x55}));
    EXPECT_EQ(rsp.writes[1], (std::pair<unsigned, uint32_t>{9, 0x55}));
}

// MFC2 reads two bytes from the element on (wrapping past byte 15), sign-extended; MTC2 writes
// them; CFC2 reads VCO and VCC sign-extended and VCE's eight bits; CTC2 writes them.
TEST(RspScalar, MovesToAndFromTheVectorUnit) {
    for (VectorBackend backend : korvix::testing::rsp_backends()) {
        BareRsp rsp(backend);
        for (unsigned i = 0; i < 8; ++i) rsp.core.v.v[1].e[i] = static_cast<uint16_t>(0x8001 + 0x0202 * i);
        run(rsp, R"(
            mfc2 $s0, $v1[0]
            mfc2 $s1, $v1[3]
            mfc2 $s2, $v1[15]
            li $t0, 0xABCD
            mtc2 $t0, $v2[5]
            mtc2 $t0, $v3[15]
            li $t1, 0x8182
            ctc2 $t1, $vco
            ctc2 $t1, $vcc
            ctc2 $t1, $vce
            cfc2 $s3, $vco
            cfc2 $s4, $vcc
            cfc2 $s5, $vce
            break
        )");
        const auto& u = rsp.core.v;
        EXPECT_EQ(rsp.core.s.r[16], 0xFFFF8001u);
        EXPECT_EQ(rsp.core.s.r[17], 0x00000384u);  // byte 3 (lane 1's low), byte 4 (lane 2's high)
        EXPECT_EQ(rsp.core.s.r[18], 0x00000F80u);  // byte 15, then byte 0
        EXPECT_EQ(u.v[2].e[2], 0x00AB);
        EXPECT_EQ(u.v[2].e[3], 0xCD00);
        EXPECT_EQ(u.v[3].e[7], 0x00AB);
        EXPECT_EQ(u.v[3].e[0], 0x0000) << "MTC2 does not wrap";
        EXPECT_EQ(rsp.core.s.r[19], 0xFFFF8182u);
        EXPECT_EQ(rsp.core.s.r[20], 0xFFFF8182u);
        EXPECT_EQ(rsp.core.s.r[21], 0x82u);
        EXPECT_EQ(u.vco_carry.e[1], 0xFFFF);
        EXPECT_EQ(u.vco_ne.e[7], 0xFFFF);
        EXPECT_EQ(u.vco_ne.e[6], 0);
    }
}

TEST(RspScalar, UndefinedEncodingsAreCountedAndDoNothing) {
    BareRsp rsp(n64_rt::rsp::kDefaultBackend);
    run(rsp, R"(
        li $s0, 5
        .word 0x0211001A      # DIV: not on the RSP
        .word 0x9E300000      # LWU (primary 0x27): not on the RSP
        .word 0xCA006000      # LWC2 operation 12: undefined
        addiu $s0, $s0, 1
        break
    )");
    EXPECT_EQ(rsp.core.s.r[16], 6u);
    EXPECT_EQ(rsp.core.undefined(), 3u);
    EXPECT_EQ(rsp.core.last_undefined_word(), 0xCA006000u);
    EXPECT_EQ(rsp.core.last_undefined_pc(), 0xCu);
}

// Each IMEM image is decoded once: the same contents run from the cache, a change is seen only
// after invalidate_imem (as the device calls it for every DMA or CPU store into IMEM), and going
// back to earlier contents finds their decoded image again.
TEST(RspScalar, DecodeCacheKeyedByImemContents) {
    BareRsp rsp(n64_rt::rsp::kDefaultBackend);
    const auto a = korvix::tools::assemble_rsp("li $v0, 1\nbreak\n");
    const auto b = korvix::tools::assemble_rsp("li $v0, 2\nbreak\n");
    auto run_from_zero = [&] {
        rsp.core.set_pc(0);
        rsp.run();
        return rsp.core.s.r[2];
    };
    rsp.load(a);
    EXPECT_EQ(run_from_zero(), 1u);
    EXPECT_EQ(rsp.core.decoded_images(), 1u);
    rsp.put32(0x1000, b.imem[0]);  // a store the core is not told of
    EXPECT_EQ(run_from_zero(), 1u);
    rsp.core.invalidate_imem();
    EXPECT_EQ(run_from_zero(), 2u);
    EXPECT_EQ(rsp.core.decoded_images(), 2u);
    rsp.load(a);
    EXPECT_EQ(run_from_zero(), 1u);
    EXPECT_EQ(rsp.core.decoded_images(), 2u) << "the first image came from the cache";
}

TEST(RspScalar, RunStopsAtBreakOrBudget) {
    BareRsp rsp(n64_rt::rsp::kDefaultBackend);
    rsp.load("loop: j loop\nnop\n");
    EXPECT_EQ(rsp.run(1000), 1000u);
    EXPECT_FALSE(rsp.broke);
    EXPECT_EQ(rsp.core.cycles(), 1000u);
    rsp.load("nop\nnop\nbreak\nnop\n");
    rsp.core.set_pc(0);
    EXPECT_EQ(rsp.run(1000), 3u);
    EXPECT_EQ(rsp.core.pc(), 0xCu);
}
