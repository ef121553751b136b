// The runtime object: ROM loading, reset, call dispatch, hooks, PI DMA, save memory, the watchdog,
// and the memory model of the overlay header. Tests that need no generated-code entry build their
// own Runtime; those that go through call_vaddr or the memory functions use global_runtime() and
// start from its reset().
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "korvix/format.hpp"
#include "n64_runtime/vi_framebuffer.hpp"
#include "recomp_runtime.hpp"
#include "rom_builder.hpp"

namespace {

using n64_rt::CpuContext;
using n64_rt::Runtime;
using n64_rt::global_runtime;

// The ROMs of this run in a folder of its own, one folder a test: the runtime keeps the save files
// of a ROM beside it, named after the cartridge, which every ROM here shares.
struct RomFolder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 korvix::format("tessaro_rt_{}", std::chrono::system_clock::now().time_since_epoch().count());
    RomFolder() {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~RomFolder() {
        global_runtime().reset();  // it writes what a test left in save memory, into the folder
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

std::filesystem::path temp_rom_path(const std::string& name) {
    static const RomFolder folder;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path dir = folder.path / korvix::format("{}.{}", test->test_suite_name(), test->name());
    std::filesystem::create_directories(dir);
    return dir / name;
}

// A ROM with `words` as boot code at 0x80000400 (6102 boot, so no entry adjustment) and a
// recognisable pattern after 1 MiB of code for cartridge reads.
std::string make_rom(const std::string& name, const std::vector<uint32_t>& words,
                     korvix::RomByteOrder order = korvix::RomByteOrder::BigEndian, uint32_t entry = 0x80000400) {
    korvix::tools::RomSpec spec;
    spec.entry_point = entry;
    spec.code = korvix::tools::words_to_bytes(words);
    spec.byte_order = order;
    spec.min_size = 0x1000 + 0x100000 + 0x100;
    auto bytes = korvix::tools::build_rom(spec);
    const auto path = temp_rom_path(name);
    korvix::tools::write_file(path, bytes);
    return path.string();
}

uint32_t rdram_word(const Runtime& rt, uint32_t phys) {
    const auto& ram = rt.rdram();
    return (static_cast<uint32_t>(ram[phys]) << 24) | (static_cast<uint32_t>(ram[phys + 1]) << 16) |
           (static_cast<uint32_t>(ram[phys + 2]) << 8) | ram[phys + 3];
}

TEST(RuntimeLoad, EveryByteOrderPlacesBootSegmentAtEntry) {
    const std::vector<uint32_t> code = {0x27BDFFE0u, 0x03E00008u, 0x00000000u, 0xCAFEF00Du};
    const korvix::RomByteOrder orders[] = {korvix::RomByteOrder::BigEndian, korvix::RomByteOrder::ByteSwapped,
                                           korvix::RomByteOrder::LittleEndian};
    Runtime rt;
    for (auto order : orders) {
        ASSERT_TRUE(rt.load_rom(make_rom("order.rom", code, order)));
        EXPECT_EQ(rt.entry_point(), 0x80000400u);
        for (size_t i = 0; i < code.size(); ++i) EXPECT_EQ(rdram_word(rt, 0x400 + 4 * i), code[i]);
        EXPECT_EQ(rdram_word(rt, 0x318), 0x00800000u);  // memory size left by the boot code
    }
    EXPECT_FALSE(rt.load_rom(temp_rom_path("missing.rom").string()));
    EXPECT_EQ(rt.entry_point(), 0x80000400u);  // a failed load leaves the machine as it was
}

TEST(RuntimeLoad, BootSegmentIsOneMebibyteAndCartridgeStaysReadable) {
    std::vector<uint32_t> code(0x100000 / 4 + 2, 0x11111111u);
    code[0x100000 / 4] = 0x22222222u;  // the first word past the copied megabyte
    Runtime rt;
    ASSERT_TRUE(rt.load_rom(make_rom("big.rom", code)));
    EXPECT_EQ(rdram_word(rt, 0x400 + 0xFFFFC), 0x11111111u);
    EXPECT_EQ(rdram_word(rt, 0x400 + 0x100000), 0u);
    EXPECT_EQ(rt.on_cart_read32(0x10001000u + 0x100000), 0x22222222u);
    EXPECT_EQ(rt.on_cart_read32(0x10000000u), 0x80371240u);
    EXPECT_EQ(rt.on_cart_read32(0x1FFFFFFCu), 0u);  // past the ROM
}

// Everything a program can change is back to power-on after the next load_rom.
TEST(RuntimeLoad, LoadRomResetsEveryDevice) {
    Runtime rt;
    const std::string rom = make_rom("reset.rom", {0});
    ASSERT_TRUE(rt.load_rom(rom));
    rt.clock().use_manual_time(true);
    rt.rdram()[0x2000] = 0x55;
    rt.save_pak().sram_write32(0x08000000u, 0xAABBCCDDu);
    rt.on_mmio_write32(0x0430000Cu, 0xAAAu);       // MI_INTR_MASK: every line on
    rt.on_mmio_write32(0x04400000u, 0x3002u);      // VI_CTRL
    rt.on_mmio_write32(0x04500000u, 0x1000u);      // AI_DRAM_ADDR
    rt.on_mmio_write32(0x04500004u, 0x1000u);      // AI_LEN: a buffer plays
    rt.on_mmio_write32(0x04600004u, 0x10001000u);  // PI DMA
    rt.on_mmio_write32(0x0460000Cu, 7u);
    rt.on_mmio_write32(0x04800010u, 0x1FC007C0u);  // SI block into PIF RAM
    rt.on_mmio_write32(0x04040010u, 0x12u);        // SP register
    rt.on_mmio_write32(0x04700004u, 0x34u);        // RI, plain storage
    rt.trace("before");
    rt.clock().advance(std::chrono::milliseconds(1));  // the PI and SI transfers finish
    ASSERT_NE(rt.on_mmio_read32(0x04300008u), 0u);
    ASSERT_TRUE(rt.load_rom(rom));
    EXPECT_EQ(rt.rdram()[0x2000], 0u);
    // Save memory keeps its contents, as the battery does: written to its file and read back.
    EXPECT_EQ(rt.save_pak().sram_read32(0x08000000u), 0xAABBCCDDu);
    EXPECT_EQ(rt.on_mmio_read32(0x0430000Cu), 0u);
    EXPECT_EQ(rt.on_mmio_read32(0x04300008u), 0u);
    EXPECT_EQ(rt.on_mmio_read32(0x04400000u), 0u);
    EXPECT_EQ(rt.on_mmio_read32(0x04500004u), 0u);
    EXPECT_EQ(rt.on_mmio_read32(0x0450000Cu), 0u);
    EXPECT_EQ(rt.on_mmio_read32(0x04600010u), 0u);
    EXPECT_EQ(rt.on_mmio_read32(0x04800018u), 0u);
    EXPECT_EQ(rt.on_mmio_read32(0x04040010u), n64_rt::sp::kStatusHalt);  // SP_STATUS: halted, as at power-on
    EXPECT_EQ(rt.on_mmio_read32(0x04700004u), 0u);
    EXPECT_TRUE(rt.dma_log().empty());
    for (const std::string& line : rt.trace_log()) EXPECT_EQ(line.rfind("Save: ", 0), 0u) << line;
}

TEST(RuntimeLoad, ResetForgetsRomFunctionsAndLimits) {
    Runtime rt;
    ASSERT_TRUE(rt.load_rom(make_rom("forget.rom", {0})));
    rt.register_function_table({{0x80000400u, [](CpuContext&) {}}});
    rt.watchdog_limit = std::chrono::milliseconds(5);
    rt.clock().use_manual_time(true);
    rt.reset();
    EXPECT_TRUE(rt.rom().empty());
    EXPECT_EQ(rt.lookup(0x80000400u), nullptr);
    EXPECT_EQ(rt.watchdog_limit.count(), 0);
    EXPECT_FALSE(rt.clock().manual_time());
}

// Generated code reaches the runtime through global_runtime(); each of these tests starts from its
// reset.
class RuntimeDispatch : public ::testing::Test {
protected:
    void SetUp() override { global_runtime().reset(); }
};
using RuntimeWatchdog = RuntimeDispatch;
using RuntimeMemoryModel = RuntimeDispatch;

int g_calls = 0;
void count_call(CpuContext&) { ++g_calls; }
void call_unknown(CpuContext& ctx) {
    n64_rt::call_vaddr(ctx, 0xB0123454u);  // cartridge space: no RDRAM to interpret
    if (global_runtime().abort_current_thread_) return;
    ++g_calls;  // must not run
}
void call_overlay(CpuContext& ctx) {
    n64_rt::call_vaddr(ctx, 0x80400000u);
    n64_rt::call_vaddr(ctx, 0x80000404u);
}
void entry_hooks(CpuContext& ctx) {
    n64_rt::invoke_libultra_hook(ctx, "osPiStartDma", 0x80001230u);
    ctx.r[2] = ctx.r[29];
}

TEST_F(RuntimeDispatch, UnknownAddressTracesAndStops) {
    ASSERT_TRUE(global_runtime().load_rom(make_rom("dispatch.rom", {0})));
    g_calls = 0;
    global_runtime().register_function_table({{0x80000400u, &call_unknown}});
    global_runtime().boot_and_run_entry();
    global_runtime().run_frame_loop();
    EXPECT_EQ(g_calls, 0);
    EXPECT_TRUE(global_runtime().abort_current_thread_);
    const auto& trace = global_runtime().trace_log();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), "call_vaddr: no function registered at 0xb0123454");
}

TEST_F(RuntimeDispatch, FlatTableAndOverlayMapBothResolve) {
    ASSERT_TRUE(global_runtime().load_rom(make_rom("overlay.rom", {0})));
    g_calls = 0;
    global_runtime().register_function_table({{0x80000400u, &call_overlay}, {0x80000404u, &count_call}});
    n64_rt::register_overlay([](std::unordered_map<uint32_t, n64_rt::RecompFunc>& t) { t[0x80400000u] = &count_call; });
    global_runtime().boot_and_run_entry();
    EXPECT_EQ(g_calls, 2);
    EXPECT_FALSE(global_runtime().abort_current_thread_);
    EXPECT_EQ(global_runtime().lookup(0x80000402u), nullptr);  // unaligned never matches
    EXPECT_EQ(global_runtime().lookup(0x80100400u), nullptr);  // just past the flat table
}

TEST_F(RuntimeDispatch, EntryRunsOnOneContextWithStackNearTopAndHooksTraced) {
    ASSERT_TRUE(global_runtime().load_rom(make_rom("hooks.rom", {0})));
    global_runtime().register_function_table({{0x80000400u, &entry_hooks}});
    global_runtime().boot_and_run_entry();
    global_runtime().run_frame_loop();
    EXPECT_EQ(global_runtime().cpu().r[2], 0xFFFFFFFF807FFFF0ull);
    const auto& trace = global_runtime().trace_log();
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[1], "libultra hook: osPiStartDma at 0x80001230");
    EXPECT_TRUE(global_runtime().program_ended());
}

