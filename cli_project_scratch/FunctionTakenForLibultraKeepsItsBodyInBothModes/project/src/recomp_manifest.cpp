/*
 * Builds the lookup table from guest address to C++ function for the two boot-segment entry
 * points.
 */
#include "korvix_ctx.hpp"
#include <unordered_map>

void func_80000400(n64_rt::CpuContext& ctx);
void osPiRawStartDma_80000430(n64_rt::CpuContext& ctx);

struct RecompEntry { uint32_t vaddr; n64_rt::RecompFunc fn; };
static const RecompEntry kRecompEntries[] = {
    { 0x80000400u, &func_80000400 },
    { 0x80000430u, &osPiRawStartDma_80000430 },
};

// A const at namespace scope has internal linkage by default; extern makes this table visible to
// other source files.
extern const std::unordered_map<uint32_t, n64_rt::RecompFunc> kRecompFunctionTable = []() {
    std::unordered_map<uint32_t, n64_rt::RecompFunc> m;
    m.reserve(sizeof(kRecompEntries) / sizeof(kRecompEntries[0]));
    for (const auto& e : kRecompEntries) m.emplace(e.vaddr, e.fn);
    return m;
}();
