#pragma once
// The reference runtime that generated game code runs on: the VR4300 context, the one runtime
// object that owns the machine, and the call dispatch between generated functions.
//
// Where things live (the generated build compiles exactly these ten sources; everything else is
// a header under include/n64_runtime):
//   runtime_core.cpp     the Runtime object: reset, ROM loading, call dispatch, and the
//                        memory-map dispatch of register and cartridge space (memory_map.hpp)
//   cartridge_hub.cpp    the cartridge: ROM reads and the PI with its DMA (cartridge_hub.hpp)
//   save_pak.cpp         save memory, which kind the cartridge has, and its files (save_pak.hpp,
//                        save_files.hpp)
//   audio_hub.cpp        the AI registers and their buffer queue (audio_hub.hpp)
//   n64_audio.cpp        the host sound sink behind the AI (n64_audio.hpp)
//   os_scheduler.cpp     time: the CPU's service at its safe points (deadlines, stop, pacing),
//                        COP0 Count, the field clock that captures frames (frame_capture.hpp),
//                        the watchdog; the machine clock and its deadlines in os_scheduler.hpp
//   win32_display.cpp    the game window on its own thread, paced by the VI fields; the window is
//                        Win32 (win32_display.hpp, with its decisions in display_layout.hpp)
//   f3dex2_renderer.cpp  the RSP and RDP: SP memory, registers and DMA over the RSP core, the DP
//                        command registers over the rasterizer core, both header-only in
//                        n64_runtime/rsp/ and n64_runtime/rdp/ (f3dex2_renderer.hpp)
//   overlay_hub.cpp      overlays registering their functions (overlay_hub.hpp)
//   os_events.cpp        libultra hooks: handlers by name, lifted bodies (libultra_hooks.hpp)
// Header-only devices: mi_device.hpp (MI: interrupt lines, mask, version), vi_device.hpp (VI
// registers, line counter, field number), vi_framebuffer.hpp (the VI picture for the host),
// si_device.hpp (SI and PIF RAM), joybus.hpp (the PIF's controller commands), controller_input.hpp
// (controller state from the host, the keyboard mapping), xinput_pad.hpp (a Windows game pad),
// eeprom.hpp, flash_ram.hpp and controller_pak.hpp (the save chips), trace_log.hpp (the bounded
// trace).
//
// Exceptions and interrupts run the program's own handler (cop0.hpp): an interrupt is taken at
// the first safe point (os_scheduler.hpp) once Status lets it in and code exists at the vector,
// SYSCALL and BREAK where they stand. The handler's ERET goes back through the host frames
// (host_frames.hpp) to the context it restored, on the host fiber of that guest thread
// (host_fiber.hpp), or runs on at its address when no host frame leads there. Devices raise their lines in MI_INTR and set their status bits as machine time
// passes, and a program that polls them (MI_INTR, VI_CURRENT, PI/SI/AI status, AI_LEN, Count)
// sees them move.
//
// All device state lives in Runtime and is reset by load_rom; each device holds references to the
// parts of the machine it works on, so a test builds its own Runtime. Generated code reaches the
// one runtime at a fixed address, global_runtime().
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "korvix/game_settings.hpp"
#include "n64_runtime/audio_hub.hpp"
#include "n64_runtime/cartridge_hub.hpp"
#include "n64_runtime/controller_input.hpp"
#include "n64_runtime/cop0.hpp"
#include "n64_runtime/f3dex2_renderer.hpp"
#include "n64_runtime/frame_capture.hpp"
#include "n64_runtime/host_frames.hpp"
#include "n64_runtime/libultra_hooks.hpp"
#include "n64_runtime/memory_map.hpp"
#include "n64_runtime/mi_device.hpp"
#include "n64_runtime/os_scheduler.hpp"
#include "n64_runtime/save_pak.hpp"
#include "n64_runtime/si_device.hpp"
#include "n64_runtime/tlb.hpp"
#include "n64_runtime/trace_log.hpp"
#include "n64_runtime/vi_device.hpp"
#include "n64_runtime/vr4300_fpu.hpp"
#include "n64_runtime/win32_display.hpp"

