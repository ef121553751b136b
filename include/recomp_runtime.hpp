#pragma once
// What a lifted overlay source needs: the runtime, the memory access functions and the table type.
// Inside a generated project the project's own context header provides the memory access
// functions; the copy below serves builds without one and is the same text (a test compares them).
#include <cstdint>
#include <unordered_map>

#include "n64_runtime/overlay_hub.hpp"
#include "n64_runtime/runtime_core.hpp"

#if __has_include("korvix_ctx.hpp")
#include "korvix_ctx.hpp"
#else
#include <bit>
#include <cmath>
#include <cstring>

namespace n64_rt {

// The access of the instruction at `site` (its address, bit 0 set in a branch delay slot: where
// an exception of the access is taken). KSEG0 and KSEG1 fold onto the physical address; the mapped
// segments land at 0x40000000 and above. An aligned access inside RDRAM is made here; every other
// one (mapped, misaligned, registers, save memory, cartridge) goes to the runtime.
template <typename T>
inline T mem_read(CpuContext& ctx, uint32_t vaddr, uint32_t site) {
    static uint32_t mem_pump_ctr = 0;
    if ((++mem_pump_ctr & 0x3FFFu) == 0) n64_rt::global_runtime().pump_window_events(vaddr);
    const uint32_t phys = (vaddr - 0x80000000u) & 0xDFFFFFFFu;
    constexpr int kWidthLog2 = std::countr_zero(sizeof(T));
    // Rotated by the access width, a misaligned address is far above the RDRAM limit.
    if (std::rotr(phys, kWidthLog2) <= (0x800000u - sizeof(T)) >> kWidthLog2 && ctx.rdram) {
        T val;
        std::memcpy(&val, ctx.rdram + phys, sizeof(T));
        if constexpr (sizeof(T) == 2) {
            val = static_cast<T>((static_cast<uint16_t>(val) >> 8) | (static_cast<uint16_t>(val) << 8));
        } else if constexpr (sizeof(T) == 4) {
            val = static_cast<T>(_byteswap_ulong(static_cast<uint32_t>(val)));
        } else if constexpr (sizeof(T) == 8) {
            val = static_cast<T>(_byteswap_uint64(static_cast<uint64_t>(val)));
        }
        return val;
    }
    return static_cast<T>(n64_rt::global_runtime().read_slow(ctx, vaddr, sizeof(T), site));
}

template <typename T>
inline void mem_write(CpuContext& ctx, uint32_t vaddr, T val, uint32_t site) {
    static uint32_t mem_pump_ctr = 0;
    if ((++mem_pump_ctr & 0x3FFFu) == 0) n64_rt::global_runtime().pump_window_events(vaddr);
    const uint32_t phys = (vaddr - 0x80000000u) & 0xDFFFFFFFu;
    constexpr int kWidthLog2 = std::countr_zero(sizeof(T));
    if (std::rotr(phys, kWidthLog2) <= (0x800000u - sizeof(T)) >> kWidthLog2 && ctx.rdram) {
        if constexpr (sizeof(T) == 2) {
            val = static_cast<T>((static_cast<uint16_t>(val) >> 8) | (static_cast<uint16_t>(val) << 8));
        } else if constexpr (sizeof(T) == 4) {
            val = static_cast<T>(_byteswap_ulong(static_cast<uint32_t>(val)));
        } else if constexpr (sizeof(T) == 8) {
            val = static_cast<T>(_byteswap_uint64(static_cast<uint64_t>(val)));
        }
        std::memcpy(ctx.rdram + phys, &val, sizeof(T));
        return;
    }
    n64_rt::global_runtime().write_slow(ctx, vaddr, static_cast<uint64_t>(val), sizeof(T), site);
}

}  // namespace n64_rt
#endif
