// The vector loads and stores worked by hand from their documented behaviour: how far each moves,
// where it stops or wraps (in the register and in DMEM), the element's meaning for each form, and
// the transposed forms across a group of eight registers. The emulator comparison
// (tests/emulator/rsp_oracle_test.cpp) covers every form at every alignment; these are the cases
// that say what the forms are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rsp_harness.hpp"

using korvix::testing::BareRsp;

namespace {

// DMEM byte a holds a & 0xFF; registers start as 0xEE bytes, $v1 as bytes 01 02 ... 10 for the
// stores, $v8-$v15 as 0x8k00 + lane for the transposed forms.
void prepare(BareRsp& rsp) {
    for (uint32_t a = 0; a < 0x1000; ++a) rsp.mem[a] = static_cast<uint8_t>(a);
    for (uint32_t a = 0x100; a < 0x130; ++a) rsp.mem[a] = 0;
    for (auto& reg : rsp.core.v.v)
        for (auto& lane : reg.e) lane = 0xEEEE;
}

std::vector<uint8_t> reg_bytes(const n64_rt::rsp::Lanes& v) {
    std::vector<uint8_t> out;
    for (unsigned b = 0; b < 16; ++b) out.push_back(n64_rt::rsp::reg_byte(v, b));
    return out;
}

}  // namespace

TEST(RspVectorMemory, Loads) {
    struct Case {
        const char* code;  // $t0 holds the address
        uint32_t address;
        std::vector<uint8_t> v1;
    };
    const uint8_t E = 0xEE;
    const Case kCases[] = {
        {"lqv $v1[0], 0($t0)", 0x20, {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F}},
        // To the end of the 16-byte block only.
        {"lqv $v1[0], 0($t0)", 0x23, {0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, E, E, E}},
        // The block's bytes before the address, at the register's end.
        {"lrv $v1[0], 0($t0)", 0x23, {E, E, E, E, E, E, E, E, E, E, E, E, E, 0x20, 0x21, 0x22}},
        // Loads stop at the register's last byte.
        {"lqv $v1[8], 0($t0)", 0x20, {E, E, E, E, E, E, E, E, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27}},
        {"ldv $v1[12], 8($t0)", 0x20, {E, E, E, E, E, E, E, E, E, E, E, E, 0x28, 0x29, 0x2A, 0x2B}},
        {"lsv $v1[15], 0($t0)", 0x26, {E, E, E, E, E, E, E, E, E, E, E, E, E, E, E, 0x26}},
        {"lbv $v1[5], 0($t0)", 0x7FF, {E, E, E, E, E, 0xFF, E, E, E, E, E, E, E, E, E, E}},
        // Any alignment, wrapping at the end of DMEM.
        {"llv $v1[0], 0($t0)", 0xFFE, {0xFE, 0xFF, 0x00, 0x01, E, E, E, E, E, E, E, E, E, E, E, E}},
        // Packed (<< 8), unpacked (<< 7), half (every second byte), fourth (every fourth byte).
        {"lpv $v1[0], 0($t0)", 0x20, {0x20, 0, 0x21, 0, 0x22, 0, 0x23, 0, 0x24, 0, 0x25, 0, 0x26, 0, 0x27, 0}},
        {"luv $v1[0], 0($t0)", 0x21, {0x10, 0x80, 0x11, 0x00, 0x11, 0x80, 0x12, 0x00, 0x12, 0x80, 0x13, 0x00, 0x13, 0x80, 0x14, 0x00}},
        // The element moves the start back through the 16-byte window from the 8-byte aligned address.
        {"lpv $v1[2], 0($t0)", 0x20, {0x2E, 0, 0x2F, 0, 0x20, 0, 0x21, 0, 0x22, 0, 0x23, 0, 0x24, 0, 0x25, 0}},
        {"lhv $v1[0], 0($t0)", 0x20, {0x10, 0x00, 0x11, 0x00, 0x12, 0x00, 0x13, 0x00, 0x14, 0x00, 0x15, 0x00, 0x16, 0x00, 0x17, 0x00}},
        {"lfv $v1[0], 0($t0)", 0x20, {0x10, 0x00, 0x12, 0x00, 0x14, 0x00, 0x16, 0x00, E, E, E, E, E, E, E, E}},
        {"lfv $v1[8], 0($t0)", 0x20, {E, E, E, E, E, E, E, E, 0x10, 0x00, 0x12, 0x00, 0x14, 0x00, 0x16, 0x00}},
        // LWV is no load: nothing changes.
        {".word 0xC9015000", 0x20, {E, E, E, E, E, E, E, E, E, E, E, E, E, E, E, E}},
    };
    for (const auto backend : korvix::testing::rsp_backends()) {
        for (const Case& c : kCases) {
            BareRsp rsp(backend);
            prepare(rsp);
            rsp.load("li $t0, " + std::to_string(c.address) + "\n" + c.code + "\nbreak\n");
            prepare(rsp);  // the program's own bytes stay in IMEM; DMEM and registers start afresh
            rsp.run();
            EXPECT_EQ(reg_bytes(rsp.core.v.v[1]), c.v1) << c.code << " at " << c.address;
        }
    }
}