#if defined(__GNUC__)
namespace n64_rt {
// Generated memory access calls these unqualified from inside n64_rt, so these are found before
// the CRT's functions of the same names: MinGW compiles those as calls into msvcrt, one for every
// load and store of lifted code, where the builtins are a single instruction.
inline uint32_t _byteswap_ulong(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t _byteswap_uint64(uint64_t v) { return __builtin_bswap64(v); }
}  // namespace n64_rt
#endif

#if !defined(_MSC_VER) && !defined(_WIN32)
// Outside Windows no CRT provides them: the same functions for callers outside n64_rt.
using n64_rt::_byteswap_uint64;
using n64_rt::_byteswap_ulong;
#endif

namespace korvix {
struct RomImage;
}

namespace n64_rt {

inline constexpr uint32_t kBootSegmentOffset = 0x1000;   // ROM offset of the code the IPL3 loads
inline constexpr uint32_t kBootSegmentLimit = 0x100000;  // the IPL3 copies at most 1 MiB
inline constexpr uint32_t kStackTop = 0x807FFFF0;        // $sp at boot: just below the top of RDRAM

// The VR4300 register file as o32 code sees it. The FPU runs in its 32-bit mode (Status.FR = 0):
// 32 single registers, a double occupies an even/odd pair with the low word in the even register
// and the high word in the odd one. Double views of an odd register use its pair. The FPU's
// operations and their FCR31 status come from FpuOperations (vr4300_fpu.hpp).
struct CpuContext : FpuOperations<CpuContext> {
    uint64_t r[32] = {};
    uint64_t hi = 0;
    uint64_t lo = 0;
    uint32_t fcr31 = 0;
    bool cp1_cond = false;
    // The LLbit: LL and LLD set it, SC and SCD store only while it is set; ERET clears it.
    bool llbit = false;
    uint8_t* rdram = nullptr;  // 8 MiB, big-endian
    uint32_t fpr[32] = {};

    void clear_llbit() { llbit = false; }

    uint32_t fpr_u32(unsigned n) const { return fpr[n & 31]; }
    float fpr_f32(unsigned n) const { return std::bit_cast<float>(fpr[n & 31]); }
    uint64_t fpr_u64(unsigned n) const {
        const unsigned even = n & 30;
        return (static_cast<uint64_t>(fpr[even + 1]) << 32) | fpr[even];
    }
    double fpr_f64(unsigned n) const { return std::bit_cast<double>(fpr_u64(n)); }

    void set_fpr_u32(unsigned n, uint32_t v) { fpr[n & 31] = v; }
    void set_fpr_f32(unsigned n, float v) { fpr[n & 31] = std::bit_cast<uint32_t>(v); }
    void set_fpr_u64(unsigned n, uint64_t v) {
        const unsigned even = n & 30;
        fpr[even] = static_cast<uint32_t>(v);
        fpr[even + 1] = static_cast<uint32_t>(v >> 32);
    }
    void set_fpr_f64(unsigned n, double v) { set_fpr_u64(n, std::bit_cast<uint64_t>(v)); }

    // 128-bit products: low half to lo, high half to hi.
    void dmult(int64_t a, int64_t b);
    void dmultu(uint64_t a, uint64_t b);
    // The FPU instruction running: its exception site, which its coprocessor check (cop1_unusable)
    // notes, for the floating-point exception.
    uint32_t fpu_site = 0;
    // An FPU operation raised a cause whose exception is enabled (set_fpu_cause, vr4300_fpu.hpp):
    // the floating-point exception is taken at fpu_site. True: taken.
    [[gnu::cold]] bool fpu_exception(uint32_t cause);
    // What an FPU operation whose exception was taken gives: its destination register as it is
    // (as the handler left it), noted before the handler ran other FPU instructions.
    uint8_t fpu_kept = 0;
    template <typename T>
    T kept_destination() const {
        if constexpr (sizeof(T) == 4) return std::bit_cast<T>(fpr_u32(fpu_kept));
        else return std::bit_cast<T>(fpr_u64(fpu_kept));
    }
};

using RecompFunc = void (*)(CpuContext&);

class Interpreter;

// The stop request generated code polls after every taken branch and call. Relaxed on both sides:
// it orders nothing, it only has to be seen eventually, and a fenced load at every branch would
// keep the compiler from holding registers across the check.
class StopFlag {
public:
    // An atomic_flag because its operations are always inlined: the check sits in lifted functions
    // long enough that the compiler stops inlining ordinary calls into them.
    [[gnu::always_inline]] operator bool() const noexcept { return flag_.test(std::memory_order_relaxed); }
    StopFlag& operator=(bool v) noexcept {
        if (v) {
            flag_.test_and_set(std::memory_order_relaxed);
        } else {
            flag_.clear(std::memory_order_relaxed);
        }
        return *this;
    }

private:
    std::atomic_flag flag_;
};

class Runtime {
public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Accepts the three ROM byte orders; resets the machine, copies the boot segment to the entry
    // point's physical address as the IPL3 does and keeps the whole ROM for cartridge reads and PI
    // DMA. A file that does not load changes nothing.
    bool load_rom(const std::string& path);
    // Back to the state of a runtime just constructed: no ROM, no functions, every device, the
    // controller input, the trace, the watchdog limit, the capture plan and the clock reset, no
    // libultra handlers (the lifted bodies stay). Tests that use global_runtime() start here.
    void reset();
    void register_function_table(const std::unordered_map<uint32_t, RecompFunc>& table);
    // Adds functions (an overlay's) without dropping the ones already known.
    void add_functions(const std::unordered_map<uint32_t, RecompFunc>& table);
    void boot_and_run_entry();
    void run_frame_loop();