// A lifted body registered the way generated code registers it: by a static object, before main
// and before any ROM is loaded.
constexpr uint32_t kHookedAt = 0x80000420u;
void lifted_recv(CpuContext& ctx) { ctx.r[2] = 0xB0D1u; }
const n64_rt::LibultraBody lifted_recv_registration(kHookedAt, &lifted_recv);
void recv_handler(CpuContext& ctx, uint32_t vaddr) { ctx.r[2] = 0x4A000000u | (vaddr & 0xFFFFu); }

// After the fixture's reset, which like load_rom keeps the lifted bodies.
TEST_F(RuntimeDispatch, LibultraHookRunsHandlerByNameThenLiftedBodyThenOnlyTraces) {
    ASSERT_TRUE(global_runtime().load_rom(make_rom("hookbody.rom", {0})));
    struct Case {
        const char* what;
        const char* handler_name;  // null: no handler
        const char* symbol;
        uint32_t vaddr;
        uint64_t r2;
    };
    constexpr uint64_t kUntouched = 0x5555;
    const Case cases[] = {
        {"lifted body", nullptr, "osRecvMesg", kHookedAt, 0xB0D1u},
        {"handler replaces the body", "osRecvMesg", "osRecvMesg", kHookedAt, 0x4A000420u},
        {"handler for another name", "osSendMesg", "osRecvMesg", kHookedAt, 0xB0D1u},
        {"no body at the address", nullptr, "osRecvMesg", 0x80000500u, kUntouched},
        {"handler without a body", "osRecvMesg", "osRecvMesg", 0x80000500u, 0x4A000500u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.handler_name) n64_rt::register_libultra_handler(c.handler_name, &recv_handler);
        CpuContext ctx;
        ctx.r[2] = kUntouched;
        const size_t before = global_runtime().trace_log().size();
        n64_rt::invoke_libultra_hook(ctx, c.symbol, c.vaddr);
        if (c.handler_name) n64_rt::register_libultra_handler(c.handler_name, nullptr);
        EXPECT_EQ(ctx.r[2], c.r2);
        ASSERT_EQ(global_runtime().trace_log().size(), before + 1);
        EXPECT_EQ(global_runtime().trace_log().back(),
                  korvix::format("libultra hook: {} at {:#010x}", c.symbol, c.vaddr));
    }
    EXPECT_EQ(global_runtime().libultra_hooks().handler("osRecvMesg"), nullptr);

    // reset drops the handlers a runtime was given and keeps the bodies the program brought.
    n64_rt::register_libultra_handler("osRecvMesg", &recv_handler);
    global_runtime().reset();
    EXPECT_EQ(global_runtime().libultra_hooks().handler("osRecvMesg"), nullptr);
    EXPECT_EQ(global_runtime().libultra_hooks().body(kHookedAt), &lifted_recv);
}

