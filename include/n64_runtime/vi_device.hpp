#pragma once
// The video interface. Its registers are kept as the program writes them; V_CURRENT is not stored
// but follows the machine clock: NTSC fields at 60 a second, each V_SYNC half-lines long (525 until
// the program sets V_SYNC). The interrupt at line V_INTR raises the VI line in MI_INTR until the
// program writes V_CURRENT.
//
// The program's thread writes the registers; another thread (a window presenting once a field, a
// frame capture) may call state() at any time: the registers are atomics and state() changes
// nothing.
//
// Like the console's VI, the picture of a field comes from the origin in effect when the field
// began: a program that flips its double buffer by writing VI_ORIGIN mid-field is shown the new
// buffer from the next field on, never a frame it is still drawing.
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "n64_runtime/memory_map.hpp"
#include "n64_runtime/mi_device.hpp"
#include "n64_runtime/os_scheduler.hpp"
#include "n64_runtime/vi_framebuffer.hpp"

namespace n64_rt {

// What the picture needs, read at one moment.
struct ViState {
    std::array<uint32_t, vi::kRegisterCount> regs{};
    uint32_t current_line = 0;  // V_CURRENT: the half-line being scanned
    uint64_t field = 0;         // fields since boot
    uint32_t shown_origin = 0;  // VI_ORIGIN as latched at the start of `field`

    uint32_t reg(uint32_t offset) const { return regs[(offset / 4) % vi::kRegisterCount]; }
    uint32_t ctrl() const { return reg(vi::kCtrl); }
    uint32_t origin() const { return reg(vi::kOrigin); }
    uint32_t width() const { return reg(vi::kWidth) & 0xFFFu; }
};

class ViDevice {
public:
    ViDevice(MachineClock& clock, MiDevice& mi) : clock_(clock), mi_(mi) { reset(); }

    void reset() {
        for (auto& r : regs_) r.store(0, std::memory_order_relaxed);
        regs_[vi::kVIntr / 4].store(vi::kVIntrReset, std::memory_order_relaxed);
        next_intr_ns_ = kNever;
        last_ns_ = 0;
        std::lock_guard lock(latch_mutex_);
        latch_ = {};
    }

    // The clock went back to 0.
    void retime() {
        last_ns_ = 0;
        set_next_intr(next_intr_after(0));
        std::lock_guard lock(latch_mutex_);
        latch_.before = latch_.value;
        latch_.written = false;
    }

    // The origin the VI scans during field `field` (the current one or a later one).
    uint32_t shown_origin(uint64_t field) const {
        std::lock_guard lock(latch_mutex_);
        return latch_.written && field <= latch_.field ? latch_.before : latch_.value;
    }

    // Fields since boot, at the NTSC rate.
    uint64_t field_number() const { return field_at(clock_.now_ns()); }
    uint32_t current_line() const { return line_at(clock_.now_ns()); }

    // At this instant of machine time (the CPU's thread); shown_state() for other threads.
    ViState state() const { return state_at(clock_.now_ns()); }
    ViState shown_state() const { return state_at(clock_.published_ns()); }
    ViState state_at(uint64_t now) const {
        ViState s;
        for (uint32_t i = 0; i < vi::kRegisterCount; ++i) s.regs[i] = regs_[i].load(std::memory_order_relaxed);
        s.current_line = line_at(now);
        s.field = field_at(now);
        s.shown_origin = shown_origin(s.field);
        return s;
    }

    // Raises the VI interrupt if line V_INTR began since the last call. Program thread only.
    void sync() {
        const uint64_t now = clock_.now_ns();
        if (now >= next_intr_ns_) {
            mi_.raise(mi::Line::Vi);
            set_next_intr(next_intr_after(now));
        }
        last_ns_ = now;
    }

    uint32_t read32(uint32_t offset) {
        if (offset >= vi::kRegisterCount * 4) return 0;
        sync();
        if (offset == vi::kVCurrent) return line_at(last_ns_);
        return regs_[offset / 4].load(std::memory_order_relaxed);
    }

    void write32(uint32_t offset, uint32_t value) {
        if (offset >= vi::kRegisterCount * 4) return;
        sync();
        if (offset == vi::kVCurrent) {
            mi_.clear(mi::Line::Vi);
            return;
        }
        regs_[offset / 4].store(value, std::memory_order_relaxed);
        if (offset == vi::kOrigin) latch_origin(value, field_at(last_ns_));
        if (offset == vi::kVIntr || offset == vi::kVSync) set_next_intr(next_intr_after(last_ns_));
    }

private:
    static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
    static constexpr uint64_t kNsPerSecond = 1000000000;

    // The interrupt line rises on time: a deadline at the next V_INTR.
    void set_next_intr(uint64_t ns) {
        next_intr_ns_ = ns;
        clock_.set_deadline(Deadline::Vi, ns);
    }
    uint32_t half_lines() const {
        const uint32_t v_sync = regs_[vi::kVSync / 4].load(std::memory_order_relaxed) & 0x3FFu;
        return v_sync >= 2 ? v_sync : vi::kNtscHalfLines;
    }
    static uint64_t field_at(uint64_t ns) { return ns * vi::kFieldsPerSecond / kNsPerSecond; }
    uint32_t line_at(uint64_t ns) const {
        // Position inside the field in units of 1/60 ns, scaled to the field's half-lines.
        const uint64_t scaled = ns * vi::kFieldsPerSecond;
        const uint64_t into_field = scaled % kNsPerSecond;
        return static_cast<uint32_t>(into_field * half_lines() / kNsPerSecond);
    }
    // The start of half-line `line` of field `field`, in ns (rounded up so that line_at agrees).
    uint64_t line_start(uint64_t field, uint32_t line) const {
        const uint64_t scaled = field * kNsPerSecond + (static_cast<uint64_t>(line) * kNsPerSecond + half_lines() - 1) / half_lines();
        return (scaled + vi::kFieldsPerSecond - 1) / vi::kFieldsPerSecond;
    }
    uint64_t next_intr_after(uint64_t ns) const {
        const uint32_t line = regs_[vi::kVIntr / 4].load(std::memory_order_relaxed) & 0x3FFu;
        if (line >= half_lines()) return kNever;
        const uint64_t field = field_at(ns);
        const uint64_t here = line_start(field, line);
        return here > ns ? here : line_start(field + 1, line);
    }

    // Origin writes by field: the value in effect before the last write, and the field it was made in.
    struct OriginLatch {
        uint32_t before = 0;
        uint32_t value = 0;
        uint64_t field = 0;
        bool written = false;
    };
    void latch_origin(uint32_t value, uint64_t field) {
        std::lock_guard lock(latch_mutex_);
        // The first write in a field keeps what that field began with; later ones only replace
        // what the next field will show.
        if (!latch_.written || field > latch_.field) latch_.before = latch_.value;
        latch_.value = value;
        latch_.field = field;
        latch_.written = true;
    }

    MachineClock& clock_;
    MiDevice& mi_;
    mutable std::mutex latch_mutex_;
    OriginLatch latch_;
    std::array<std::atomic<uint32_t>, vi::kRegisterCount> regs_{};
    uint64_t next_intr_ns_ = kNever;
    uint64_t last_ns_ = 0;
};

// The picture the window shows and frame capture writes: the buffer latched for the field, WIDTH
// pixels per line and lines for a 4:3 picture.
inline ViFrame shown_frame(const std::vector<uint8_t>& rdram, const ViState& vi) {
    return convert_vi_frame(rdram, vi.ctrl(), vi.shown_origin, vi.width(), vi.width() * 3 / 4);
}

}  // namespace n64_rt
