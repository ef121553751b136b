// Runs functions the emitter generated from the every_template fixture (compiled into this test
// with warnings as errors) on the minimal context: the two guarded cases of the generated code,
// divisions that would trap on the host and jumps through a resolved jump table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mini_context.hpp"
#include "rom_builder.hpp"

namespace {

struct Calls {
    std::vector<uint32_t> unregistered;
    std::vector<std::string> hooks;
} g_calls;

n64_rt::Runtime g_runtime;

struct RegisteredBody {
    uint32_t vaddr;
    n64_rt::RecompFunc fn;
};
// Filled during static initialisation of the generated file, which may come before this file's.
std::vector<RegisteredBody>& registered_bodies() {
    static std::vector<RegisteredBody> bodies;
    return bodies;
}

const GeneratedFunction* find(std::string_view symbol) {
    for (size_t i = 0; i < kGeneratedFunctionCount; ++i)
        if (symbol == kGeneratedFunctions[i].symbol) return &kGeneratedFunctions[i];
    return nullptr;
}

class GeneratedCode : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls = {};
        rdram.assign(n64_rt::kRdramSize, 0);
        // The fixture image is linked at 0x80000400, physical 0x400.
        const std::vector<uint8_t> image = korvix::tools::read_file(KORVIX_FIXTURE_DIR "/every_template.bin");
        std::copy(image.begin(), image.end(), rdram.begin() + 0x400);
        ctx.rdram = rdram.data();
    }
    void run(std::string_view symbol) {
        const GeneratedFunction* f = find(symbol);
        ASSERT_NE(f, nullptr) << symbol;
        f->fn(ctx);
    }
    std::vector<uint8_t> rdram;
    n64_rt::CpuContext ctx;
};

TEST_F(GeneratedCode, EmissionCounters) {
    EXPECT_EQ(kGeneratedStats[0], 7u);  // functions
    EXPECT_EQ(kGeneratedStats[1], 1u);  // osFixtureHook
    EXPECT_EQ(kGeneratedStats[3], 0u);  // every instruction of the fixture has a template
}

struct DivCase {
    uint64_t dividend, divisor, lo, hi;
};

TEST_F(GeneratedCode, Div32GivesTheVr4300ResultWithoutTrapping) {
    const DivCase cases[] = {
        {0xFFFFFFFF80000000ull, ~0ull, 0xFFFFFFFF80000000ull, 0},  // INT32_MIN / -1
        {0x0000000080000000ull, 0xFFFFFFFFull, 0xFFFFFFFF80000000ull, 0},  // only the low words count
        {7, ~1ull, ~2ull, 1},                                      // 7 / -2 truncates
        {~6ull, 2, ~2ull, ~0ull},                                  // -7 / 2
        // By zero: HI the dividend, LO -1 against a dividend >= 0, +1 against a negative one.
        {100, 0, ~0ull, 100},
        {0x1234567800000000ull, 0xABCD00000000ull, ~0ull, 0},      // zero low words: 0 / 0
        {~4ull, 0, 1, ~4ull},
        {0x0000000080000001ull, 0, 1, 0xFFFFFFFF80000001ull},     // the low word's sign counts
    };
    for (const DivCase& c : cases) {
        SCOPED_TRACE(c.dividend);
        ctx.lo = ctx.hi = 0x5555;
        ctx.r[4] = c.dividend;
        ctx.r[5] = c.divisor;
        run("div32");
        EXPECT_EQ(ctx.r[2], c.lo);
        EXPECT_EQ(ctx.r[3], c.hi);
    }
}

TEST_F(GeneratedCode, Div64GivesTheVr4300ResultWithoutTrapping) {
    const DivCase cases[] = {
        {0x8000000000000000ull, ~0ull, 0x8000000000000000ull, 0},  // INT64_MIN / -1
        {0x8000000000000000ull, 2, 0xC000000000000000ull, 0},
        {~6ull, ~0ull, 7, 0},                                      // -7 / -1
        {~6ull, 2, ~2ull, ~0ull},
        {5, 0, ~0ull, 5},                                          // by zero
        {0x8000000000000000ull, 0, 1, 0x8000000000000000ull},
    };
    for (const DivCase& c : cases) {
        SCOPED_TRACE(c.dividend);
        ctx.lo = ctx.hi = 0x5555;
        ctx.r[4] = c.dividend;
        ctx.r[5] = c.divisor;
        run("div64");
        EXPECT_EQ(ctx.r[2], c.lo);
        EXPECT_EQ(ctx.r[3], c.hi);
    }
}

TEST_F(GeneratedCode, JumpTableReachesEveryCaseLocally) {
    for (uint64_t index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        ctx.r[4] = index;
        run("jump_table");
        EXPECT_EQ(ctx.r[2], 10 + index);
    }
    EXPECT_TRUE(g_calls.unregistered.empty());
}

TEST_F(GeneratedCode, HookStubCallsTheRuntimeWhichRunsTheLiftedBody) {
    const GeneratedFunction* hook = find("osFixtureHook");
    ASSERT_NE(hook, nullptr);
    ASSERT_EQ(registered_bodies().size(), 1u);
    EXPECT_EQ(registered_bodies()[0].vaddr, hook->vaddr);
    run("osFixtureHook");
    EXPECT_EQ(g_calls.hooks, std::vector<std::string>{"osFixtureHook"});
    EXPECT_EQ(ctx.r[2], 0x77u);  // set by the body's delay slot
}

TEST_F(GeneratedCode, StartCallsThroughTheRegisteredFunctions) {
    ctx.r[16] = 6;  // jalr div32 gets a0 = s0 = 6 from its delay slot; a1 is left from all_ops
    ctx.r[29] = 0xFFFFFFFF80100000ull;
    run("_start");
    EXPECT_TRUE(g_calls.unregistered.empty());
    EXPECT_EQ(ctx.r[4], 6u);
}

}  // namespace

namespace n64_rt {

Runtime& global_runtime() { return g_runtime; }

void call_vaddr(CpuContext& ctx, uint32_t vaddr) {
    if (const GeneratedFunction* f = [&]() -> const GeneratedFunction* {
            for (size_t i = 0; i < kGeneratedFunctionCount; ++i)
                if (kGeneratedFunctions[i].vaddr == vaddr) return &kGeneratedFunctions[i];
            return nullptr;
        }()) {
        f->fn(ctx);
        return;
    }
    g_calls.unregistered.push_back(vaddr);
}

void invoke_libultra_hook(CpuContext& ctx, const char* symbol, uint32_t vaddr) {
    g_calls.hooks.emplace_back(symbol);
    for (const RegisteredBody& body : registered_bodies())
        if (body.vaddr == vaddr) body.fn(ctx);
}

LibultraBody::LibultraBody(uint32_t vaddr, RecompFunc body) { registered_bodies().push_back({vaddr, body}); }

}  // namespace n64_rt