TEST_F(RuntimeDispatch, MissingEntryFunctionEndsCleanly) {
    // An entry point past the end of RDRAM can neither be lifted nor interpreted.
    ASSERT_TRUE(global_runtime().load_rom(make_rom("noentry.rom", {0}, korvix::RomByteOrder::BigEndian, 0x80900000u)));
    global_runtime().register_function_table({});
    global_runtime().boot_and_run_entry();
    global_runtime().run_frame_loop();
    EXPECT_TRUE(global_runtime().abort_current_thread_);
    EXPECT_EQ(global_runtime().trace_log().back(), "Boot: no function registered at the entry point 0x80900000");
}

void spin(CpuContext&) {
    while (!global_runtime().abort_current_thread_) {
    }
}

TEST_F(RuntimeWatchdog, StopsASpinningProgram) {
    ASSERT_TRUE(global_runtime().load_rom(make_rom("spin.rom", {0})));
    global_runtime().register_function_table({{0x80000400u, &spin}});
    global_runtime().watchdog_limit = std::chrono::milliseconds(50);
    global_runtime().boot_and_run_entry();
    EXPECT_EQ(global_runtime().trace_log().back(), "Watchdog: program stopped after 50 ms");
}

void hook_a_million_times(CpuContext& ctx) {
    for (int i = 0; i < 1000000; ++i) n64_rt::invoke_libultra_hook(ctx, "osGetTime", 0x80001230u);
    n64_rt::invoke_libultra_hook(ctx, "osStopThread", 0x80001300u);
}