    // The bounded trace (trace_log.hpp): its size is the number of lines kept, not of calls.
    const std::vector<std::string>& trace_log() const { return trace_.lines(); }
    const TraceLog& trace_record() const { return trace_; }
    const std::vector<DmaRecord>& dma_log() const { return cartridge_.dma_log(); }
    void trace(std::string line);

    uint32_t read_cp0_count() const;
    // The CPU's safe point once its countdown has run out: the deadlines due, the stop request and
    // pacing (os_scheduler.hpp). `next_pc` is where the program goes on. True: the code must
    // return (the program is stopping).
    [[gnu::cold]] bool service(CpuContext& ctx, uint32_t next_pc);
    // An idle loop at `pc` (`j .`): machine time skips to the next deadline, which is serviced.
    [[gnu::cold]] bool idle(CpuContext& ctx, uint32_t pc);
    // A host window of the caller's own shows the picture (the native runner's): machine time is
    // held to the wall clock, as with the runtime's own window or a sound device.
    void set_wall_clock_pacing(bool on) { host_paces_.store(on); }
    // Asks the program to stop at its next check; safe from any thread.
    void request_stop();
    bool stop_requested() const { return stop_requested_.load(); }
    // The chip whose deadline came (os_scheduler.hpp).
    void on_deadline(Deadline id);

