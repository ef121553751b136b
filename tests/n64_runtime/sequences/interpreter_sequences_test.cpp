// Random instruction sequences run lifted (the emitter's C++, compiled) and interpreted from the
// same start state: the register files, HI/LO, the FPU registers, FCR31, the LLbit and the data
// memory must come out identical.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include "n64_analyzer/vr4300_decoder.hpp"
#include "n64_runtime/vr4300_interpreter.hpp"
#include "sequence_layout.hpp"

// Each sequence gets one start state derived from its index, is run twice from it through run(),
// and the two outcomes are compared field by field. Both runs share the global runtime and its
// RDRAM, so run() writes the code and the data window afresh each time and copies the results out
// before the next run can overwrite them. Along the way the test collects the operations it
// decodes, and at the end it checks that set against the emitter's templates.
extern const seq::Case kSequences[];
extern const unsigned kSequenceCount;

namespace {

using n64_rt::CpuContext;

// The VR4300 keeps 32-bit values sign-extended in its 64-bit registers: 0x80100000 becomes
// 0xFFFFFFFF80100000, while 0x7FFFFFFF keeps its zero upper half.
uint64_t sx32(uint32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))); }

// Values that find the edges: 32-bit values sign-extended, full 64-bit ones, and the corners of
// both (INT32_MIN / -1 and INT64_MIN / -1 among them).
uint64_t random_gpr(std::mt19937_64& rng) {
    static constexpr uint64_t kCorners[] = {0, 1, ~0ull, 0x7FFFFFFFull, 0xFFFFFFFF80000000ull, 0x8000000000000000ull,
                                            0x7FFFFFFFFFFFFFFFull, 0x00000000FFFFFFFFull, 31, 32, 63};
    // Draws 3 and 4 both reach the default, so two in five registers get raw 64-bit values.
    switch (rng() % 5) {
    case 0: return kCorners[rng() % std::size(kCorners)];
    case 1: return sx32(static_cast<uint32_t>(rng()));
    // The subtraction comes after the extension and wraps in 64 bits, giving -100 to 99: a draw of
    // 0 becomes 0xFFFFFFFFFFFFFF9C.
    case 2: return sx32(static_cast<uint32_t>(rng() % 200)) - 100;
    default: return rng();
    }
}

// FPU registers hold singles, doubles (as even/odd pairs), plain bits, or the values that make
// the FPU's status bits move: NaNs of both kinds, infinities, zeros, the edges of the range.
void random_fpu(CpuContext& ctx, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> value(-1.0e6, 1.0e6);
    static constexpr uint32_t kSingles[] = {0x7FBFFFFFu, 0x7FC00000u, 0x7F800000u, 0xFF800000u, 0x00000000u,
                                            0x80000000u, 0x7F7FFFFFu, 0x00800000u, 0x4F32D05Eu, 0x3F800000u};
    static constexpr uint64_t kDoubles[] = {0x7FF7FFFFFFFFFFFFull, 0x7FF8000000000000ull, 0x7FF0000000000000ull,
                                            0x0000000000000000ull, 0x7FEFFFFFFFFFFFFFull, 0x0010000000000000ull,
                                            0x43E0000000000000ull, 0xC1E0000000200000ull};
    // Steps by two because each case fills the whole pair n and n + 1.
    for (unsigned n = 0; n < 32; n += 2) {
        switch (rng() % 6) {
        case 4:
            ctx.set_fpr_u32(n, kSingles[rng() % std::size(kSingles)]);
            ctx.set_fpr_u32(n + 1, kSingles[rng() % std::size(kSingles)]);
            break;
        case 5: ctx.set_fpr_u64(n, kDoubles[rng() % std::size(kDoubles)]); break;
        case 0: ctx.set_fpr_f64(n, value(rng)); break;
        case 1:
            ctx.set_fpr_f32(n, static_cast<float>(value(rng)));
            ctx.set_fpr_f32(n + 1, static_cast<float>(value(rng) / 1000.0));
            break;
        case 2:
            ctx.set_fpr_u32(n, static_cast<uint32_t>(rng() % 1000));
            ctx.set_fpr_u32(n + 1, 0);
            break;
        default: ctx.set_fpr_u64(n, rng()); break;
        }
    }
}

// ctx.rdram is not set here; run() points its own copy of the context at the runtime's memory.
struct Start {
    CpuContext ctx;
    std::vector<uint8_t> data;
};

// The same index gives the same state, so a failing sequence can be repeated. Adding or reordering
// draws changes the values that follow.
Start start_state(unsigned index) {
    std::mt19937_64 rng(0x5EC0000ull + index);
    Start s;
    for (unsigned r = 1; r < 32; ++r) s.ctx.r[r] = random_gpr(rng);
    // The reserved registers are set after the random fill, which would otherwise overwrite them.
    // The loop's bgtz reads its counter before the delay slot decrements it, so from 3 it is taken
    // at 3, 2 and 1 and falls through at 0.
    s.ctx.r[seq::kBaseReg] = sx32(seq::kDataVaddr);
    s.ctx.r[seq::kLoopReg] = 3;
    s.ctx.r[seq::kReturnReg] = sx32(seq::kReturnVaddr);
    s.ctx.hi = random_gpr(rng);
    s.ctx.lo = random_gpr(rng);
    // The low two bits select among the four rounding modes; bits outside them and the flag mask
    // stay zero.
    s.ctx.fcr31 = static_cast<uint32_t>(rng() % 4) | (static_cast<uint32_t>(rng()) & n64_rt::kFcr31FlagMask);
    s.ctx.cp1_cond = rng() % 2 != 0;
    s.ctx.llbit = rng() % 2 != 0;
    random_fpu(s.ctx, rng);
    s.data.resize(seq::kDataSize);
    for (auto& b : s.data) b = static_cast<uint8_t>(rng());
    return s;
}

