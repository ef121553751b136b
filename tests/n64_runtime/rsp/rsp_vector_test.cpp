// The vector unit's computations, case by case as the hardware documentation describes them:
// products, rounding and accumulator clamping, carries and flags, compares, clips, merges,
// element selection, the reciprocal ROMs and the single-lane operations. Every case runs on the
// portable vector unit and on the SIMD one, and a random differential run checks the two against
// each other on every function and element form.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "rsp_harness.hpp"

using n64_rt::rsp::Lanes;
using n64_rt::rsp::VectorBackend;

namespace {

// Flags of one lane, in and out.
enum : uint8_t { C = 1, N = 2, L = 4, K = 8, E = 16 };  // VCO carry, VCO not-equal, VCC compare, VCC clip, VCE
constexpr uint64_t kAcc = 0x111122223333ull;             // an accumulator the case leaves alone above its low lane

struct LaneCase {
    const char* op;  // one instruction: $v2 = op($v0, $v1) unless written otherwise
    uint16_t s, t;
    uint64_t acc_in;
    uint8_t flags_in;
    uint16_t vd;
    uint64_t acc_out;
    uint8_t flags_out;
};

// Expected values worked out by hand from the documented semantics.
const LaneCase kLaneCases[] = {
    // VMULF: s*t*2 + 0x8000, bits 47-16 clamped signed.
    {"vmulf", 0x8000, 0x8000, kAcc, 0, 0x7FFF, 0x000080008000, 0},
    {"vmulf", 0x4000, 0x4000, kAcc, 0, 0x2000, 0x000020008000, 0},
    {"vmulf", 0xFFFF, 0x0001, kAcc, 0, 0x0000, 0x000000007FFE, 0},
    {"vmulf", 0xFFFF, 0xFFFF, kAcc, 0, 0x0000, 0x000000008002, 0},
    {"vmulf", 0x8000, 0x7FFF, kAcc, 0, 0x8001, 0xFFFF80018000, 0},
    {"vmulf", 0xC000, 0x4000, kAcc, 0, 0xE000, 0xFFFFE0008000, 0},
    {"vmulf", 0x7FFF, 0x7FFF, kAcc, 0, 0x7FFE, 0x00007FFE8002, 0},
    // VMULU: the same product, read out unsigned.
    {"vmulu", 0x8000, 0x8000, kAcc, 0, 0xFFFF, 0x000080008000, 0},
    {"vmulu", 0xFFFF, 0x0001, kAcc, 0, 0x0000, 0x000000007FFE, 0},
    {"vmulu", 0x8000, 0x7FFF, kAcc, 0, 0x0000, 0xFFFF80018000, 0},
    {"vmulu", 0x4000, 0x4000, kAcc, 0, 0x2000, 0x000020008000, 0},
    {"vmulu", 0x7FFF, 0x7FFF, kAcc, 0, 0x7FFE, 0x00007FFE8002, 0},
    // VMUDL: unsigned product's high half into the low word.
    {"vmudl", 0xFFFF, 0xFFFF, kAcc, 0, 0xFFFE, 0x00000000FFFE, 0},
    {"vmudl", 0x8000, 0x8000, kAcc, 0, 0x4000, 0x000000004000, 0},
    {"vmudl", 0x1234, 0x0010, kAcc, 0, 0x0001, 0x000000000001, 0},
    {"vmudl", 0x0001, 0xFFFF, kAcc, 0, 0x0000, 0x000000000000, 0},
    // VMUDM: signed s by unsigned t.
    {"vmudm", 0xFFFF, 0xFFFF, kAcc, 0, 0xFFFF, 0xFFFFFFFF0001, 0},
    {"vmudm", 0x7FFF, 0xFFFF, kAcc, 0, 0x7FFE, 0x00007FFE8001, 0},
    {"vmudm", 0x8000, 0xFFFF, kAcc, 0, 0x8000, 0xFFFF80008000, 0},
    {"vmudm", 0x0002, 0x8000, kAcc, 0, 0x0001, 0x000000010000, 0},
    // VMUDN: unsigned s by signed t, the low word read out.
    {"vmudn", 0xFFFF, 0xFFFF, kAcc, 0, 0x0001, 0xFFFFFFFF0001, 0},
    {"vmudn", 0x8000, 0x7FFF, kAcc, 0, 0x8000, 0x00003FFF8000, 0},
    {"vmudn", 0x0003, 0x8000, kAcc, 0, 0x8000, 0xFFFFFFFE8000, 0},
    // VMUDH: the product in bits 47-16.
    {"vmudh", 0x7FFF, 0x7FFF, kAcc, 0, 0x7FFF, 0x3FFF00010000, 0},
    {"vmudh", 0x0100, 0x0010, kAcc, 0, 0x1000, 0x000010000000, 0},
    {"vmudh", 0x8000, 0x0001, kAcc, 0, 0x8000, 0xFFFF80000000, 0},
    {"vmudh", 0xFFFF, 0x8000, kAcc, 0, 0x7FFF, 0x000080000000, 0},
    {"vmudh", 0x8000, 0x8000, kAcc, 0, 0x7FFF, 0x400000000000, 0},
    {"vmudh", 0xFF00, 0x0100, kAcc, 0, 0x8000, 0xFFFF00000000, 0},
    // VMACF / VMACU: the doubled product added; the 48-bit accumulator wraps.
    {"vmacf", 0x4000, 0x4000, 0, 0, 0x2000, 0x000020000000, 0},
    {"vmacf", 0x7FFF, 0x7FFF, 0x7FFF00000000, 0, 0x7FFF, 0x7FFF7FFE0002, 0},
    {"vmacf", 0x0001, 0x0001, 0x7FFFFFFFFFFF, 0, 0x8000, 0x800000000001, 0},
    {"vmacf", 0x8000, 0x0001, 0xFFFFFFFF0000, 0, 0xFFFE, 0xFFFFFFFE0000, 0},
    {"vmacu", 0x8000, 0x8000, 0, 0, 0xFFFF, 0x000080000000, 0},
    {"vmacu", 0xFFFF, 0x0001, 0x000000010000, 0, 0x0000, 0x00000000FFFE, 0},
    {"vmacu", 0xFFFF, 0x0001, 0, 0, 0x0000, 0xFFFFFFFFFFFE, 0},
    {"vmacu", 0x0000, 0x0000, 0x000012340000, 0, 0x1234, 0x000012340000, 0},
    // VMADL / VMADM / VMADN / VMADH, with the low read-out's saturation both ways.
    {"vmadl", 0xFFFF, 0xFFFF, 0x00000000FFFF, 0, 0xFFFD, 0x00000001FFFD, 0},
    {"vmadl", 0x0000, 0x0000, 0x000100000000, 0, 0xFFFF, 0x000100000000, 0},
    {"vmadl", 0x0000, 0x0000, 0xFFFF7FFF0000, 0, 0x0000, 0xFFFF7FFF0000, 0},
    {"vmadl", 0x0000, 0x0000, 0xFFFF80001234, 0, 0x1234, 0xFFFF80001234, 0},
    {"vmadm", 0xFFFF, 0xFFFF, 0x000000010000, 0, 0x0000, 0x000000000001, 0},
    {"vmadm", 0x7FFF, 0xFFFF, 0x7FFFFFFF0000, 0, 0x8000, 0x80007FFD8001, 0},
    {"vmadn", 0xFFFF, 0x7FFF, 0, 0, 0x8001, 0x00007FFE8001, 0},
    {"vmadn", 0x8000, 0x0002, 0x00007FFF0000, 0, 0xFFFF, 0x000080000000, 0},
    {"vmadn", 0x0001, 0xFFFF, 0xFFFF80000000, 0, 0x0000, 0xFFFF7FFFFFFF, 0},
    {"vmadh", 0x0002, 0x0003, 0x000000001234, 0, 0x0006, 0x000000061234, 0},
    {"vmadh", 0x0001, 0x0001, 0x00007FFF0000, 0, 0x7FFF, 0x000080000000, 0},
    {"vmadh", 0xFFFF, 0x0001, 0xFFFF80000000, 0, 0x8000, 0xFFFF7FFF0000, 0},
    // VRNDP / VRNDN: t (shifted up by 16 with an odd vs field) added by the accumulator's sign.
    {"vrndp", 0, 0x8000, 0x000000018000, 0, 0x0001, 0x000000010000, 0},
    {"vrndp", 0, 0x0100, 0xFFFFFFFF8000, 0, 0xFFFF, 0xFFFFFFFF8000, 0},
    {"vrndp", 0, 0x0001, 0x00007FFFFFFF, 0, 0x7FFF, 0x000080000000, 0},
    {"vrndp $v2, $v1, $v1", 0, 0x0002, 0x000000010000, 0, 0x0003, 0x000000030000, 0},
    {"vrndn", 0, 0x7FFF, 0xFFFFFFFF0000, 0, 0xFFFF, 0xFFFFFFFF7FFF, 0},
    {"vrndn", 0, 0x7FFF, 0x000000010000, 0, 0x0001, 0x000000010000, 0},
    {"vrndn $v2, $v1, $v1", 0, 0x0001, 0xFFFFFFFF0000, 0, 0x0000, 0x000000000000, 0},
    // VMULQ / VMACQ: the MPEG forms.
    {"vmulq", 0x0100, 0x0100, kAcc, 0, 0x7FF0, 0x000100000000, 0},
    {"vmulq", 0xFFFF, 0x0001, kAcc, 0, 0x0000, 0x0000001E0000, 0},
    {"vmulq", 0xFF00, 0x0010, kAcc, 0, 0xF800, 0xFFFFF01F0000, 0},
    {"vmulq", 0x0030, 0x0010, kAcc, 0, 0x0180, 0x000003000000, 0},
    {"vmacq", 0, 0, 0x000001001234, 0, 0x0070, 0x000000E01234, 0},
    {"vmacq", 0, 0, 0x000001200000, 0, 0x0090, 0x000001200000, 0},
    {"vmacq", 0, 0, 0xFFFFFF000000, 0, 0xFF90, 0xFFFFFF200000, 0},
    {"vmacq", 0, 0, 0x000000100000, 0, 0x0000, 0x000000100000, 0},
    // VADD / VSUB: with VCO's carry, clamped; the low accumulator wraps; VCO cleared.
    {"vadd", 0x7FFF, 0x0001, kAcc, 0, 0x7FFF, 0x111122228000, 0},
    {"vadd", 0x8000, 0xFFFF, kAcc, 0, 0x8000, 0x111122227FFF, 0},
    {"vadd", 0x7FFF, 0x0000, kAcc, C, 0x7FFF, 0x111122228000, 0},
    {"vadd", 0x8000, 0x8000, kAcc, C, 0x8000, 0x111122220001, 0},
    {"vadd", 0x1234, 0x1111, kAcc, N, 0x2345, 0x111122222345, 0},
    {"vadd", 0x0001, 0xFFFF, kAcc, C | N, 0x0001, 0x111122220001, 0},
    {"vsub", 0x8000, 0x0001, kAcc, 0, 0x8000, 0x111122227FFF, 0},
    {"vsub", 0x7FFF, 0xFFFF, kAcc, 0, 0x7FFF, 0x111122228000, 0},
    {"vsub", 0x0000, 0x7FFF, kAcc, C, 0x8000, 0x111122228000, 0},
    {"vsub", 0x8000, 0x7FFF, kAcc, C | N, 0x8000, 0x111122220000, 0},
    // VABS: t by the sign of s; -(-32768) wraps in the accumulator and clamps in vd; VCO kept.
    {"vabs", 0xFFFF, 0x8000, kAcc, C | N, 0x7FFF, 0x111122228000, C | N},
    {"vabs", 0x0000, 0x1234, kAcc, 0, 0x0000, 0x111122220000, 0},
    {"vabs", 0x0005, 0xFFFE, kAcc, 0, 0xFFFE, 0x11112222FFFE, 0},
    {"vabs", 0x8000, 0x0003, kAcc, 0, 0xFFFD, 0x11112222FFFD, 0},
    {"vabs", 0xFFFF, 0xFFFE, kAcc, 0, 0x0002, 0x111122220002, 0},
    // VADDC / VSUBC: unsigned, the carry (borrow) and not-equal into VCO.
    {"vaddc", 0xFFFF, 0x0001, kAcc, N, 0x0000, 0x111122220000, C},
    {"vaddc", 0x7FFF, 0x0001, kAcc, C, 0x8000, 0x111122228000, 0},
    {"vaddc", 0x8000, 0x8000, kAcc, 0, 0x0000, 0x111122220000, C},
    {"vsubc", 0x0000, 0x0001, kAcc, 0, 0xFFFF, 0x11112222FFFF, C | N},
    {"vsubc", 0x1234, 0x1234, kAcc, C | N, 0x0000, 0x111122220000, 0},
    {"vsubc", 0x8000, 0x7FFF, kAcc, 0, 0x0001, 0x111122220001, N},
    {"vsubc", 0x7FFF, 0x8000, kAcc, 0, 0xFFFF, 0x11112222FFFF, C | N},
    // VLT / VEQ / VNE / VGE: VCC's compare bit, the chosen operand; clip bits and VCO cleared.
    {"vlt", 0xFFFF, 0x0001, kAcc, K, 0xFFFF, 0x11112222FFFF, L},
    {"vlt", 0x0001, 0xFFFF, kAcc, 0, 0xFFFF, 0x11112222FFFF, 0},
    {"vlt", 0x1234, 0x1234, kAcc, C | N, 0x1234, 0x111122221234, L},
    {"vlt", 0x1234, 0x1234, kAcc, C, 0x1234, 0x111122221234, 0},
    {"vlt", 0x8000, 0x7FFF, kAcc, 0, 0x8000, 0x111122228000, L},
    {"veq", 0x0005, 0x0005, kAcc, C, 0x0005, 0x111122220005, L},
    {"veq", 0x0005, 0x0005, kAcc, N, 0x0005, 0x111122220005, 0},
    {"veq", 0x0005, 0x0006, kAcc, 0, 0x0006, 0x111122220006, 0},
    {"vne", 0x0005, 0x0006, kAcc, 0, 0x0005, 0x111122220005, L},
    {"vne", 0x0005, 0x0005, kAcc, N, 0x0005, 0x111122220005, L},
    {"vne", 0x0005, 0x0005, kAcc, L | K, 0x0005, 0x111122220005, 0},
    {"vge", 0x0006, 0x0005, kAcc, 0, 0x0006, 0x111122220006, L},
    {"vge", 0x0005, 0x0005, kAcc, C, 0x0005, 0x111122220005, L},
    {"vge", 0x0005, 0x0005, kAcc, C | N, 0x0005, 0x111122220005, 0},
    {"vge", 0x8000, 0x7FFF, kAcc, 0, 0x7FFF, 0x111122227FFF, 0},
    // VMRG: by VCC's compare bit; VCO cleared.
    {"vmrg", 0x1111, 0x2222, kAcc, L | C | N, 0x1111, 0x111122221111, L},
    {"vmrg", 0x1111, 0x2222, kAcc, K, 0x2222, 0x111122222222, K},
    // VCH: the high half of a double-precision clip.
    {"vch", 0x0005, 0x0003, kAcc, 0, 0x0003, 0x111122220003, N | K},
    {"vch", 0x0002, 0x0003, kAcc, 0, 0x0002, 0x111122220002, N},
    {"vch", 0x0003, 0xFFFD, kAcc, 0, 0x0003, 0x111122220003, C | L | K},
    {"vch", 0x0003, 0xFFFC, kAcc, 0, 0x0004, 0x111122220004, C | L | K | E},
    {"vch", 0x0005, 0xFFFC, kAcc, 0, 0x0005, 0x111122220005, C | N | K},
    {"vch", 0xFFFB, 0x0003, kAcc, 0, 0xFFFD, 0x11112222FFFD, C | N | L},
    {"vch", 0xFFFB, 0xFFFB, kAcc, 0, 0xFFFB, 0x11112222FFFB, L | K},
    {"vch", 0x8000, 0x8000, kAcc, 0, 0x8000, 0x111122228000, L | K},
    // VCL: the low half, from the flags VCH left; VCO and VCE cleared.
    // Signs differed and the high halves summed to 0 (or -1 with VCE): the low halves' sum decides
    // whether S + T <= 0.
    {"vcl", 0x0000, 0x0000, kAcc, C, 0x0000, 0x111122220000, L},
    {"vcl", 0x0001, 0xFFFF, kAcc, C, 0x0001, 0x111122220001, 0},
    {"vcl", 0x0001, 0x0001, kAcc, C, 0x0001, 0x111122220001, 0},
    {"vcl", 0xFFFF, 0x0002, kAcc, C | E, 0xFFFF, 0x11112222FFFF, 0},
    {"vcl", 0x4000, 0x4000, kAcc, C | E, 0xC000, 0x11112222C000, L},
    {"vcl", 0x8000, 0x8000, kAcc, C | E, 0x8000, 0x111122228000, L},
    {"vcl", 0x1234, 0x0010, kAcc, C | N | L, 0xFFF0, 0x11112222FFF0, L},
    {"vcl", 0x8000, 0x7FFF, kAcc, 0, 0x7FFF, 0x111122227FFF, K},
    {"vcl", 0x0001, 0xFFFF, kAcc, K, 0x0001, 0x111122220001, 0},
    {"vcl", 0x0001, 0x0002, kAcc, N | K | L, 0x0002, 0x111122220002, K | L},
    // VCR: single precision, one's complement.
    {"vcr", 0x0005, 0x0003, kAcc, C | N | E, 0x0003, 0x111122220003, K},
    {"vcr", 0x0003, 0xFFFC, kAcc, 0, 0x0003, 0x111122220003, L | K},
    {"vcr", 0x0004, 0xFFFC, kAcc, 0, 0x0004, 0x111122220004, K},
    {"vcr", 0xFFF0, 0x0005, kAcc, 0, 0xFFFA, 0x11112222FFFA, L},
    // The logical operations.
    {"vand", 0xF0F0, 0xFF00, kAcc, C, 0xF000, 0x11112222F000, C},
    {"vnand", 0xF0F0, 0xFF00, kAcc, 0, 0x0FFF, 0x111122220FFF, 0},
    {"vor", 0xF0F0, 0xFF00, kAcc, 0, 0xFFF0, 0x11112222FFF0, 0},
    {"vnor", 0xF0F0, 0xFF00, kAcc, 0, 0x000F, 0x11112222000F, 0},
    {"vxor", 0xF0F0, 0xFF00, kAcc, 0, 0x0FF0, 0x111122220FF0, 0},
    {"vnxor", 0xF0F0, 0xFF00, kAcc, 0, 0xF00F, 0x11112222F00F, 0},
    // An unassigned function code (0x16): the sum to the low accumulator, vd cleared.
    {".word 0x4A010096", 0x7FFF, 0x0001, kAcc, 0, 0x0000, 0x111122228000, 0},
    {"vnop", 0x1234, 0x5678, kAcc, C, 0xAAAA, kAcc, C},
};

void set_lane(Lanes& v, unsigned lane, uint16_t value) { v.e[lane] = value; }
void set_flag(Lanes& m, unsigned lane, bool on) { m.e[lane] = on ? 0xFFFF : 0; }

uint8_t lane_flags(const n64_rt::rsp::VectorState& u, unsigned i) {
    return static_cast<uint8_t>((u.vco_carry.e[i] ? C : 0) | (u.vco_ne.e[i] ? N : 0) | (u.vcc_lt.e[i] ? L : 0) |
                                (u.vcc_clip.e[i] ? K : 0) | (u.vce.e[i] ? E : 0));
}

std::string instruction(const char* op) {
    const std::string text = op;
    return text.find(' ') == std::string::npos ? text + " $v2, $v0, $v1" : text;
}

}  // namespace

