#pragma once
// The smallest context generated functions compile against: the members and free functions the
// generated text names, with RDRAM-only memory. Stands in for the real runtime in emitter tests.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "n64_runtime/vr4300_fpu.hpp"  // the FPU operations: plain functions of the context

namespace n64_rt {

struct CpuContext : FpuOperations<CpuContext> {
    uint64_t r[32] = {};
    uint64_t hi = 0;
    uint64_t lo = 0;
    uint32_t fcr31 = 0;
    bool cp1_cond = false;
    bool llbit = false;
    uint8_t* rdram = nullptr;
    uint64_t fpr[32] = {};

    float fpr_f32(unsigned i) const {
        const auto bits = static_cast<uint32_t>(fpr[i]);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    double fpr_f64(unsigned i) const {
        double d;
        std::memcpy(&d, &fpr[i], sizeof d);
        return d;
    }
    uint32_t fpr_u32(unsigned i) const { return static_cast<uint32_t>(fpr[i]); }
    uint64_t fpr_u64(unsigned i) const { return fpr[i]; }
    void set_fpr_f32(unsigned i, float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        fpr[i] = bits;
    }
    void set_fpr_f64(unsigned i, double v) { std::memcpy(&fpr[i], &v, sizeof v); }
    void set_fpr_u32(unsigned i, uint32_t v) { fpr[i] = v; }
    void set_fpr_u64(unsigned i, uint64_t v) { fpr[i] = v; }

    void dmult(int64_t a, int64_t b) {
        const __int128 p = static_cast<__int128>(a) * b;
        lo = static_cast<uint64_t>(p);
        hi = static_cast<uint64_t>(static_cast<unsigned __int128>(p) >> 64);
    }
    void dmultu(uint64_t a, uint64_t b) {
        const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
        lo = static_cast<uint64_t>(p);
        hi = static_cast<uint64_t>(p >> 64);
    }
    bool fpu_exception(uint32_t) { return false; }
    template <typename T>
    T kept_destination() const {
        return T{};
    }
};

using RecompFunc = void (*)(CpuContext&);

struct Runtime {
    bool abort_current_thread_ = false;
    uint32_t read_cp0_count() const { return 0x1234; }
    void pump_window_events(uint32_t) {}
    // Machine time never runs out here: an idle loop ends the function at once.
    bool idle(CpuContext&, uint32_t) { return true; }
    // COP0 stores what is written; Count reads as 0x1234. No exception is ever taken.
    uint64_t cop0[32] = {};
    uint64_t read_cop0(unsigned reg) const { return reg == 9 ? 0x1234 : cop0[reg & 31]; }
    void write_cop0(unsigned reg, uint64_t value) { cop0[reg & 31] = value; }
    bool eret(CpuContext&) { return false; }
    template <typename Code>
    bool exception(CpuContext&, Code, uint32_t) {
        return false;
    }
    template <typename Code>
    bool raise(CpuContext&, Code, uint32_t) {
        return false;
    }
    enum class TlbOp { WriteIndexed, WriteRandom, Probe, Read };
    void tlb_instruction(TlbOp) {}
};
enum class Exception { Overflow = 12, Syscall = 8, Breakpoint = 9, Trap = 13 };
// The FPU is always usable here.
inline bool cop1_unusable(CpuContext&, uint32_t) { return false; }

Runtime& global_runtime();
inline bool safe_point(CpuContext&, int32_t, uint32_t) { return global_runtime().abort_current_thread_; }
inline void elapse(int32_t) {}
void call_vaddr(CpuContext& ctx, uint32_t vaddr);
void invoke_libultra_hook(CpuContext& ctx, const char* symbol, uint32_t vaddr);

// Generated code registers the lifted body of each hooked function with one of these.
struct LibultraBody {
    LibultraBody(uint32_t vaddr, RecompFunc body);
};

inline constexpr uint32_t kRdramSize = 0x800000;

template <typename T>
T mem_read(CpuContext& ctx, uint32_t vaddr, uint32_t) {
    const uint32_t phys = vaddr & 0x1FFFFFFFu;
    uint64_t v = 0;
    if (ctx.rdram != nullptr && phys + sizeof(T) <= kRdramSize)
        for (size_t i = 0; i < sizeof(T); ++i) v = (v << 8) | ctx.rdram[phys + i];
    return static_cast<T>(v);
}

template <typename T>
void mem_write(CpuContext& ctx, uint32_t vaddr, T val, uint32_t) {
    const uint32_t phys = vaddr & 0x1FFFFFFFu;
    if (ctx.rdram == nullptr || phys + sizeof(T) > kRdramSize) return;
    auto v = static_cast<uint64_t>(val);
    for (size_t i = sizeof(T); i-- > 0;) {
        ctx.rdram[phys + i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

}  // namespace n64_rt

struct GeneratedFunction {
    const char* symbol;
    uint32_t vaddr;
    n64_rt::RecompFunc fn;
};
extern const GeneratedFunction kGeneratedFunctions[];
extern const size_t kGeneratedFunctionCount;
extern const uint64_t kGeneratedStats[4];