TEST_F(RuntimeDispatch, AMillionHookCallsLeaveASmallTraceWithTheirCount) {
    ASSERT_TRUE(global_runtime().load_rom(make_rom("million.rom", {0})));
    global_runtime().register_function_table({{0x80000400u, &hook_a_million_times}});
    global_runtime().boot_and_run_entry();
    const auto& trace = global_runtime().trace_log();
    const size_t full = n64_rt::TraceLog::kFullLines;
    ASSERT_EQ(trace.size(), full + 3);
    EXPECT_EQ(trace[1], "libultra hook: osGetTime at 0x80001230");
    EXPECT_EQ(trace[full - 1], "libultra hook: osGetTime at 0x80001230");
    EXPECT_EQ(trace[full], "Trace: the first 4096 entries are above; from here each distinct entry once, with its count");
    // 1000000 calls, of which 4095 are among the first 4096 lines (the boot line is the first).
    EXPECT_EQ(trace[full + 1], "libultra hook: osGetTime at 0x80001230 (995905 times)");
    EXPECT_EQ(trace[full + 2], "libultra hook: osStopThread at 0x80001300");
    EXPECT_EQ(global_runtime().trace_record().total(), 1000002u);
}

TEST(TraceLog, KeepsFirstLinesThenCountsDistinctOnesUpToALimit) {
    n64_rt::TraceLog log;
    const size_t full = n64_rt::TraceLog::kFullLines, distinct = n64_rt::TraceLog::kMaxDistinct;
    for (size_t i = 0; i < full; ++i) log.add("line " + std::to_string(i % 7));
    EXPECT_EQ(log.lines().size(), full);
    EXPECT_EQ(log.lines()[8], "line 1");
    for (size_t i = 0; i < distinct + 5; ++i) log.add("later " + std::to_string(i));
    log.add("later 3");
    log.add("later 3");
    for (size_t i = 0; i < 3; ++i) log.add("never counted " + std::to_string(i));
    log.add("later 0");
    ASSERT_EQ(log.lines().size(), full + 1 + distinct + 1);
    EXPECT_EQ(log.lines()[full + 1], "later 0 (2 times)");
    EXPECT_EQ(log.lines()[full + 4], "later 3 (3 times)");
    EXPECT_EQ(log.lines()[full + distinct], "later 1023");
    EXPECT_EQ(log.lines().back(), "Trace: 8 more entries of other lines not kept");
    EXPECT_EQ(log.total(), full + distinct + 5 + 2 + 3 + 1);
    log.clear();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(log.total(), 0u);
}