// Each case is one lane; cases of the same instruction run together, eight lanes at a time, so
// that a fault that mixes lanes shows as well.
TEST(RspVector, LaneCasesFollowTheDocumentedSemantics) {
    std::map<std::string, std::vector<const LaneCase*>> by_op;
    for (const LaneCase& c : kLaneCases) by_op[instruction(c.op)].push_back(&c);
    for (VectorBackend backend : korvix::testing::rsp_backends()) {
        for (const auto& [text, cases] : by_op) {
            for (size_t first = 0; first < cases.size(); first += 8) {
                korvix::testing::BareRsp rsp(backend);
                rsp.load(text + "\nbreak\n");
                auto& u = rsp.core.v;
                for (unsigned i = 0; i < 8; ++i) set_lane(u.v[2], i, 0xAAAA);
                for (size_t k = first; k < cases.size() && k < first + 8; ++k) {
                    const LaneCase& c = *cases[k];
                    const auto i = static_cast<unsigned>(k - first);
                    set_lane(u.v[0], i, c.s);
                    set_lane(u.v[1], i, c.t);
                    set_lane(u.acc_hi, i, static_cast<uint16_t>(c.acc_in >> 32));
                    set_lane(u.acc_md, i, static_cast<uint16_t>(c.acc_in >> 16));
                    set_lane(u.acc_lo, i, static_cast<uint16_t>(c.acc_in));
                    set_flag(u.vco_carry, i, c.flags_in & C);
                    set_flag(u.vco_ne, i, c.flags_in & N);
                    set_flag(u.vcc_lt, i, c.flags_in & L);
                    set_flag(u.vcc_clip, i, c.flags_in & K);
                    set_flag(u.vce, i, c.flags_in & E);
                }
                rsp.run();
                ASSERT_TRUE(rsp.broke) << text;
                for (size_t k = first; k < cases.size() && k < first + 8; ++k) {
                    const LaneCase& c = *cases[k];
                    const auto i = static_cast<unsigned>(k - first);
                    const uint64_t acc = (uint64_t{u.acc_hi.e[i]} << 32) | (uint64_t{u.acc_md.e[i]} << 16) | u.acc_lo.e[i];
                    char where[160];
                    std::snprintf(where, sizeof where, "%s (%s) s=%04X t=%04X acc=%012llX flags=%02X", text.c_str(),
                                  korvix::testing::backend_name(backend), c.s, c.t,
                                  static_cast<unsigned long long>(c.acc_in), c.flags_in);
                    EXPECT_EQ(u.v[2].e[i], c.vd) << where;
                    EXPECT_EQ(acc, c.acc_out) << where;
                    EXPECT_EQ(lane_flags(u, i), c.flags_out) << where;
                }
            }
        }
    }
}

