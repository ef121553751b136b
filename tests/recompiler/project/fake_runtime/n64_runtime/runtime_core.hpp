#pragma once
// A recording stand-in for the runtime, so the generated memory functions can be run and watched.
#include <cstdint>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#if !defined(_WIN32)
inline uint32_t _byteswap_ulong(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t _byteswap_uint64(uint64_t v) { return __builtin_bswap64(v); }
#endif

namespace n64_rt {

struct CpuContext {
    uint64_t r[32] = {};
    uint8_t* rdram = nullptr;
};
using RecompFunc = void (*)(CpuContext&);

struct Call {
    std::string what;
    uint32_t address;
    uint32_t value;
    bool operator==(const Call&) const = default;
};

struct FakeSavePak {
    std::vector<Call>* calls;
    uint32_t sram_read32(uint32_t a) { calls->push_back({"sram_read32", a, 0}); return 0x5A5A0000u | (a & 0xFFFF); }
    void sram_write32(uint32_t a, uint32_t v) { calls->push_back({"sram_write32", a, v}); }
};

struct FakeRuntime {
    std::vector<Call> calls;
    FakeSavePak pak{&calls};
    void pump_window_events(uint32_t a) { calls.push_back({"pump", a, 0}); }
    uint32_t on_mmio_read32(uint32_t a) { calls.push_back({"mmio_read32", a, 0}); return 0xA0000000u | (a & 0xFFFF); }
    void on_mmio_write32(uint32_t a, uint32_t v) { calls.push_back({"mmio_write32", a, v}); }
    uint32_t on_cart_read32(uint32_t a) { calls.push_back({"cart_read32", a, 0}); return 0xC0000000u | (a & 0xFFFF); }
    FakeSavePak& save_pak() { return pak; }
    // The accesses the memory functions leave to the runtime: the call records the address, the
    // width in the value's top byte and the site below it; a read answers `slow_value`.
    uint64_t slow_value = 0;
    uint64_t read_slow(CpuContext&, uint32_t a, unsigned size, uint32_t site) {
        calls.push_back({"read_slow", a, (size << 24) | (site & 0xFFFFFF)});
        return slow_value;
    }
    void write_slow(CpuContext&, uint32_t a, uint64_t value, unsigned size, uint32_t site) {
        calls.push_back({"write_slow", a, (size << 24) | (site & 0xFFFFFF)});
        written = value;
    }
    uint64_t written = 0;
    // What the generated runner calls: each step leaves a trace line, so a run shows its order.
    bool load_rom(const std::string& path) {
        std::ifstream rom(path, std::ios::binary | std::ios::ate);
        if (!rom || rom.tellg() < 4096) return false;
        trace.push_back("load_rom " + path);
        return true;
    }
    void register_function_table(const std::unordered_map<uint32_t, RecompFunc>& table) {
        trace.push_back("register_function_table " + std::to_string(table.size()));
    }
    void boot_and_run_entry() { trace.push_back("boot_and_run_entry"); }
    void run_frame_loop() {
        trace.push_back("run_frame_loop");
        dma.push_back(0x1000);
    }
    const std::vector<std::string>& trace_log() const { return trace; }
    const std::vector<uint32_t>& dma_log() const { return dma; }
    std::vector<std::string> trace;
    std::vector<uint32_t> dma;
};

inline FakeRuntime& global_runtime() {
    static FakeRuntime runtime;
    return runtime;
}

}  // namespace n64_rt