TEST(RspVectorMemory, Stores) {
    struct Case {
        const char* code;  // $t0 holds the address
        uint32_t address;
        uint32_t from;  // the DMEM bytes checked: from .. from + size
        std::vector<uint8_t> bytes;
    };
    const Case kCases[] = {
        {"sqv $v1[0], 0($t0)", 0x100, 0x100, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0}},
        // To the end of the block; SRV the bytes before the address, from the register's end.
        {"sqv $v1[0], 0($t0)", 0x105, 0x100, {0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0}},
        {"srv $v1[0], 0($t0)", 0x105, 0x100, {12, 13, 14, 15, 16, 0, 0, 0}},
        // Stores wrap around the register.
        {"sdv $v1[12], 0($t0)", 0x108, 0x108, {13, 14, 15, 16, 1, 2, 3, 4, 0}},
        {"ssv $v1[15], 0($t0)", 0x101, 0x100, {0, 16, 1, 0}},
        // Packed: the lanes' high bytes; unpacked: lanes >> 7; half: lanes >> 7 every second byte;
        // fourth: lanes 0-3 >> 7 every fourth byte.
        {"spv $v1[0], 0($t0)", 0x100, 0x100, {1, 3, 5, 7, 9, 11, 13, 15, 0}},
        {"suv $v1[0], 0($t0)", 0x100, 0x100, {2, 6, 10, 14, 18, 22, 26, 30, 0}},
        {"shv $v1[0], 0($t0)", 0x100, 0x100, {2, 0, 6, 0, 10, 0, 14, 0, 18, 0, 22, 0, 26, 0, 30, 0}},
        {"sfv $v1[0], 0($t0)", 0x100, 0x100, {2, 0, 0, 0, 6, 0, 0, 0, 10, 0, 0, 0, 14, 0, 0, 0}},
        // Packed past lane 7: the other form's shift on lanes 0-7 again.
        {"spv $v1[6], 0($t0)", 0x100, 0x100, {13, 15, 2, 6, 10, 14, 18, 22}},
        // The whole register, rotated by the element, through the 16-byte window.
        {"swv $v1[4], 0($t0)", 0x100, 0x100, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 0}},
        {"swv $v1[0], 0($t0)", 0x104, 0x100, {13, 14, 15, 16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0}},
    };
    for (const auto backend : korvix::testing::rsp_backends()) {
        for (const Case& c : kCases) {
            BareRsp rsp(backend);
            rsp.load("li $t0, " + std::to_string(c.address) + "\n" + c.code + "\nbreak\n");
            prepare(rsp);
            for (unsigned i = 0; i < 8; ++i) rsp.core.v.v[1].e[i] = static_cast<uint16_t>(((2 * i + 1) << 8) | (2 * i + 2));
            rsp.run();
            const std::vector<uint8_t> got(rsp.mem.begin() + c.from, rsp.mem.begin() + c.from + c.bytes.size());
            EXPECT_EQ(got, c.bytes) << c.code << " at " << c.address;
        }
    }
}

// LTV: lane i of register (vt & ~7) + (e/2 + i) & 7 from the bytes at 2i; STV the reverse: the
// diagonal of the group of eight into a row.
TEST(RspVectorMemory, TransposedForms) {
    BareRsp rsp(n64_rt::rsp::kDefaultBackend);
    rsp.load("li $t0, 0x20\nltv $v8[0], 0($t0)\nltv $v16[2], 16($t0)\nli $t1, 0x100\nstv $v8[0], 0($t1)\nbreak\n");
    prepare(rsp);
    rsp.run();
    const auto& v = rsp.core.v.v;
    for (unsigned i = 0; i < 8; ++i) {
        EXPECT_EQ(v[8 + i].e[i], static_cast<uint16_t>(((0x20 + 2 * i) << 8) | (0x21 + 2 * i))) << "ltv lane " << i;
        EXPECT_EQ(v[8 + i].e[(i + 1) & 7], 0xEEEE) << "ltv leaves the other lanes";
        // e = 2 starts one register further on: lane i in register 16 + (1 + i) & 7, from the
        // window wrapped by the element: bytes 0x32 + 2i, wrapping inside 0x30-0x3F.
        const unsigned b = 0x30 + ((2 + 2 * i) & 15);
        EXPECT_EQ(v[16 + ((1 + i) & 7)].e[i], static_cast<uint16_t>((b << 8) | (b + 1))) << "ltv e2 lane " << i;
    }
    // STV of the group LTV filled gives the row back.
    for (unsigned a = 0; a < 16; ++a) EXPECT_EQ(rsp.mem[0x100 + a], 0x20 + a) << "stv byte " << a;
}