// The vt operand's lanes for each element form, seen through VOR with zero.
TEST(RspVector, ElementSelection) {
    struct Form {
        const char* suffix;
        uint16_t lanes[8];
    };
    const Form kForms[] = {
        {"", {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}},
        {"[e1]", {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}},
        {"[0q]", {0x10, 0x10, 0x12, 0x12, 0x14, 0x14, 0x16, 0x16}},
        {"[1q]", {0x11, 0x11, 0x13, 0x13, 0x15, 0x15, 0x17, 0x17}},
        {"[0h]", {0x10, 0x10, 0x10, 0x10, 0x14, 0x14, 0x14, 0x14}},
        {"[1h]", {0x11, 0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x15}},
        {"[2h]", {0x12, 0x12, 0x12, 0x12, 0x16, 0x16, 0x16, 0x16}},
        {"[3h]", {0x13, 0x13, 0x13, 0x13, 0x17, 0x17, 0x17, 0x17}},
        {"[0]", {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10}},
        {"[3]", {0x13, 0x13, 0x13, 0x13, 0x13, 0x13, 0x13, 0x13}},
        {"[4]", {0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14}},
        {"[7]", {0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17}},
    };
    for (VectorBackend backend : korvix::testing::rsp_backends()) {
        for (const Form& form : kForms) {
            korvix::testing::BareRsp rsp(backend);
            rsp.load(std::string("vor $v2, $v0, $v1") + form.suffix + "\nbreak\n");
            for (unsigned i = 0; i < 8; ++i) rsp.core.v.v[1].e[i] = static_cast<uint16_t>(0x10 + i);
            rsp.run();
            for (unsigned i = 0; i < 8; ++i)
                EXPECT_EQ(rsp.core.v.v[2].e[i], form.lanes[i])
                    << form.suffix << " lane " << i << " (" << korvix::testing::backend_name(backend) << ")";
        }
    }
}