    // COP0 for MFC0/DMFC0 and MTC0/DMTC0 (cop0.hpp): the stored registers with what moves with
    // time added (Count, Random, Cause.IP2 and IP7).
    uint64_t read_cop0(unsigned reg);
    void write_cop0(unsigned reg, uint64_t value);
    Cop0& cop0() { return cop0_; }
    // ERET: true when the calling function must return (the host goes back to the frame of the
    // restored context, here or on another thread's fiber, or the context ran on and the program
    // is stopping; host_frames.hpp). Outside an exception level (EXL and ERL clear) it does
    // nothing and returns false. With `in_place` (the interpreter, in code that never returns to
    // a caller), a context with no host frame anywhere is left to the caller: false, and
    // *in_place is where it goes on.
    [[gnu::cold]] bool eret(CpuContext& ctx, uint32_t* in_place = nullptr);
    // Synchronous exceptions, taken at the instruction that raises them. `site` is that
    // instruction's address with bit 0 set when it sits in a branch delay slot: EPC is then the
    // branch's address and Cause.BD is set (exception_site()). Nothing is delivered while no code
    // exists at the vector or EXL or ERL is set: the instruction then behaves as it did before
    // exceptions were modelled.
    //
    // exception: an exception after which the program goes on past the instruction (SYSCALL,
    // BREAK, the traps): the handler runs and comes back when its ERET returns there. True: return
    // (stopping, or unwinding to an older frame).
    [[gnu::cold]] bool exception(CpuContext& ctx, Exception code, uint32_t site);
    // raise: the same for an instruction that does not complete when its exception is taken
    // (integer overflow, floating point): true when it was taken, so its result is not written;
    // abort_current_thread_ then says whether to return.
    [[gnu::cold]] bool raise(CpuContext& ctx, Exception code, uint32_t site);
    // A coprocessor instruction with its coprocessor unusable (Status.CU1 clear for COP1): the
    // handler runs (libultra's makes the FPU usable then) and the instruction runs again when its
    // ERET returns to it. True: return.
    [[gnu::cold]] bool coprocessor_unusable(CpuContext& ctx, unsigned coprocessor, uint32_t site);
    // Loads and stores that leave the RDRAM path of the memory access functions (the context
    // header's mem_read / mem_write): mapped addresses through the TLB, misaligned ones, and the
    // rest of the physical memory map (read_phys / write_phys). TLB and address-error exceptions
    // are taken here, and the access is made again once the handler returns to it. A value of
    // `size` bytes, zero-extended.
    [[gnu::cold]] uint64_t read_slow(CpuContext& ctx, uint32_t vaddr, unsigned size, uint32_t site);
    [[gnu::cold]] void write_slow(CpuContext& ctx, uint32_t vaddr, uint64_t value, unsigned size, uint32_t site);
    // The physical memory map as the memory access functions see it (memory_map.hpp): RDRAM at
    // any alignment, 4-byte register, save memory and cartridge reads, the register and save
    // memory writes; anything else reads 0 and drops the write.
    uint64_t read_phys(CpuContext& ctx, uint32_t phys, unsigned size);
    void write_phys(CpuContext& ctx, uint32_t phys, uint64_t value, unsigned size);
    // Code at `vaddr` as calls, jumps and the interpreter reach it: the lifted function to run
    // (null: none) and the RDRAM offset to interpret from (kNoCode: none). Mapped addresses go
    // through the TLB, whose refill and invalid exceptions are taken there (EPC the address
    // itself) until the handler has mapped it; a lifted function registered at a mapped address
    // runs while the mapping leads to the frame it first ran from. A misaligned address takes the
    // address error. `phys` kNoCode and no function with abort_current_thread_ set: return.
    struct CodeAt {
        RecompFunc lifted = nullptr;
        uint32_t phys = ~0u;
    };
    static constexpr uint32_t kNoCode = ~0u;
    // `site` is where a fault of the fetch is taken: the address itself, or the branch whose delay
    // slot it is.
    CodeAt code_at(CpuContext& ctx, uint32_t vaddr, uint32_t site);
    CodeAt code_at(CpuContext& ctx, uint32_t vaddr) { return code_at(ctx, vaddr, vaddr); }
    // TLBWI, TLBWR, TLBP and TLBR.
    enum class TlbOp : uint8_t { WriteIndexed, WriteRandom, Probe, Read };
    void tlb_instruction(TlbOp op);
    Tlb& tlb() { return tlb_; }
    // The frames ERET can go back to: the running guest thread's (host_frames.hpp).
    HostFrames& frames() { return *frames_; }
    // Host fibers of guest threads besides the host thread's own, live now.
    size_t guest_fibers() const { return fibers_.count(); }
    // A call whose frame is `frame` returned with the stop flag set: when that was an exception
    // return unwinding to this frame, the unwinding ends here and the program goes on.
    [[gnu::cold]] void arrive(uint32_t frame);
    // Cold: memory access inlined into generated code reaches these only off its RDRAM path, and
    // the hint lets the compiler keep the hot path short and move these calls out of the way.
    [[gnu::cold]] void pump_window_events(uint32_t vaddr);
    [[gnu::cold]] uint32_t on_mmio_read32(uint32_t phys);
    [[gnu::cold]] void on_mmio_write32(uint32_t phys, uint32_t value);
    [[gnu::cold]] uint32_t on_cart_read32(uint32_t phys) const;
    SavePak& save_pak() { return save_; }
    LibultraHooks& libultra_hooks() { return libultra_hooks_; }

    // The devices.
    MachineClock& clock() { return clock_; }
    MiDevice& mi() { return mi_; }
    ViDevice& vi() { return vi_; }
    const ViDevice& vi() const { return vi_; }
    AiDevice& ai() { return ai_; }
    SiDevice& si() { return si_; }
    // Controller input: the host layer (window, game pad) and tests write it, the PIF reads it.
    ControllerInput& controllers() { return controllers_; }
    Cartridge& cartridge() { return cartridge_; }
    RspDevice& rsp() { return rsp_; }
    // The DP command registers (by index, memory_map.hpp dp::Register): the CPU's DP window and
    // the RSP's COP0 registers 8..15 both go through here.
    DpDevice& dp() { return dp_; }
    AudioSink& audio_sink() { return ai_.sink(); }
    void set_audio_sink(std::unique_ptr<AudioSink> sink) { ai_.set_sink(std::move(sink)); }

