// The RSP core's speed: instructions a second on a vector-heavy microcode loop (a vertex transform
// with clipping compares, the shape of a graphics microcode's inner loop) and on a scalar loop,
// each on the SIMD vector unit and on the portable one, side by side in one run. The hardware runs
// 62.5 M instructions a second at most; the goal on the vector loop is 150 M on one core.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "n64_runtime/rsp/rsp_core.hpp"
#include "rsp_assembler.hpp"

namespace {

// 22 instructions an iteration, 16 of them vector ones.
constexpr const char* kVectorLoop = R"(
        li $t0, 0x100
        lqv $v10[0], 0x200($zero)
        lqv $v11[0], 0x210($zero)
        lqv $v12[0], 0x220($zero)
        lqv $v13[0], 0x230($zero)
loop:   lqv $v1[0], 0($t0)
        lqv $v2[0], 16($t0)
        vmudl $v3, $v1, $v10[0]
        vmadm $v3, $v2, $v10[1]
        vmadn $v3, $v1, $v11[2]
        vmadh $v3, $v2, $v11[3]
        vmudn $v4, $v3, $v12[0h]
        vmadh $v4, $v3, $v13[1q]
        vch $v5, $v4, $v3
        vcl $v5, $v4, $v3
        vadd $v6, $v5, $v4
        vmrg $v7, $v6, $v5
        vand $v8, $v7, $v6
        vmulf $v9, $v8, $v7[3]
        vmacf $v9, $v8, $v6[4]
        vrcp $v14[0], $v9[0]
        sqv $v9[0], 32($t0)
        addiu $t0, $t0, 16
        andi $t0, $t0, 0x1F0
        j loop
        ori $t0, $t0, 0x100
)";

// A checksum over DMEM words: loads, arithmetic, shifts, a loop branch.
constexpr const char* kScalarLoop = R"(
        li $t0, 0
loop:   lw $t2, 0($t0)
        addu $t3, $t3, $t2
        xor $t4, $t4, $t2
        sll $t5, $t3, 3
        srl $t6, $t4, 5
        or $t7, $t5, $t6
        sw $t7, 0x800($t0)
        addiu $t0, $t0, 4
        andi $t0, $t0, 0x7FC
        bne $t0, $zero, loop
        addu $t8, $t8, $t7
        j loop
        nop
)";

struct Port final : n64_rt::rsp::Cop0Port {
    uint32_t read_cop0(unsigned) override { return 0; }
    void write_cop0(unsigned, uint32_t) override {}
    void on_break() override {}
};

void run(benchmark::State& state, const char* source, n64_rt::rsp::VectorBackend backend) {
    alignas(16) static std::array<uint8_t, 0x2000> mem;
    const korvix::tools::RspProgram p = korvix::tools::assemble_rsp(source);
    mem.fill(0);
    for (uint32_t a = 0; a < 0x1000; ++a) mem[a] = static_cast<uint8_t>(a * 37 + 11);
    for (size_t i = 0; i < p.imem.size(); ++i)
        for (int k = 0; k < 4; ++k) mem[0x1000 + 4 * i + k] = static_cast<uint8_t>(p.imem[i] >> (24 - 8 * k));
    Port port;
    n64_rt::rsp::Core core(mem.data(), port, backend);
    core.reset();
    constexpr uint64_t kSlice = 1'000'000;
    uint64_t instructions = 0;
    for (auto _ : state) {
        instructions += core.run(kSlice);
        benchmark::DoNotOptimize(mem.data());
    }
    state.counters["instr/s"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
}

void BM_RspVectorLoop(benchmark::State& state) { run(state, kVectorLoop, n64_rt::rsp::kDefaultBackend); }
void BM_RspVectorLoopPortable(benchmark::State& state) { run(state, kVectorLoop, n64_rt::rsp::VectorBackend::Portable); }
void BM_RspScalarLoop(benchmark::State& state) { run(state, kScalarLoop, n64_rt::rsp::kDefaultBackend); }
BENCHMARK(BM_RspVectorLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RspVectorLoopPortable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RspScalarLoop)->Unit(benchmark::kMillisecond);

}  // namespace