// The ROMs by their definition, at the entries whose values are known: reciprocal 1.0 (0xFFFF:
// the one entry that saturates), 1/1.00195 and 1/1.998; inverse square root 1/sqrt(2) at index 0
// and 1/sqrt(1) at index 1.
TEST(RspVector, ReciprocalRoms) {
    using n64_rt::rsp::kRcpRom;
    using n64_rt::rsp::kRsqRom;
    EXPECT_EQ(kRcpRom[0], 0xFFFF);
    EXPECT_EQ(kRcpRom[1], 0xFF00);
    EXPECT_EQ(kRcpRom[2], 0xFE01);
    EXPECT_EQ(kRcpRom[511], 0x0040);
    EXPECT_EQ(kRsqRom[0], 0x6A09);
    EXPECT_EQ(kRsqRom[1], 0xFFFF);
    // The inverse square root ROM's definition as a search, against the closed form used.
    for (uint32_t i = 0; i < 512; i += 37) {
        const uint64_t a = (512 + i) >> (i & 1);
        uint64_t b = 1u << 17;
        while (a * (b + 1) * (b + 1) < (uint64_t{1} << 44)) ++b;
        EXPECT_EQ(kRsqRom[i], static_cast<uint16_t>(b >> 1)) << i;
    }
}

// The single-lane operations through a sequence that uses the divide latches: the 32-bit
// results of VRCP/VRSQ land low half in vd[de], high half for the next VRCPH/VRSQH, and a
// VRCPH before VRCPL makes its input 32 bits wide.
TEST(RspVector, ReciprocalSequences) {
    struct Step {
        const char* text;
        uint16_t input;  // $v1's lane the instruction reads
        uint16_t vd;     // the lane written
        uint16_t div_out;
    };
    struct Sequence {
        const char* name;
        std::vector<Step> steps;
    };
    const Sequence kSequences[] = {
        {"rcp(1) = 0x7FFFC000", {{"vrcp $v2[0], $v1[0]", 0x0001, 0xC000, 0x7FFF}, {"vrcph $v2[1], $v1[1]", 0, 0x7FFF, 0x7FFF}}},
        {"rcp(3)", {{"vrcp $v2[0], $v1[0]", 0x0003, 0xA000, 0x2AAA}}},
        {"rcp(-2), one's complement", {{"vrcp $v2[0], $v1[0]", 0xFFFE, 0x1FFF, 0xC000}}},
        {"rcp(0) is the largest", {{"vrcp $v2[0], $v1[0]", 0x0000, 0xFFFF, 0x7FFF}}},
        {"rcp(-32768)", {{"vrcp $v2[0], $v1[0]", 0x8000, 0x0000, 0xFFFF}}},
        {"rcp of 0x00020000 in double precision",
         {{"vrcph $v2[0], $v1[0]", 0x0002, 0x0000, 0x0000}, {"vrcpl $v2[1], $v1[1]", 0x0000, 0x3FFF, 0x0000}}},
        {"vrcpl without vrcph is single precision", {{"vrcpl $v2[1], $v1[1]", 0x0003, 0xA000, 0x2AAA}}},
        {"rsq(1)", {{"vrsq $v2[0], $v1[0]", 0x0001, 0xC000, 0x7FFF}}},
        {"rsq(2)", {{"vrsq $v2[0], $v1[0]", 0x0002, 0x4000, 0x5A82}}},
        {"rsq(4)", {{"vrsq $v2[0], $v1[0]", 0x0004, 0xE000, 0x3FFF}}},
        {"rsq(-4)", {{"vrsq $v2[0], $v1[0]", 0xFFFC, 0x1FFF, 0xC000}}},
        {"rsq of 0x00040000 in double precision",
         {{"vrsqh $v2[0], $v1[0]", 0x0004, 0x0000, 0x0000}, {"vrsql $v2[1], $v1[1]", 0x0000, 0xFFE0, 0x003F}}},
    };
    for (VectorBackend backend : korvix::testing::rsp_backends()) {
        for (const Sequence& seq : kSequences) {
            korvix::testing::BareRsp rsp(backend);
            auto& u = rsp.core.v;
            for (const Step& step : seq.steps) {
                rsp.load(std::string(step.text) + "\nbreak\n");
                rsp.core.set_pc(0);
                const std::string text = step.text;
                const unsigned de = static_cast<unsigned>(text[text.find('[') + 1] - '0');
                const unsigned lane = static_cast<unsigned>(text[text.rfind('[') + 1] - '0');
                u.v[1] = Lanes{};
                u.v[1].e[lane] = step.input;
                rsp.run();
                EXPECT_EQ(u.v[2].e[de], step.vd) << seq.name << ": " << step.text;
                EXPECT_EQ(u.div_out, step.div_out) << seq.name << ": " << step.text;
                for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(u.acc_lo.e[i], step.input) << seq.name << ": acc lane " << i;
            }
        }
    }
}

