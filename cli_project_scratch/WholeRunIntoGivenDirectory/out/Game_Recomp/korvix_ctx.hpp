/*
 * Guest memory access for N64 code running as C++. Reads and writes reduce a virtual address to a
 * physical one, pass device ranges to handlers of the global runtime and otherwise go to RDRAM,
 * which is kept in big-endian order. The two functions declared at the end transfer control by
 * guest address or by library symbol name.
 */
#pragma once
#include "n64_runtime/runtime_core.hpp"
#include "n64_runtime/overlay_hub.hpp"
#include <bit>
#include <cmath>
#include <cstring>

namespace n64_rt {

template <typename T>
inline T mem_read(CpuContext& ctx, uint32_t vaddr) {
    static uint32_t mem_pump_ctr = 0;
    // Runs on every 16384th call, so a guest loop that keeps polling memory still lets window
    // events be handled. The static counter exists once per T.
    if ((++mem_pump_ctr & 0x3FFFu) == 0) n64_rt::global_runtime().pump_window_events(vaddr);
    // Drops the segment bits: 0x80300110 and 0xA0300110 both become 0x00300110.
    const uint32_t phys = vaddr & 0x1FFFFFFFu;
    if constexpr (sizeof(T) == 4) {
        if (phys >= 0x04000000u && phys < 0x05000000u) return static_cast<T>(n64_rt::global_runtime().on_mmio_read32(phys));
        if (phys >= 0x05000000u && phys < 0x06000000u) return static_cast<T>(0xFFFFFFFFu);
        if (phys >= 0x08000000u && phys < 0x08020000u) return static_cast<T>(n64_rt::global_runtime().save_pak().sram_read32(phys));
        if (phys >= 0x10000000u && phys < 0x20000000u) return static_cast<T>(n64_rt::global_runtime().on_cart_read32(phys));
    }
    T val{};
    // Tests the end of the access: a 4-byte read at 0x7FFFFC just fits in the 8 MB, while one at
    // 0x7FFFFD returns the zero in val.
    if (phys + sizeof(T) <= 0x800000u && ctx.rdram) {
        std::memcpy(&val, ctx.rdram + phys, sizeof(T));
        if constexpr (sizeof(T) == 2) {
            val = static_cast<T>((static_cast<uint16_t>(val) >> 8) | (static_cast<uint16_t>(val) << 8));
        } else if constexpr (sizeof(T) == 4) {
            val = static_cast<T>(_byteswap_ulong(static_cast<uint32_t>(val)));
        } else if constexpr (sizeof(T) == 8) {
            val = static_cast<T>(_byteswap_uint64(static_cast<uint64_t>(val)));
        }
    }
    return val;
}

template <typename T>
inline void mem_write(CpuContext& ctx, uint32_t vaddr, T val) {
    static uint32_t mem_pump_ctr = 0;
    if ((++mem_pump_ctr & 0x3FFFu) == 0) n64_rt::global_runtime().pump_window_events(vaddr);
    const uint32_t phys = vaddr & 0x1FFFFFFFu;
    if (phys >= 0x08000000u && phys < 0x08020000u) {
        if constexpr (sizeof(T) == 4) n64_rt::global_runtime().save_pak().sram_write32(phys, static_cast<uint32_t>(val));
        return;
    }
    if (phys >= 0x04000000u && phys < 0x05000000u) {
        if constexpr (sizeof(T) == 4) {
            n64_rt::global_runtime().on_mmio_write32(phys, static_cast<uint32_t>(val));
        } else if constexpr (sizeof(T) == 8) {
            // A 64-bit store becomes two register writes, high half first at the lower address, as
            // big-endian layout requires.
            n64_rt::global_runtime().on_mmio_write32(phys, static_cast<uint32_t>(static_cast<uint64_t>(val) >> 32));
            n64_rt::global_runtime().on_mmio_write32(phys + 4, static_cast<uint32_t>(val));
        }
        return;
    }
    // A write beyond RDRAM, or with no RDRAM attached, has no effect.
    if (phys + sizeof(T) <= 0x800000u && ctx.rdram) {
        if constexpr (sizeof(T) == 2) {
            val = static_cast<T>((static_cast<uint16_t>(val) >> 8) | (static_cast<uint16_t>(val) << 8));
        } else if constexpr (sizeof(T) == 4) {
            val = static_cast<T>(_byteswap_ulong(static_cast<uint32_t>(val)));
        } else if constexpr (sizeof(T) == 8) {
            val = static_cast<T>(_byteswap_uint64(static_cast<uint64_t>(val)));
        }
        std::memcpy(ctx.rdram + phys, &val, sizeof(T));
    }
}

void call_vaddr(CpuContext& ctx, uint32_t vaddr);
void invoke_libultra_hook(CpuContext& ctx, const char* symbol_name, uint32_t vaddr);

} // namespace n64_rt
