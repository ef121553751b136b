// RSP microcode as a game could upload it: any words in IMEM (and the same bytes in DMEM and the
// registers), run for a bounded number of instructions on the portable vector unit and on the SIMD
// one. The core must neither fault nor let the two disagree on anything they leave.
#include <array>
#include <cstdint>
#include <cstring>

#include "fuzz_support.hpp"
#include "n64_runtime/rsp/rsp_core.hpp"

namespace {

constexpr uint64_t kBudget = 4096;

// COP0 as plain registers: a write that sets HALT, and BREAK, end the run.
struct Port final : n64_rt::rsp::Cop0Port {
    n64_rt::rsp::Core* core = nullptr;
    uint32_t regs[16] = {};
    uint32_t read_cop0(unsigned reg) override { return regs[reg & 15]; }
    void write_cop0(unsigned reg, uint32_t value) override {
        regs[reg & 15] = value;
        if ((reg & 15) == 4 && (value & 2)) core->request_stop();
    }
    void on_break() override { core->request_stop(); }
};

struct Machine {
    alignas(16) std::array<uint8_t, n64_rt::rsp::kSpMemSize> mem{};
    Port port;
    n64_rt::rsp::Core core;
    explicit Machine(n64_rt::rsp::VectorBackend backend) : core(mem.data(), port, backend) {
        port.core = &core;
        core.reset();
    }
};

void load(Machine& m, const uint8_t* data, size_t size) {
    for (size_t i = 0; i < n64_rt::rsp::kDmemSize; ++i) m.mem[i] = size ? data[i % size] ^ static_cast<uint8_t>(i) : 0;
    std::memcpy(m.mem.data() + n64_rt::rsp::kImemOffset, data, std::min<size_t>(size, n64_rt::rsp::kDmemSize));
    uint8_t* v = reinterpret_cast<uint8_t*>(m.core.v.v);
    for (size_t i = 0; i < sizeof m.core.v.v; ++i) v[i] = size ? data[(i * 7) % size] : 0;
    for (unsigned r = 1; r < 32; ++r) m.core.s.r[r] = size ? data[(r * 13) % size] * 0x01010101u : 0;
    m.core.invalidate_imem();
}

bool same(const n64_rt::rsp::Lanes& a, const n64_rt::rsp::Lanes& b) { return std::memcmp(a.e, b.e, sizeof a.e) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using n64_rt::rsp::VectorBackend;
    Machine portable(VectorBackend::Portable), simd(n64_rt::rsp::kHaveSimd ? VectorBackend::Simd : VectorBackend::Portable);
    load(portable, data, size);
    load(simd, data, size);
    const uint64_t ran = portable.core.run(kBudget);
    korvix::fuzz::check(simd.core.run(kBudget) == ran, "both vector units ran as many instructions");
    korvix::fuzz::check(portable.core.pc() == simd.core.pc(), "the PC");
    korvix::fuzz::check(std::memcmp(portable.core.s.r, simd.core.s.r, 32 * sizeof(uint32_t)) == 0, "the scalar registers");
    korvix::fuzz::check(portable.core.s.r[0] == 0, "$zero stays 0");
    korvix::fuzz::check(portable.mem == simd.mem, "SP memory");
    const auto& a = portable.core.v;
    const auto& b = simd.core.v;
    bool equal = same(a.acc_hi, b.acc_hi) && same(a.acc_md, b.acc_md) && same(a.acc_lo, b.acc_lo) &&
                 same(a.vco_carry, b.vco_carry) && same(a.vco_ne, b.vco_ne) && same(a.vcc_lt, b.vcc_lt) &&
                 same(a.vcc_clip, b.vcc_clip) && same(a.vce, b.vce) && a.div_in == b.div_in && a.div_out == b.div_out &&
                 a.div_dp == b.div_dp;
    for (unsigned r = 0; r < 32; ++r) equal = equal && same(a.v[r], b.v[r]);
    korvix::fuzz::check(equal, "the vector registers, accumulator, flags and divide latches");
    korvix::fuzz::check(portable.core.undefined() == simd.core.undefined(), "the undefined encodings counted");
    return 0;
}