    CpuContext& cpu() { return cpu_; }
    uint32_t entry_point() const { return entry_point_; }
    const std::vector<uint8_t>& rom() const { return cartridge_.rom(); }
    std::vector<uint8_t>& rdram() { return rdram_; }
    const std::vector<uint8_t>& rdram() const { return rdram_; }
    bool program_ended() const { return ended_; }

    // The function registered at `vaddr`, or null. The boot segment is a flat table.
    RecompFunc lookup(uint32_t vaddr) const {
        if (RecompFunc fn = lookup_flat(vaddr)) return fn;
        auto it = functions_.find(vaddr);
        return it == functions_.end() ? nullptr : it->second;
    }
    // The boot segment's table alone: null outside it or for a hole in it.
    RecompFunc lookup_flat(uint32_t vaddr) const {
        const uint32_t index = (vaddr - flat_base_) >> 2;
        return index < flat_.size() && (vaddr & 3u) == 0 ? flat_[index] : nullptr;
    }

    // Frames to capture and the field to stop after, for the next boot_and_run_entry. Unset: taken
    // from the environment at boot (frame_capture.hpp).
    std::optional<CapturePlan> capture_plan;

    // Wall-clock limit for one boot_and_run_entry (0: none); a program still running then is stopped.
    // Off by default so that a real game is never cut short; tests and tools set it.
    std::chrono::milliseconds watchdog_limit{0};

    // The options of "korvix.ini" beside the executable, read when the runtime is built; the
    // window takes them at each boot_and_run_entry.
    korvix::GameSettings game_settings;
    // The window the display thread drives (the Win32 one by default on Windows, none elsewhere);
    // tests and benchmarks put their own in. Takes effect at the next boot_and_run_entry.
    void set_host_window(HostWindowFactory factory) { display_ = std::make_unique<Display>(std::move(factory)); }
    const Display& display() const { return *display_; }

    // Set to end the program: generated code returns at its next check.
    StopFlag abort_current_thread_;

