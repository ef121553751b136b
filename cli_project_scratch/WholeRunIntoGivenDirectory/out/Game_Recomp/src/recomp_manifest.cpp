/*
 * Pairs the four boot-segment entry addresses with their C++ functions and turns the list into a
 * hash map.
 */
#include "korvix_ctx.hpp"
#include <unordered_map>

void func_80000400(n64_rt::CpuContext& ctx);
void func_80000460(n64_rt::CpuContext& ctx);
void func_80000474(n64_rt::CpuContext& ctx);
void func_80000500(n64_rt::CpuContext& ctx);

struct RecompEntry { uint32_t vaddr; n64_rt::RecompFunc fn; };
static const RecompEntry kRecompEntries[] = {
    { 0x80000400u, &func_80000400 },
    { 0x80000460u, &func_80000460 },
    { 0x80000474u, &func_80000474 },
    { 0x80000500u, &func_80000500 },
};

// Filled by a lambda during static initialization, with space reserved up front. emplace keeps the
// first function if an address appears twice.
extern const std::unordered_map<uint32_t, n64_rt::RecompFunc> kRecompFunctionTable = []() {
    std::unordered_map<uint32_t, n64_rt::RecompFunc> m;
    m.reserve(sizeof(kRecompEntries) / sizeof(kRecompEntries[0]));
    for (const auto& e : kRecompEntries) m.emplace(e.vaddr, e.fn);
    return m;
}();
