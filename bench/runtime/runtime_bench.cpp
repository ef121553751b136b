// One workload four ways: recompiled and run on the runtime, interpreted by the runtime (no lifted
// function at all), compiled natively, and the MIPS build under qemu-mips. Also reports the share
// of call dispatch in the recompiled run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>

#include "n64_runtime/host_fiber.hpp"
#include "n64_runtime/runtime_core.hpp"
#include "n64_runtime/vr4300_interpreter.hpp"

extern const std::unordered_map<uint32_t, n64_rt::RecompFunc> kRecompFunctionTable;
void native_workload();
uint32_t native_result(int i);

namespace {

void BM_Recompiled(benchmark::State& state) {
    auto& rt = n64_rt::global_runtime();
    if (!rt.load_rom(KORVIX_BENCH_ROM)) {
        state.SkipWithError("ROM not loaded");
        return;
    }
    rt.register_function_table(kRecompFunctionTable);
    for (auto _ : state) {
        rt.boot_and_run_entry();
        benchmark::DoNotOptimize(rt.rdram().data());
    }
    if (rt.abort_current_thread_) state.SkipWithError("program aborted");
}
BENCHMARK(BM_Recompiled)->Unit(benchmark::kMillisecond);

// The whole workload on the interpreter: the entry point has no lifted function.
void BM_Interpreted(benchmark::State& state) {
    auto& rt = n64_rt::global_runtime();
    if (!rt.load_rom(KORVIX_BENCH_ROM)) {
        state.SkipWithError("ROM not loaded");
        return;
    }
    rt.register_function_table({});
    rt.learned_addresses_file.clear();
    uint64_t instructions = 0;
    for (auto _ : state) {
        rt.boot_and_run_entry();
        instructions += rt.interpreter().instructions();
        benchmark::DoNotOptimize(rt.rdram().data());
    }
    if (rt.abort_current_thread_) state.SkipWithError("program aborted");
    state.counters["instr/s"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
    rt.register_function_table(kRecompFunctionTable);
}
BENCHMARK(BM_Interpreted)->Unit(benchmark::kMillisecond);

// Lifted and interpreted runs of the workload alternating in one loop, so that both see the same
// machine load: the ratio of their times and the interpreted rate.
void BM_InterpretedVsLifted(benchmark::State& state) {
    auto& rt = n64_rt::global_runtime();
    if (!rt.load_rom(KORVIX_BENCH_ROM)) {
        state.SkipWithError("ROM not loaded");
        return;
    }
    rt.learned_addresses_file.clear();
    using Clock = std::chrono::steady_clock;
    Clock::duration lifted{}, interpreted{};
    uint64_t instructions = 0;
    for (auto _ : state) {
        rt.register_function_table(kRecompFunctionTable);
        auto t0 = Clock::now();
        rt.boot_and_run_entry();
        lifted += Clock::now() - t0;
        rt.register_function_table({});
        t0 = Clock::now();
        rt.boot_and_run_entry();
        interpreted += Clock::now() - t0;
        instructions += rt.interpreter().instructions();
    }
    rt.register_function_table(kRecompFunctionTable);
    if (rt.abort_current_thread_) state.SkipWithError("program aborted");
    const double lifted_s = std::chrono::duration<double>(lifted).count();
    const double interpreted_s = std::chrono::duration<double>(interpreted).count();
    state.counters["interp/lifted"] = interpreted_s / lifted_s;
    state.counters["interp instr/s"] = static_cast<double>(instructions) / interpreted_s;
}
BENCHMARK(BM_InterpretedVsLifted)->Unit(benchmark::kMillisecond);

void BM_Native(benchmark::State& state) {
    for (auto _ : state) {
        native_workload();
        benchmark::DoNotOptimize(native_result(0));
    }
}
BENCHMARK(BM_Native)->Unit(benchmark::kMillisecond);

void BM_QemuMips(benchmark::State& state) {
    const std::string command = std::string(KORVIX_QEMU) + " " + KORVIX_BENCH_LINUX_ELF;
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("qemu-mips failed");
            return;
        }
    }
}
BENCHMARK(BM_QemuMips)->Unit(benchmark::kMillisecond)->UseRealTime();

// Start-up of qemu alone, to tell it apart from the workload in BM_QemuMips.
void BM_QemuMipsStartup(benchmark::State& state) {
    const std::string command = std::string(KORVIX_QEMU) + " " + KORVIX_BENCH_EMPTY_ELF;
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("qemu-mips failed");
            return;
        }
    }
}
BENCHMARK(BM_QemuMipsStartup)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cost of one call_vaddr round trip on its own.
void empty_function(n64_rt::CpuContext&) {}
void BM_CallDispatch(benchmark::State& state) {
    auto& rt = n64_rt::global_runtime();
    rt.register_function_table({{rt.entry_point(), &empty_function}});
    rt.abort_current_thread_ = false;
    for (auto _ : state) n64_rt::call_vaddr(rt.cpu(), rt.entry_point());
    rt.register_function_table(kRecompFunctionTable);
}
BENCHMARK(BM_CallDispatch);

// One switch between host fibers (host_fiber.hpp), as an exception return to another guest
// thread makes it: the thread and a fiber switching to each other, two switches a round.
struct PingPong {
    std::unique_ptr<n64_rt::HostFiber> thread, fiber;
    bool done = false;
};
void ping_pong(void* arg) {
    auto& p = *static_cast<PingPong*>(arg);
    while (!p.done) n64_rt::HostFiber::switch_to(*p.fiber, *p.thread);
    n64_rt::HostFiber::switch_to(*p.fiber, *p.thread, true);
}
void BM_FiberSwitch(benchmark::State& state) {
    PingPong p;
    p.thread = n64_rt::HostFiber::adopt_thread();
    p.fiber = n64_rt::HostFiber::create(&ping_pong, &p);
    if (!p.thread || !p.fiber) {
        state.SkipWithError("no fiber");
        return;
    }
    for (auto _ : state) n64_rt::HostFiber::switch_to(*p.thread, *p.fiber);
    p.done = true;
    n64_rt::HostFiber::switch_to(*p.thread, *p.fiber);
    state.counters["switch"] = benchmark::Counter(static_cast<double>(2 * state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FiberSwitch);

}  // namespace