TEST(RuntimeHardware, PiDmaCopiesCartridgeIntoRdramAndLogs) {
    std::vector<uint32_t> code(64);
    for (uint32_t i = 0; i < code.size(); ++i) code[i] = 0xA0B0C000u + i;
    Runtime rt;
    ASSERT_TRUE(rt.load_rom(make_rom("dma.rom", code)));
    rt.on_mmio_write32(0x04600000u, 0x80200000u);  // KSEG0 address: the PI keeps 24 bits
    rt.on_mmio_write32(0x04600004u, 0x10001010u);
    rt.on_mmio_write32(0x0460000Cu, 16 - 1);
    ASSERT_EQ(rt.dma_log().size(), 1u);
    EXPECT_EQ(rt.dma_log()[0].dram_addr, 0x200000u);
    EXPECT_EQ(rt.dma_log()[0].cart_addr, 0x10001010u);
    EXPECT_EQ(rt.dma_log()[0].length, 16u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(rdram_word(rt, 0x200000 + 4 * i), 0xA0B0C004u + i);
    EXPECT_EQ(rdram_word(rt, 0x200010), 0u);
    // A transfer running past the end of RDRAM is cut there.
    rt.on_mmio_write32(0x04600000u, 0x007FFFF8u);
    rt.on_mmio_write32(0x0460000Cu, 0xFF);
    EXPECT_EQ(rdram_word(rt, 0x7FFFFC), 0xA0B0C005u);
    EXPECT_EQ(rt.dma_log().size(), 2u);
    // Registers of devices not modelled are plain storage.
    rt.on_mmio_write32(0x04700004u, 0x00100000u);
    EXPECT_EQ(rt.on_mmio_read32(0x04700004u), 0x00100000u);
    EXPECT_EQ(rt.on_mmio_read32(0x04700008u), 0u);
}

TEST(RuntimeHardware, SaveMemoryWordsAndDmaBothWays) {
    Runtime rt;
    ASSERT_TRUE(rt.load_rom(make_rom("sram.rom", {0})));
    rt.save_pak().sram_write32(0x08000010u, 0x12345678u);
    EXPECT_EQ(rt.save_pak().sram_read32(0x08000010u), 0x12345678u);
    EXPECT_EQ(rt.save_pak().sram_read32(0x08008010u), 0x12345678u);  // the 32 KiB chip repeats
    // SRAM -> RDRAM by PI DMA, then RDRAM -> SRAM.
    rt.on_mmio_write32(0x04600000u, 0x1000u);
    rt.on_mmio_write32(0x04600004u, 0x08000010u);
    rt.on_mmio_write32(0x0460000Cu, 3);
    EXPECT_EQ(rdram_word(rt, 0x1000), 0x12345678u);
    rt.on_mmio_write32(0x04600004u, 0x08000100u);
    rt.on_mmio_write32(0x04600008u, 3);
    EXPECT_EQ(rt.save_pak().sram_read32(0x08000100u), 0x12345678u);
}

// The memory model of the overlay header's own copy of the memory access functions, and the
// runtime's physical memory map behind them; with no exception vector, misaligned and mapped
// addresses read the bytes they name, as before exceptions were modelled.
TEST_F(RuntimeMemoryModel, RangesWidthsAndByteOrder) {
    constexpr uint32_t kSite = 0x80000400u;
    ASSERT_TRUE(global_runtime().load_rom(make_rom("mem.rom", {0x01020304u})));
    auto& ctx = global_runtime().cpu();
    ctx.rdram = global_runtime().rdram().data();
    EXPECT_EQ(n64_rt::mem_read<uint32_t>(ctx, 0x80000400u, kSite), 0x01020304u);
    EXPECT_EQ(n64_rt::mem_read<uint32_t>(ctx, 0xA0000400u, kSite), 0x01020304u);  // KSEG1 folds onto RDRAM
    EXPECT_EQ(n64_rt::mem_read<uint16_t>(ctx, 0x80000402u, kSite), 0x0304u);
    EXPECT_EQ(n64_rt::mem_read<int8_t>(ctx, 0x80000401u, kSite), 2);
    n64_rt::mem_write<uint64_t>(ctx, 0x80001000u, 0x1122334455667788ull, kSite);
    EXPECT_EQ(rdram_word(global_runtime(), 0x1000), 0x11223344u);
    EXPECT_EQ(n64_rt::mem_read<uint64_t>(ctx, 0x80001000u, kSite), 0x1122334455667788ull);
    EXPECT_EQ(n64_rt::mem_read<uint32_t>(ctx, 0x807FFFFEu, kSite), 0u);  // straddles the end of RDRAM
    EXPECT_EQ(n64_rt::mem_read<uint32_t>(ctx, 0xB0000000u, kSite), 0x80371240u);
    EXPECT_EQ(n64_rt::mem_read<uint16_t>(ctx, 0xB0000000u, kSite), 0u);
    EXPECT_EQ(n64_rt::mem_read<uint32_t>(ctx, 0xA5000000u, kSite), 0xFFFFFFFFu);
    n64_rt::mem_write<uint64_t>(ctx, 0xA4400000u, 0x0000000300100000ull, kSite);  // two word writes
    EXPECT_EQ(global_runtime().on_mmio_read32(0x04400000u), 3u);
    EXPECT_EQ(global_runtime().on_mmio_read32(0x04400004u), 0x00100000u);
    n64_rt::mem_write<uint8_t>(ctx, 0xA8000000u, 0x00, kSite);                     // narrow save write dropped
    EXPECT_EQ(global_runtime().save_pak().sram_read32(0x08000000u), 0xFFFFFFFFu);  // blank SRAM
    n64_rt::mem_write<uint32_t>(ctx, 0xA8000000u, 0xDEADBEEFu, kSite);
    EXPECT_EQ(n64_rt::mem_read<uint32_t>(ctx, 0xA8000000u, kSite), 0xDEADBEEFu);
    EXPECT_EQ(n64_rt::mem_read<uint32_t>(ctx, 0x80001002u, kSite), 0x33445566u);  // misaligned
    EXPECT_EQ(n64_rt::mem_read<uint16_t>(ctx, 0x00001001u, kSite), 0x2233u);      // KUSEG, no TLB entry
    n64_rt::mem_write<uint32_t>(ctx, 0xC0001001u, 0xA1B2C3D4u, kSite);            // KSSEG, misaligned
    EXPECT_EQ(rdram_word(global_runtime(), 0x1000), 0x11A1B2C3u);
}

TEST(ViFrame, ConvertsBothPixelFormats) {
    std::vector<uint8_t> ram(0x800000, 0);
    // 16-bit: white, pure red; 32-bit: one pixel 0x10203040.
    ram[0x100] = 0xFF; ram[0x101] = 0xFF;
    ram[0x102] = 0xF8; ram[0x103] = 0x00;
    ram[0x200] = 0x10; ram[0x201] = 0x20; ram[0x202] = 0x30; ram[0x203] = 0x40;
    auto f16 = n64_rt::convert_vi_frame(ram, 0x3002, 0x80000100u, 2, 1);
    ASSERT_EQ(f16.pixels.size(), 2u);
    EXPECT_EQ(f16.pixels[0], 0xFFFFFFu);
    EXPECT_EQ(f16.pixels[1], 0xFF0000u);
    auto f32 = n64_rt::convert_vi_frame(ram, 3, 0x200, 1, 1);
    EXPECT_EQ(f32.pixels.at(0), 0x102030u);
    EXPECT_TRUE(n64_rt::convert_vi_frame(ram, 0, 0x200, 320, 240).pixels.empty());  // VI blanked
    auto edge = n64_rt::convert_vi_frame(ram, 3, 0x7FFFFC, 2, 1);  // second pixel past RDRAM
    EXPECT_EQ(edge.pixels.size(), 2u);
    EXPECT_EQ(edge.pixels[1], 0u);
}

}  // namespace