    // Runs the code that has no lifted function (n64_runtime/vr4300_interpreter.hpp).
    Interpreter& interpreter() { return *interpreter_; }
    // Where a run that interpreted code lists the addresses it started interpreting at, one a
    // line, for korvix_cli to lift next time; empty for no file.
    std::string learned_addresses_file = "runtime_learned.txt";
    // The folder of the save files (save_pak.hpp), for the next load_rom; empty: the ROM's own.
    std::filesystem::path save_folder;

private:
    void pace();
    bool interrupt_due() const;
    bool vector_installed(uint32_t vector) const;
    // An exception through `vector` would be delivered now.
    bool deliverable(uint32_t vector) const;
    // Enters the exception vector with EPC = `epc`; the host goes on at `resume` once the
    // handler's ERET comes back to it. False: go on (also when nothing was delivered).
    bool take_exception(CpuContext& ctx, Exception code, uint32_t epc, uint32_t resume, unsigned coprocessor = 0);
    // Delivers an exception through `vector` with EPC and Cause.BD (`delay_slot`), as
    // take_exception does; the handler comes back to `resume`. True: taken.
    bool deliver(CpuContext& ctx, Exception code, uint32_t epc, bool delay_slot, uint32_t resume, uint32_t vector,
                 unsigned coprocessor = 0);
    // A fault of an access to `vaddr`: BadVAddr, and for the TLB's exceptions Context, XContext and
    // EntryHi's VPN2. What came of it: the handler returned to the access (make it again), or past
    // it (a data access that `skippable` lets a handler step over, as an address error's may), or
    // the fault was not delivered (the access goes on as before exceptions were modelled), or the
    // program leaves (abort_current_thread_ set).
    enum class Fault : uint8_t { Again, Skipped, NotDelivered, Leave };
    Fault memory_fault(CpuContext& ctx, Exception code, uint32_t vaddr, uint32_t site, bool refill, bool skippable);
    // Where the program goes on past the instruction at `site`: the next one, or for one in a delay
    // slot where its branch leads (the branch decided with the registers as they are).
    uint32_t past(const CpuContext& ctx, uint32_t site) const;

public:
    // The instruction word at `pc` as the CPU fetches it (through the TLB where mapped, taking no
    // exception); 0 where there is none.
    uint32_t code_word(uint32_t pc) const;

private:
    // Whether `vaddr` goes through the TLB now: the mapped segments, but KUSEG not while ERL is set.
    bool translated(uint32_t vaddr) const;
    // The TLB's translation of `vaddr` for the running ASID (EntryHi's).
    TlbLookup translate(uint32_t vaddr, bool store) const;
    // The RDRAM or register address a data access at `vaddr` reaches, its exceptions taken;
    // kNoCode when the program must return.
    uint32_t data_phys(CpuContext& ctx, uint32_t vaddr, unsigned size, bool store, uint32_t site);
    // Runs a context from `pc` on, never returning into the caller's code: lifted functions at
    // their entries (then on at $ra, as a new thread's entry returns into the $ra it was created
    // with), the interpreter elsewhere. Returns when the program stops or unwinds.
    void continue_at(CpuContext& ctx, uint32_t pc);
    // Guest threads on host fibers (host_frames.hpp). switch_fiber makes `to` the running fiber
    // with the stop flag as `unwind` says (set: it unwinds to its frames' target, or all the way
    // when retiring) and returns once this fiber runs again.
    // `from`: the running one's host fiber when it no longer owns it; `ending`: it never runs again.
    void switch_fiber(GuestFiber& to, bool unwind, HostFiber* from = nullptr, bool ending = false);
    void start_fiber(CpuContext& ctx, uint32_t pc);
    void retire(GuestFiber& fiber);
    void retire_stale(uint32_t sp);
    void retire_all();
    // The end of the thread on a fiber: its host fiber is kept as a spare or freed.
    void end_fiber(GuestFiber& self);
    static void run_fiber(void*);
    // Sets the Timer deadline for Count's next pass of Compare.
    void arm_timer();
    void reset_machine();
    void restart_clock();
    // Points the save memory at the files of the ROM just loaded.
    void attach_saves(const std::string& rom_path, const korvix::RomImage& image);
    void sync_devices();
    void rebuild_flat_table();
    // Trace summary and learned-address file of what the interpreter ran.
    void report_interpreted();
    // Sets aside the lifted functions a DMA into RDRAM wrote other code over, and takes back those
    // whose original code it restored (functions starting inside the transfer).
    void track_lifted_code(uint32_t dram, uint32_t length);

