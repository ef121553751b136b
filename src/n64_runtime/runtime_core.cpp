#include "n64_runtime/runtime_core.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "korvix/format.hpp"
#include "n64_analyzer/rom_loader.hpp"
#include "n64_runtime/save_files.hpp"
#include "n64_runtime/vr4300_interpreter.hpp"
#include "n64_runtime/win32_api.hpp"
#include "n64_runtime/win32_display.hpp"
#include "n64_runtime/xinput_pad.hpp"

namespace n64_rt {

namespace {

// The base of the DP command registers' window.
constexpr uint32_t kDpCommandBase = [] {
    for (const DeviceWindow& w : kDeviceWindows)
        if (w.device == Device::DpCommand) return w.base;
    return 0u;
}();

// 64x64 -> 128 bit unsigned product from 32-bit halves (no compiler extension needed).
void mul_u128(uint64_t a, uint64_t b, uint64_t& high, uint64_t& low) {
    const uint64_t a_lo = a & 0xFFFFFFFFu, a_hi = a >> 32;
    const uint64_t b_lo = b & 0xFFFFFFFFu, b_hi = b >> 32;
    const uint64_t ll = a_lo * b_lo, lh = a_lo * b_hi, hl = a_hi * b_lo, hh = a_hi * b_hi;
    const uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    low = (mid << 32) | (ll & 0xFFFFFFFFu);
    high = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
}

// The folder of the running executable, where the launcher puts "korvix.ini"; empty if unknown.
std::filesystem::path executable_dir() {
    std::error_code ec;
#ifdef _WIN32
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    return std::filesystem::path(std::wstring(buffer, n)).parent_path();
#else
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
#endif
}

// The text of "korvix.ini" beside the executable; nothing when there is none.
std::optional<std::string> read_settings_text() {
    const std::filesystem::path dir = executable_dir();
    if (dir.empty()) return std::nullopt;
    std::ifstream in(dir / korvix::kSettingsFileName, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

void CpuContext::dmult(int64_t a, int64_t b) {
    uint64_t high = 0, low = 0;
    mul_u128(static_cast<uint64_t>(a), static_cast<uint64_t>(b), high, low);
    // Signed correction of the unsigned product's high half.
    if (a < 0) high -= static_cast<uint64_t>(b);
    if (b < 0) high -= static_cast<uint64_t>(a);
    lo = low;
    hi = high;
}

void CpuContext::dmultu(uint64_t a, uint64_t b) { mul_u128(a, b, hi, lo); }

bool CpuContext::fpu_exception(uint32_t) {
    Runtime& rt = global_runtime();
    if (&rt.cpu() != this) return false;
    fpu_kept = static_cast<uint8_t>((rt.code_word(cop0::site_pc(fpu_site)) >> 6) & 31);  // fd
    return rt.raise(*this, Exception::FloatingPoint, fpu_site);
}

Runtime::Runtime()
    : rdram_(kRdramSize, 0),
      display_(std::make_unique<Display>(default_host_window())),
      interpreter_(std::make_unique<Interpreter>(*this)) {
    // Without the file the display keeps the launcher's defaults and there is no rumble pak.
    if (const std::optional<std::string> ini = read_settings_text()) {
        std::istringstream for_display(*ini), for_controllers(*ini);
        korvix::parse_settings(for_display, game_settings);
        controller_settings_ = parse_controller_settings(for_controllers);
    }
    cpu_.rdram = rdram_.data();
    // The RSP's COP0 8-15 take the CPU's path to the DP command registers.
    rsp_.set_dp_window({this,
                        [](void* rt, unsigned index) {
                            return static_cast<Runtime*>(rt)->on_mmio_read32(kDpCommandBase + 4 * index);
                        },
                        [](void* rt, unsigned index, uint32_t value) {
                            static_cast<Runtime*>(rt)->on_mmio_write32(kDpCommandBase + 4 * index, value);
                        }});
    controllers_.set_pad(make_host_pad());
    controllers_.apply(controller_settings_);
}

Runtime::~Runtime() = default;

void Runtime::trace(std::string line) { trace_.add(std::move(line)); }

void Runtime::reset_machine() {
    std::fill(rdram_.begin(), rdram_.end(), uint8_t{0});
    cpu_ = CpuContext{};
    cpu_.rdram = rdram_.data();
    cop0_.reset();
    tlb_.reset();
    mapped_homes_.clear();
    random_origin_ = 0;
    retire_all();
    frames_->reset();
    trace_.clear();
    save_.reset();
    mi_.reset();
    vi_.reset();
    ai_.reset();
    si_.reset();
    cartridge_.reset();
    rsp_.reset();
    dp_.reset();
    open_registers_.clear();
    abort_current_thread_ = false;
    stop_requested_ = false;
    ended_ = false;
    restart_clock();
}

void Runtime::restart_clock() {
    clock_.restart();
    clock_.set_paced(false);
    vi_.retime();
    ai_.retime();
    si_.retime();
    cartridge_.retime();
    arm_timer();
}

void Runtime::reset() {
    clock_.use_manual_time(false);
    reset_machine();
    controllers_.reset();
    controllers_.apply(controller_settings_);
    cartridge_.clear_rom();
    entry_point_ = 0;
    functions_.clear();
    set_aside_.clear();
    flat_.clear();
    flat_base_ = 0;
    libultra_hooks_.clear_handlers();
    watchdog_limit = std::chrono::milliseconds{0};
    capture_plan.reset();
    interpreter_->reset_statistics();
}

bool Runtime::load_rom(const std::string& path) {
    auto image = korvix::load_rom_file(path);
    if (!image) return false;
    reset_machine();
    cartridge_.set_rom(std::move(image->bytes));
    entry_point_ = image->entry_point;
    attach_saves(path, *image);
    // What the IPL3 leaves for libultra: TV type NTSC, ROM base, reset type, memory size.
    auto put_word = [&](uint32_t phys, uint32_t value) {
        const uint32_t be = _byteswap_ulong(value);
        std::memcpy(rdram_.data() + phys, &be, 4);
    };
    put_word(0x300, 1);
    put_word(0x308, 0xB0000000u);
    put_word(0x30C, 0);
    put_word(0x318, kRdramSize);
    const std::vector<uint8_t>& rom = cartridge_.rom();
    const uint32_t phys = entry_point_ & 0x1FFFFFFFu;
    if (rom.size() > kBootSegmentOffset && phys < kRdramSize) {
        size_t count = std::min<size_t>(rom.size() - kBootSegmentOffset, kBootSegmentLimit);
        count = std::min<size_t>(count, kRdramSize - phys);
        std::memcpy(rdram_.data() + phys, rom.data() + kBootSegmentOffset, count);
    }
    // The boot segment holds its original code again.
    for (const auto& [vaddr, fn] : set_aside_) functions_[vaddr] = fn;
    set_aside_.clear();
    rebuild_flat_table();
    return true;
}

void Runtime::on_deadline(Deadline id) {
    switch (id) {
    case Deadline::Vi: vi_.sync(); break;
    case Deadline::Ai: ai_.sync(); break;
    case Deadline::Pi: cartridge_.sync(); break;
    case Deadline::Si: si_.sync(); break;
    case Deadline::Timer:
        cop0_.set_cause(cop0_.cause() | cop0::kCauseIp7);
        arm_timer();
        break;
    case Deadline::Capture:
        if (field_clock_) field_clock_->on_deadline();
        break;
    // Chips that run alongside the CPU catch up to now here (os_scheduler.hpp).
    case Deadline::Rsp: rsp_.sync(); break;
    case Deadline::Rdp: dp_.sync(); break;
    }
}

void Runtime::attach_saves(const std::string& rom_path, const korvix::RomImage& image) {
    // Beside the ROM whatever the current folder is, so that every way of starting the game finds
    // the same saves.
    std::error_code ec;
    const std::filesystem::path rom = std::filesystem::absolute(rom_path, ec);
    SaveSetup setup;
    setup.folder = !save_folder.empty() ? save_folder : ec ? std::filesystem::path() : rom.parent_path();
    setup.stem = save_file_stem(image.cart_code, image.title);
    setup.save_type = game_settings.save_type;
    setup.memory_pak = controllers_.memory_pak();
    save_.attach(setup);
}

void Runtime::sync_devices() {
    rsp_.sync();
    dp_.sync();
    vi_.sync();
    ai_.sync();
    si_.sync();
    cartridge_.sync();
}

uint32_t Runtime::on_mmio_read32(uint32_t phys) {
    const Device device = device_at(phys);
    const uint32_t offset = window_offset(phys);
    switch (device) {
    case Device::Rsp: return rsp_.read32(offset);
    case Device::DpCommand:
        rsp_.sync();  // what the RSP has sent the DP by now
        return dp_.read32(offset);
    case Device::Mi:
        // The timed devices raise the lines that came due since they were last looked at.
        if (offset == mi::kIntr) sync_devices();
        return mi_.read32(offset);
    case Device::Vi: return vi_.read32(offset);
    case Device::Ai: return ai_.read32(offset);
    case Device::Pi: return cartridge_.read32(offset);
    case Device::Si: return si_.read32(offset);
    default: {
        auto it = open_registers_.find(phys);
        return it == open_registers_.end() ? 0 : it->second;
    }
    }
}

void Runtime::on_mmio_write32(uint32_t phys, uint32_t value) {
    const Device device = device_at(phys);
    const uint32_t offset = window_offset(phys);
    switch (device) {
    case Device::Rsp: rsp_.write32(offset, value); break;
    case Device::DpCommand: dp_.write32(offset, value); break;
    case Device::Mi: mi_.write32(offset, value); break;
    case Device::Vi: vi_.write32(offset, value); break;
    case Device::Ai: ai_.write32(offset, value); break;
    case Device::Pi: {
        const size_t transfers = cartridge_.dma_log().size();
        cartridge_.write32(offset, value);
        if (cartridge_.dma_log().size() != transfers) {
            const DmaRecord& dma = cartridge_.dma_log().back();
            track_lifted_code(dma.dram_addr, dma.length);
        }
        break;
    }
    case Device::Si: si_.write32(offset, value); break;
    default: open_registers_[phys] = value; break;
    }
    // A line or mask just changed may let an interrupt in: the next safe point delivers it.
    if (interrupt_due()) clock_.request_service();
}

void Runtime::track_lifted_code(uint32_t dram, uint32_t length) {
    // Lifted functions were translated from the boot segment's bytes in the ROM. A DMA that puts
    // other bytes over the start of one leaves its lifted form stale: it is set aside and the
    // interpreter runs what is there now, until a later DMA brings the original bytes back. Where a
    // function ends is not known here, so only functions starting inside the transfer are judged,
    // by the words the transfer wrote up to the next function (a DMA of data just behind a
    // function's code must not condemn it).
    const std::vector<uint8_t>& rom = cartridge_.rom();
    const uint32_t base = entry_point_ & 0x1FFFFFFFu;
    if (rom.size() <= kBootSegmentOffset || base >= kRdramSize) return;
    const auto segment = static_cast<uint32_t>(std::min<uint64_t>({rom.size() - kBootSegmentOffset, flat_.size() * 4ull,
                                                                     uint64_t{kRdramSize} - base}));
    const uint64_t lo = std::max<uint64_t>(dram, base);
    const uint64_t hi = std::min<uint64_t>(uint64_t{dram} + length, uint64_t{base} + segment);
    if (lo >= hi) return;
    const auto has_function = [&](uint32_t word) {
        return flat_[word] != nullptr || set_aside_.count(flat_base_ + 4 * word) != 0;
    };
    const auto first = static_cast<uint32_t>((lo - base + 3) / 4);
    const auto last = static_cast<uint32_t>((hi - base) / 4);
    for (uint32_t word = first; word < last;) {
        if (!has_function(word)) {
            ++word;
            continue;
        }
        uint32_t end = word + 1;
        while (end < last && !has_function(end)) ++end;
        const uint32_t vaddr = flat_base_ + 4 * word;
        const bool original =
            std::memcmp(rdram_.data() + base + 4 * word, rom.data() + kBootSegmentOffset + 4 * word, 4 * (end - word)) == 0;
        if (!original && flat_[word]) {
            set_aside_[vaddr] = flat_[word];
            functions_.erase(vaddr);
            flat_[word] = nullptr;
            trace(korvix::format("Interpreter: PI DMA wrote over the lifted function at {:#010x}; interpreting it", vaddr));
        } else if (original && !flat_[word]) {
            flat_[word] = functions_[vaddr] = set_aside_[vaddr];
            set_aside_.erase(vaddr);
            trace(korvix::format("Interpreter: PI DMA restored the lifted function at {:#010x}", vaddr));
        }
        word = end;
    }
}

uint64_t Runtime::read_phys(CpuContext& ctx, uint32_t phys, unsigned size) {
    if (size == 4) {
        if (phys >= kRegistersBase && phys < kRegistersEnd) return on_mmio_read32(phys);
        if (phys >= kRegistersEnd && phys < 0x06000000u) return 0xFFFFFFFFu;
        if (phys >= kSramBase && phys < kSramBase + kSramSize) return save_.sram_read32(phys);
        if (phys >= kCartBase && phys < 0x20000000u) return on_cart_read32(phys);
    }
    uint64_t value = 0;
    if (uint64_t{phys} + size <= kRdramSize && ctx.rdram) {
        for (unsigned i = 0; i < size; ++i) value = (value << 8) | ctx.rdram[phys + i];
    }
    return value;
}

void Runtime::write_phys(CpuContext& ctx, uint32_t phys, uint64_t value, unsigned size) {
    if (phys >= kSramBase && phys < kSramBase + kSramSize) {
        if (size == 4) save_.sram_write32(phys, static_cast<uint32_t>(value));
        return;
    }
    if (phys >= kRegistersBase && phys < kRegistersEnd) {
        if (size == 4) {
            on_mmio_write32(phys, static_cast<uint32_t>(value));
        } else if (size == 8) {
            on_mmio_write32(phys, static_cast<uint32_t>(value >> 32));
            on_mmio_write32(phys + 4, static_cast<uint32_t>(value));
        }
        return;
    }
    if (uint64_t{phys} + size <= kRdramSize && ctx.rdram) {
        for (unsigned i = size; i-- > 0; value >>= 8) ctx.rdram[phys + i] = static_cast<uint8_t>(value);
    }
}

uint32_t Runtime::data_phys(CpuContext& ctx, uint32_t vaddr, unsigned size, bool store, uint32_t site) {
    // Without a vector for a fault, the access goes on as before faults were modelled: at the
    // bytes the address names, the mapped segments folded like KSEG0.
    const uint32_t folded = vaddr & 0x1FFFFFFFu;
    // The address error comes first, as on the VR4300. A handler that returns to the access finds
    // it misaligned again (the address was computed before the exception); one that steps over it
    // skips it: a store is not made, a load reads the bytes at the address.
    while ((vaddr & (size - 1)) != 0) {
        const Fault f =
            memory_fault(ctx, store ? Exception::AddressStore : Exception::AddressLoad, vaddr, site, false, true);
        if (f == Fault::Again) continue;
        if (f == Fault::Leave || (f == Fault::Skipped && store)) return kNoCode;
        if (f == Fault::Skipped) return folded;
        break;
    }
    if (!translated(vaddr)) return folded;
    for (;;) {
        const TlbLookup t = translate(vaddr, store);
        if (t.result == TlbResult::Hit) return t.phys;
        const Exception code = t.result == TlbResult::Modified ? Exception::TlbModified
                               : store                         ? Exception::TlbStore
                                                               : Exception::TlbLoad;
        const Fault f = memory_fault(ctx, code, vaddr, site, t.result == TlbResult::Miss, false);
        if (f == Fault::Again) continue;
        return f == Fault::Leave ? kNoCode : folded;
    }
}

bool Runtime::translated(uint32_t vaddr) const {
    // With ERL set KUSEG is unmapped, as the cache error handler needs it.
    return tlb::mapped(vaddr) && !((cop0_.status() & cop0::kStatusErl) != 0 && vaddr < 0x80000000u);
}

TlbLookup Runtime::translate(uint32_t vaddr, bool store) const {
    return tlb_.translate(vaddr, static_cast<uint8_t>(cop0_.reg(cop0::kEntryHi) & tlb::kAsid), store);
}

uint32_t Runtime::code_word(uint32_t pc) const {
    uint32_t phys = rdram_code_phys(pc);
    if (translated(pc)) {
        const TlbLookup t = translate(pc, false);
        phys = t.result == TlbResult::Hit && t.phys + 4 <= kRdramSize && (pc & 3u) == 0 ? t.phys : kNoPhys;
    }
    return phys == kNoPhys ? 0 : be32_at(rdram_.data() + phys);
}

uint32_t Runtime::past(const CpuContext& ctx, uint32_t site) const {
    if (!cop0::site_in_delay_slot(site)) return cop0::site_pc(site) + 4;
    // The branch ran and its delay slot did not complete, so its registers are as it read them.
    const uint32_t branch = cop0::site_epc(site);
    const korvix::Instruction in = korvix::decode_instruction(code_word(branch), branch);
    if (in.op == korvix::Opcode::JR || in.op == korvix::Opcode::JALR) return static_cast<uint32_t>(ctx.r[in.rs]);
    if (!in.is_branch) return in.is_jump || in.is_call ? in.target : cop0::site_pc(site) + 4;
    return interp_detail::branch_taken(ctx, interp_detail::lower(in)) ? in.target : branch + 8;
}

uint64_t Runtime::read_slow(CpuContext& ctx, uint32_t vaddr, unsigned size, uint32_t site) {
    const uint32_t phys = data_phys(ctx, vaddr, size, false, site);
    return phys == kNoCode ? 0 : read_phys(ctx, phys, size);
}

void Runtime::write_slow(CpuContext& ctx, uint32_t vaddr, uint64_t value, unsigned size, uint32_t site) {
    const uint32_t phys = data_phys(ctx, vaddr, size, true, site);
    if (phys != kNoCode) write_phys(ctx, phys, value, size);
}

Runtime::CodeAt Runtime::code_at(CpuContext& ctx, uint32_t vaddr, uint32_t site) {
    // What calls and the interpreter reached before the TLB was modelled: lifted functions and
    // their KSEG0, KSEG1 and physical aliases, RDRAM through KSEG0, KSEG1 and physical addresses.
    const auto unmapped = [&] { return CodeAt{lookup_lifted_alias(*this, vaddr), rdram_code_phys(vaddr)}; };
    while ((vaddr & 3u) != 0) {
        if (memory_fault(ctx, Exception::AddressLoad, vaddr, site, false, false) == Fault::Again) continue;
        return {};
    }
    if (!translated(vaddr)) return unmapped();
    for (;;) {
        const TlbLookup t = translate(vaddr, false);
        if (t.result == TlbResult::Hit) {
            CodeAt at{nullptr, t.phys < kRdramSize ? t.phys : kNoCode};
            // A function lifted for this virtual address runs while the mapping leads to the frame
            // its code was first run from; the mapping moved on, the interpreter runs what is there.
            if (RecompFunc fn = lookup(vaddr)) {
                const uint32_t home = mapped_homes_.try_emplace(vaddr, t.phys).first->second;
                if (home == t.phys) at.lifted = fn;
            }
            return at;
        }
        const Fault f = memory_fault(ctx, Exception::TlbLoad, vaddr, site, t.result == TlbResult::Miss, false);
        if (f == Fault::Again) continue;
        return f == Fault::Leave ? CodeAt{} : unmapped();
    }
}

void Runtime::tlb_instruction(TlbOp op) {
    const auto reg = [&](unsigned n) { return cop0_.reg(n); };
    switch (op) {
    case TlbOp::WriteIndexed:
    case TlbOp::WriteRandom: {
        const auto index =
            static_cast<unsigned>(op == TlbOp::WriteIndexed ? reg(cop0::kIndex) : read_cop0(cop0::kRandom));
        tlb_.write(index & 31, reg(cop0::kPageMask), reg(cop0::kEntryHi), reg(cop0::kEntryLo0), reg(cop0::kEntryLo1));
        break;
    }
    case TlbOp::Probe: {
        const int index = tlb_.probe(reg(cop0::kEntryHi));
        cop0_.set(cop0::kIndex,
                  index < 0 ? (reg(cop0::kIndex) & 0x3F) | tlb::kIndexProbeFailed : static_cast<uint64_t>(index));
        break;
    }
    case TlbOp::Read: {
        const TlbEntry& e = tlb_.entry(static_cast<unsigned>(reg(cop0::kIndex)) & 31);
        const uint64_t global = e.global ? tlb::kLoGlobal : 0;
        cop0_.set(cop0::kPageMask, e.page_mask);
        cop0_.set(cop0::kEntryHi, e.entry_hi);
        cop0_.set(cop0::kEntryLo0, e.entry_lo[0] | global);
        cop0_.set(cop0::kEntryLo1, e.entry_lo[1] | global);
        break;
    }
    }
}

uint32_t Runtime::on_cart_read32(uint32_t phys) const {
    if (phys >= kPifRamBase && phys < kPifRamBase + kPifRamSize) return si_.pif_read32(phys);
    return cartridge_.rom_read32(phys);
}

void Runtime::register_function_table(const std::unordered_map<uint32_t, RecompFunc>& table) {
    functions_ = table;
    set_aside_.clear();
    rebuild_flat_table();
}

void Runtime::add_functions(const std::unordered_map<uint32_t, RecompFunc>& table) {
    for (const auto& [vaddr, fn] : table) functions_[vaddr] = fn;
    rebuild_flat_table();
}

void Runtime::rebuild_flat_table() {
    // Calls inside the boot segment index an array; everything else (overlays) goes to the map.
    flat_base_ = entry_point_;
    flat_.assign(kBootSegmentLimit / 4, nullptr);
    for (const auto& [vaddr, fn] : functions_) {
        const uint32_t index = (vaddr - flat_base_) >> 2;
        if ((vaddr & 3u) == 0 && index < flat_.size()) flat_[index] = fn;
    }
}

void Runtime::boot_and_run_entry() {
    cpu_ = CpuContext{};
    cpu_.rdram = rdram_.data();
    // o32 code takes 32-bit addresses sign-extended into the 64-bit registers.
    cpu_.r[29] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(kStackTop)));
    cop0_.reset();
    tlb_.reset();
    mapped_homes_.clear();
    random_origin_ = 0;
    retire_all();
    frames_->reset();
    fibers_.host_thread().start_sp = static_cast<uint32_t>(cpu_.r[29]);
    fibers_.clear_statistics();
    abort_current_thread_ = false;
    stop_requested_ = false;
    ended_ = false;
    restart_clock();
    trace(korvix::format("Boot: entry {:#010x}, {} functions registered", entry_point_, functions_.size()));
    interpreter_->reset_statistics();
    RecompFunc entry = lookup(entry_point_);
    if (!entry && rdram_code_phys(entry_point_) != kNoPhys) {
        entry = [](CpuContext& ctx) { global_runtime().interpreter().run(ctx, global_runtime().entry_point()); };
    }
    if (!entry) {
        trace(korvix::format("Boot: no function registered at the entry point {:#010x}", entry_point_));
        request_stop();
        ended_ = true;
        return;
    }
    std::vector<std::string> problems;
    const CapturePlan plan = capture_plan ? *capture_plan : capture_plan_from_env(problems);
    for (auto& line : problems) {
        std::fprintf(stderr, "%s\n", line.c_str());
        trace(std::move(line));
    }
    bool fired = false;
    std::vector<std::string> clock_log;
    {
        Watchdog watchdog(*this, watchdog_limit);
        FieldClock field_clock(*this, plan);
        field_clock_ = &field_clock;
        display_->start(*this, display_config(game_settings));
        clock_.rearm();
        save_.start_writer();
        entry(cpu_);
        // Every guest thread's fiber unwinds (the host thread's has: the program returned here).
        retire_all();
        display_->stop();
        clock_log = field_clock.finish();
        field_clock_ = nullptr;
        fired = watchdog.fired();
    }
    save_.stop_writer();
    for (auto& line : clock_log) trace(std::move(line));
    if (fibers_.started() > 0) {
        trace(korvix::format("Threads: {} host fibers, at most {} at once", fibers_.started(), fibers_.peak()));
    }
    if (fired) {
        trace(korvix::format("Watchdog: program stopped after {} ms", watchdog_limit.count()));
    }
    if (display_->window_opened()) {
        const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(display_->presented_span());
        trace(korvix::format("Display: {} fields presented over {} ms", display_->fields_presented(), span.count()));
    }
    if (display_->quit_requested()) trace("Display: window closed, program stopped");
    report_interpreted();
    if (std::string line = rsp_.summary(); !line.empty()) trace(std::move(line));
    ended_ = true;
}

void Runtime::report_interpreted() {
    const std::set<uint32_t>& entries = interpreter_->entries();
    if (entries.empty()) {
        // A file left by an earlier run would tell of code this run no longer needed to interpret.
        std::error_code ec;
        if (!learned_addresses_file.empty() && std::filesystem::exists(learned_addresses_file, ec))
            std::ofstream{learned_addresses_file};
        return;
    }
    std::string list;
    size_t shown = 0;
    for (uint32_t vaddr : entries) {
        if (shown++ == 8) {
            list += ", ...";
            break;
        }
        list += korvix::format(shown == 1 ? "{:#010x}" : ", {:#010x}", vaddr);
    }
    trace(korvix::format("Interpreter: {} instructions interpreted from {} addresses with no lifted function: {}",
                         interpreter_->instructions(), entries.size(), list));
    if (learned_addresses_file.empty()) return;
    std::ofstream out(learned_addresses_file);
    for (uint32_t vaddr : entries) out << korvix::format("{:#010x}\n", vaddr);
    if (!out) trace(korvix::format("Interpreter: cannot write {}", learned_addresses_file));
}

void Runtime::run_frame_loop() {
    // The entry function runs the whole program and the window has a thread of its own: once the
    // program has returned there is nothing left to drive.
}

detail::RuntimeLifetime::RuntimeLifetime() {
    if (runtime_users++ == 0) new (runtime_storage) Runtime();
}

detail::RuntimeLifetime::~RuntimeLifetime() {
    if (--runtime_users == 0) global_runtime().~Runtime();
}

void call_vaddr_slow(CpuContext& ctx, uint32_t vaddr) {
    Runtime& rt = global_runtime();
    const Runtime::CodeAt code = rt.code_at(ctx, vaddr);
    if (code.lifted) {
        code.lifted(ctx);
        return;
    }
    if (code.phys != Runtime::kNoCode) {
        rt.interpreter().run(ctx, vaddr);
        return;
    }
    if (rt.abort_current_thread_) return;
    rt.trace(korvix::format("call_vaddr: no function registered at {:#010x}", vaddr));
    rt.request_stop();
}

}  // namespace n64_rt