// VSAR reads one accumulator slice (e = 8, 9, 10) and leaves the accumulator; other e read 0.
TEST(RspVector, ReadAccumulator) {
    for (VectorBackend backend : korvix::testing::rsp_backends()) {
        for (const auto& [e, expect] : std::vector<std::pair<unsigned, uint16_t>>{{8, 0x1111}, {9, 0x2222}, {10, 0x3333}, {0, 0}, {11, 0}}) {
            korvix::testing::BareRsp rsp(backend);
            rsp.load("vsar $v2, $v0, $v1[e" + std::to_string(e) + "]\nbreak\n");
            auto& u = rsp.core.v;
            for (unsigned i = 0; i < 8; ++i) {
                u.acc_hi.e[i] = 0x1111, u.acc_md.e[i] = 0x2222, u.acc_lo.e[i] = 0x3333, u.v[2].e[i] = 0xAAAA;
                u.v[0].e[i] = 0x5555;
            }
            rsp.run();
            for (unsigned i = 0; i < 8; ++i) {
                EXPECT_EQ(u.v[2].e[i], expect) << "e " << e;
                EXPECT_EQ(u.acc_hi.e[i], 0x1111);
                EXPECT_EQ(u.acc_lo.e[i], 0x3333);
            }
        }
    }
}