struct Outcome {
    CpuContext ctx;
    std::vector<uint8_t> data;
};

Outcome run(const seq::Case& c, const Start& s, bool interpreted) {
    auto& rt = n64_rt::global_runtime();
    uint8_t* ram = rt.rdram().data();
    for (uint32_t i = 0; i < c.count; ++i) {
        const uint32_t w = c.words[i];
        // The mask drops the segment bits to give the physical offset: 0x80200000 becomes
        // 0x00200000. Words are stored big-endian, so 0x03E00008 becomes 03 E0 00 08.
        uint8_t* p = ram + (seq::kCodeVaddr & 0x1FFFFFFFu) + 4 * i;
        p[0] = static_cast<uint8_t>(w >> 24), p[1] = static_cast<uint8_t>(w >> 16);
        p[2] = static_cast<uint8_t>(w >> 8), p[3] = static_cast<uint8_t>(w);
    }
    std::memcpy(ram + (seq::kDataVaddr & 0x1FFFFFFFu), s.data.data(), s.data.size());
    // Working on a copy leaves the start state intact for the other run.
    CpuContext ctx = s.ctx;
    ctx.rdram = ram;
    // The flag belongs to the shared runtime, so a stop in one run would otherwise carry over into
    // the next.
    rt.abort_current_thread_ = false;
    if (interpreted) rt.interpreter().run(ctx, seq::kCodeVaddr);
    else c.lifted(ctx);
    Outcome out{ctx, {}};
    out.data.assign(ram + (seq::kDataVaddr & 0x1FFFFFFFu), ram + (seq::kDataVaddr & 0x1FFFFFFFu) + seq::kDataSize);
    return out;
}

std::string listing(const seq::Case& c) {
    std::string text;
    // Decoded at its real address, since branch targets are relative to it; the test's opcode
    // count passes 0 because it needs only the operation.
    for (uint32_t i = 0; i < c.count; ++i)
        text += "  " + korvix::decode_instruction(c.words[i], seq::kCodeVaddr + 4 * i).disassemble() + "\n";
    return text;
}

TEST(InterpreterSequences, MatchLiftedCode) {
    auto& rt = n64_rt::global_runtime();
    rt.register_function_table({});
    std::set<unsigned> ops;
    unsigned failures = 0;
    // Stops after five differing sequences to keep the report short. The operation set then covers
    // just the sequences visited, so the coverage check below can fail as a consequence.
    for (unsigned n = 0; n < kSequenceCount && failures < 5; ++n) {
        const seq::Case& c = kSequences[n];
        for (uint32_t i = 0; i < c.count; ++i) ops.insert(static_cast<unsigned>(korvix::decode_instruction(c.words[i], 0).op));
        const Start s = start_state(n);
        const Outcome lifted = run(c, s, false);
        const Outcome interpreted = run(c, s, true);
        std::string diff;
        for (unsigned r = 0; r < 32; ++r)
            if (lifted.ctx.r[r] != interpreted.ctx.r[r])
                diff += korvix::format(" r{}: {:#x} / {:#x}", r, lifted.ctx.r[r], interpreted.ctx.r[r]);
        if (lifted.ctx.hi != interpreted.ctx.hi) diff += " hi";
        if (lifted.ctx.lo != interpreted.ctx.lo) diff += " lo";
        if (lifted.ctx.fcr31 != interpreted.ctx.fcr31) diff += " fcr31";
        if (lifted.ctx.cp1_cond != interpreted.ctx.cp1_cond) diff += " cp1_cond";
        if (lifted.ctx.llbit != interpreted.ctx.llbit) diff += " llbit";
        for (unsigned f = 0; f < 32; ++f)
            if (lifted.ctx.fpr[f] != interpreted.ctx.fpr[f])
                diff += korvix::format(" f{}: {:#x} / {:#x}", f, lifted.ctx.fpr[f], interpreted.ctx.fpr[f]);
        // Compares the whole data window, so a store to the wrong offset inside it shows up even
        // if no later load reads it.
        if (lifted.data != interpreted.data) diff += " memory";
        if (rt.abort_current_thread_) diff += " (stopped)";
        if (!diff.empty()) {
            ++failures;
            ADD_FAILURE() << "sequence " << n << " (lifted / interpreted):" << diff << "\n" << listing(c);
        }
    }
    // Every operation the templates translate took part, but those that change the machine beyond
    // the sequence (COP0 writes, the TLB, exceptions and their return: hw_exceptions, hw_tlb and
    // interpreter_test.cpp).
    using korvix::Opcode;
    // Must match the generator's kMachineOps: an operation left out there but missing here would
    // fail the coverage check.
    const std::set<Opcode> machine = {Opcode::MTC0,  Opcode::DMTC0, Opcode::ERET, Opcode::SYSCALL, Opcode::BREAK,
                                      Opcode::TLBWI, Opcode::TLBWR, Opcode::TLBP, Opcode::TLBR};
    for (const korvix::InstructionTemplate& row : korvix::kInstructionTemplates) {
        for (korvix::Opcode op : row.ops) {
            if (!machine.count(op)) {
                EXPECT_EQ(ops.count(static_cast<unsigned>(op)), 1u) << static_cast<unsigned>(op);
            }
        }
    }
}

}  // namespace
