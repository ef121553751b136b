#pragma once
// A bare RSP core for tests: SP memory, COP0 registers as plain storage, BREAK ending the run.
// Programs come from the RSP assembler (tools/rom_builder/rsp_assembler.hpp).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "n64_runtime/rsp/rsp_core.hpp"
#include "rsp_assembler.hpp"

namespace korvix::testing {

// Both vector units where the host has SIMD, so that every test runs on each.
inline std::vector<n64_rt::rsp::VectorBackend> rsp_backends() {
    std::vector<n64_rt::rsp::VectorBackend> all{n64_rt::rsp::VectorBackend::Portable};
    if (n64_rt::rsp::kHaveSimd) all.push_back(n64_rt::rsp::VectorBackend::Simd);
    return all;
}
inline const char* backend_name(n64_rt::rsp::VectorBackend b) {
    return b == n64_rt::rsp::VectorBackend::Simd ? "simd" : "portable";
}

class BareRsp : public n64_rt::rsp::Cop0Port {
public:
    explicit BareRsp(n64_rt::rsp::VectorBackend backend) : core(mem.data(), *this, backend) { core.reset(); }

    void load(const tools::RspProgram& p) {
        for (size_t i = 0; i < p.dmem.size(); ++i) mem[i] = p.dmem[i];
        for (size_t i = 0; i < p.imem.size(); ++i) put32(0x1000 + 4 * static_cast<uint32_t>(i), p.imem[i]);
        core.invalidate_imem();
    }
    void load(const std::string& source) { load(tools::assemble_rsp(source)); }

    // Runs from the current PC until BREAK (or `cap` instructions); returns the instructions run.
    uint64_t run(uint64_t cap = 1000000) {
        broke = false;
        return core.run(cap);
    }

    uint32_t get32(uint32_t addr) const {
        return (uint32_t{mem[addr]} << 24) | (uint32_t{mem[addr + 1]} << 16) | (uint32_t{mem[addr + 2]} << 8) | mem[addr + 3];
    }
    uint16_t get16(uint32_t addr) const { return static_cast<uint16_t>((mem[addr] << 8) | mem[addr + 1]); }
    void put32(uint32_t addr, uint32_t v) {
        for (int k = 0; k < 4; ++k) mem[addr + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
    }

    uint32_t read_cop0(unsigned reg) override { return cop0[reg]; }
    void write_cop0(unsigned reg, uint32_t value) override {
        cop0[reg] = value;
        writes.emplace_back(reg, value);
    }
    void on_break() override {
        broke = true;
        core.request_stop();
    }

    std::array<uint8_t, 0x2000> mem{};
    std::array<uint32_t, 16> cop0{};
    std::vector<std::pair<unsigned, uint32_t>> writes;
    bool broke = false;
    n64_rt::rsp::Core core;
};

}  // namespace korvix::testing