// The SIMD vector unit against the portable one: every function and element form, random
// registers, accumulators and flags, a few rounds each, comparing all the state they leave.
TEST(RspVector, SimdMatchesPortable) {
    if (!n64_rt::rsp::kHaveSimd) GTEST_SKIP() << "no SIMD vector unit on this host";
    std::mt19937 rng(0x52535021);
    auto random_lanes = [&](bool edges) {
        static const uint16_t kEdges[] = {0x0000, 0x0001, 0x7FFF, 0x8000, 0x8001, 0xFFFF, 0x0002, 0xFFFE};
        Lanes l;
        for (auto& x : l.e) x = edges && (rng() & 1) ? kEdges[rng() % 8] : static_cast<uint16_t>(rng());
        return l;
    };
    auto random_mask = [&] {
        Lanes l;
        for (auto& x : l.e) x = (rng() & 1) ? 0xFFFF : 0;
        return l;
    };
    uint8_t mem_a[0x2000] = {}, mem_b[0x2000] = {};
    struct NoPort : n64_rt::rsp::Cop0Port {
        uint32_t read_cop0(unsigned) override { return 0; }
        void write_cop0(unsigned, uint32_t) override {}
        void on_break() override {}
    } port;
    n64_rt::rsp::Core portable(mem_a, port, VectorBackend::Portable), simd(mem_b, port, VectorBackend::Simd);
    for (uint32_t funct = 0; funct < 64; ++funct) {
        for (uint32_t e = 0; e < 16; ++e) {
            const uint32_t word = 0x4A000000u | (e << 21) | (1u << 16) | (3u << 11) | (2u << 6) | funct;
            for (auto* m : {mem_a, mem_b}) {
                for (int k = 0; k < 4; ++k) m[0x1000 + k] = static_cast<uint8_t>(word >> (24 - 8 * k));
            }
            for (int round = 0; round < 24; ++round) {
                portable.reset();
                n64_rt::rsp::VectorState& u = portable.v;
                for (auto& r : u.v) r = random_lanes(round & 1);
                u.acc_hi = random_lanes(true), u.acc_md = random_lanes(true), u.acc_lo = random_lanes(false);
                u.vco_carry = random_mask(), u.vco_ne = random_mask(), u.vcc_lt = random_mask();
                u.vcc_clip = random_mask(), u.vce = random_mask();
                simd.reset();
                simd.v = portable.v;
                portable.run(1);
                simd.run(1);
                const n64_rt::rsp::VectorState& a = portable.v;
                const n64_rt::rsp::VectorState& b = simd.v;
                auto same = [](const Lanes& x, const Lanes& y) { return std::equal(x.e, x.e + 8, y.e); };
                bool equal = same(a.acc_hi, b.acc_hi) && same(a.acc_md, b.acc_md) && same(a.acc_lo, b.acc_lo) &&
                             same(a.vco_carry, b.vco_carry) && same(a.vco_ne, b.vco_ne) && same(a.vcc_lt, b.vcc_lt) &&
                             same(a.vcc_clip, b.vcc_clip) && same(a.vce, b.vce) && a.div_out == b.div_out;
                for (unsigned r = 0; r < 32; ++r) equal = equal && same(a.v[r], b.v[r]);
                ASSERT_TRUE(equal) << n64_rt::rsp::kVectorOps[funct].name << " e=" << e << " round " << round;
            }
        }
    }
}