    CpuContext cpu_;
    Cop0 cop0_;
    Tlb tlb_;
    uint64_t random_origin_ = 0;  // the instruction count at the last write of Wired
    // Where each lifted function registered at a mapped address first ran from (code_at).
    std::unordered_map<uint32_t, uint32_t> mapped_homes_;
    GuestFibers fibers_;
    HostFrames* frames_ = &fibers_.host_thread().frames;  // the running fiber's
    uint64_t fiber_switches_ = 0;
    bool fiber_memory_traced_ = false;
    std::vector<uint8_t> rdram_;
    uint32_t entry_point_ = 0;
    std::unordered_map<uint32_t, RecompFunc> functions_;
    std::vector<RecompFunc> flat_;
    uint32_t flat_base_ = 0;
    std::unordered_map<uint32_t, RecompFunc> set_aside_;  // lifted functions whose code was replaced
    TraceLog trace_;
    MachineClock clock_;
    SavePak save_{trace_};
    MiDevice mi_;
    ControllerInput controllers_;
    ViDevice vi_{clock_, mi_};
    AiDevice ai_{rdram_, clock_, mi_};
    SiDevice si_{rdram_, clock_, mi_, controllers_, save_};
    Cartridge cartridge_{rdram_, save_, clock_, mi_};
    RspDevice rsp_{rdram_, clock_, mi_};
    DpDevice dp_{rdram_, clock_, mi_, rsp_};
    // Registers of devices not modelled (DP span, RI): plain storage.
    std::unordered_map<uint32_t, uint32_t> open_registers_;
    // Kept by load_rom and reset (which drops only the handlers): generated code registers the
    // lifted bodies once, during static initialisation.
    LibultraHooks libultra_hooks_;
    std::unique_ptr<Display> display_;
    ControllerSettings controller_settings_;  // from "korvix.ini" beside the executable
    std::unique_ptr<Interpreter> interpreter_;
    FieldClock* field_clock_ = nullptr;  // during boot_and_run_entry
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> host_paces_{false};
    bool ended_ = false;
};

namespace detail {
// The one runtime lives at a fixed address so that the abort check generated code makes after
// every taken branch and call is a single load, with no guard of a function-local static. Every
// file that includes this header holds a RuntimeLifetime: the first one constructed builds the
// runtime, the last one destroyed ends it, so it exists before any static initializer that can
// name it runs (the iostreams scheme).
alignas(Runtime) inline unsigned char runtime_storage[sizeof(Runtime)];
inline int runtime_users = 0;
struct RuntimeLifetime {
    RuntimeLifetime();
    ~RuntimeLifetime();
    RuntimeLifetime(const RuntimeLifetime&) = delete;
    RuntimeLifetime& operator=(const RuntimeLifetime&) = delete;
};
static const RuntimeLifetime runtime_lifetime;
}  // namespace detail

inline Runtime& global_runtime() { return *std::launder(reinterpret_cast<Runtime*>(detail::runtime_storage)); }

// The memory access functions are defined by the context header. They are deliberately not forced
// inline: forcing them into the long functions lifted code is made of makes lifted code about
// 30% faster, but a game's segment file then takes about five times as long and twice the memory
// to compile (over half an hour and 8 GB, against under 7 minutes and 3.4 GB, for a 1 MiB boot
// segment with MinGW g++ -O2).

// Finds the function outside the boot segment, or through an alias of its address, or interprets
// the code when the address lies in RDRAM; anything else ends the program with a trace line.
void call_vaddr_slow(CpuContext& ctx, uint32_t vaddr);

// Runs the function registered for `vaddr` on `ctx`. An address with nothing registered is
// interpreted when it lies in RDRAM, and otherwise ends the program with a trace line instead of
// jumping into the void. Inline up to the boot segment's
// table; overlays and misses take the call.
// Each call is a host frame an exception return can come back to: the caller goes on at its
// return address with its stack pointer (host_frames.hpp).
inline void call_vaddr(CpuContext& ctx, uint32_t vaddr) {
    Runtime& rt = global_runtime();
    if (rt.abort_current_thread_) return;
    HostFrames& frames = rt.frames();
    const uint32_t frame = frames.push(static_cast<uint32_t>(ctx.r[31]), static_cast<uint32_t>(ctx.r[29]));
    if (RecompFunc fn = rt.lookup_flat(vaddr)) {
        fn(ctx);
    } else {
        call_vaddr_slow(ctx, vaddr);
    }
    frames.pop(frame);
    if (rt.abort_current_thread_) [[unlikely]]
        rt.arrive(frame);
}
// The safe point of lifted code at the end of a block of `instructions` (a branch, jump or call
// and the code before it since the last count): the countdown of machine time, and the service
// when it has run out. `next_pc` is where the program goes on. True: return (stopping).
[[gnu::always_inline]] inline bool safe_point(CpuContext& ctx, int32_t instructions, uint32_t next_pc) {
    Runtime& rt = global_runtime();
    if (rt.clock().count_down(instructions) > 0) return false;
    return rt.service(ctx, next_pc);
}
// Counts a block that ends without a safe point (falling into a label, a return).
[[gnu::always_inline]] inline void elapse(int32_t instructions) { global_runtime().clock().count_down(instructions); }

// Before a COP1 instruction at `site` in lifted code and the interpreter: the FPU must be usable
// (Status.CU1), or the coprocessor-unusable exception is taken first. True: return.
[[gnu::always_inline]] inline bool cop1_unusable(CpuContext& ctx, uint32_t site) {
    Runtime& rt = global_runtime();
    ctx.fpu_site = site;
    if ((rt.cop0().status() & cop0::kStatusCu1) != 0) [[likely]]
        return false;
    return rt.coprocessor_unusable(ctx, 1, site);
}

// Records the call of an identified libultra function in the trace, then runs the handler
// registered for its name or else its lifted body (libultra_hooks.hpp).
void invoke_libultra_hook(CpuContext& ctx, const char* symbol_name, uint32_t vaddr);

}  // namespace n64_rt