// Which lane the single-lane operations read when e is not a broadcast: VMOV lane de of the
// selected vt, the reciprocals lane e & 7 of vt (as cen64 shows both).
TEST(RspVector, SingleLaneOperands) {
    struct Case {
        const char* text;
        unsigned de;
        uint16_t vd;
    };
    // $v1 lanes: 0x0010, 0x0020, ... 0x0080.
    const Case kCases[] = {
        {"vmov $v2[1], $v1[e0]", 1, 0x0020},
        {"vmov $v2[3], $v1[0h]", 3, 0x0010},
        {"vmov $v2[6], $v1[1q]", 6, 0x0080},
        {"vrcp $v2[3], $v1[0h]", 3, static_cast<uint16_t>(n64_rt::rsp::rsp_reciprocal(0x0050, false))},
        {"vrsq $v2[1], $v1[e0]", 1, static_cast<uint16_t>(n64_rt::rsp::rsp_reciprocal(0x0010, true))},
    };
    for (VectorBackend backend : korvix::testing::rsp_backends()) {
        for (const Case& c : kCases) {
            korvix::testing::BareRsp rsp(backend);
            rsp.load(std::string(c.text) + "\nbreak\n");
            for (unsigned i = 0; i < 8; ++i) rsp.core.v.v[1].e[i] = static_cast<uint16_t>(0x10 * (i + 1));
            rsp.run();
            EXPECT_EQ(rsp.core.v.v[2].e[c.de], c.vd) << c.text;
        }
    }
}
