#pragma once
// The rasterizer on several threads: one core per band of scanlines, each running every command
// and drawing only its own rows, so that the picture is the same whatever the number of bands.
// The bands split the scissor's rows evenly. Commands after which a band's rows or memory could
// change hands wait for every band (a barrier): the scissor, the colour and Z images, the loads
// (they read RDRAM the other bands may just have drawn), and FULLSYNC. The cores share the
// hidden coverage bits, which bands write at disjoint addresses between barriers.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "n64_runtime/rdp/rdp_core.hpp"

namespace n64_rt::rdp {

class Bands {
public:
    Bands(Memory ram, unsigned count) : hidden_(ram.size / 2, 0) {
        count = std::clamp(count, 1u, 16u);
        for (unsigned i = 0; i < count; ++i) cores_.push_back(std::make_unique<Core>(ram, hidden_.data()));
        split();
    }
    ~Bands() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    Bands(const Bands&) = delete;
    Bands& operator=(const Bands&) = delete;

    void reset() {
        for (auto& c : cores_) c->reset();
        std::fill(hidden_.begin(), hidden_.end(), uint8_t{0});
        split();
    }

    unsigned count() const { return static_cast<unsigned>(cores_.size()); }
    Core& primary() { return *cores_[0]; }
    const Core& primary() const { return *cores_[0]; }

    // FULLSYNCs run since the last call (each band runs them all).
    unsigned take_full_syncs() {
        const unsigned n = cores_[0]->take_full_syncs();
        for (size_t i = 1; i < cores_.size(); ++i) cores_[i]->take_full_syncs();
        return n;
    }

    uint64_t pixels() const {
        uint64_t n = 0;
        for (const auto& c : cores_) n += c->counters().pixels;
        return n;
    }
    // The pipeline's time for the pixels drawn, in quarter cycles (PixelCounters).
    uint64_t quarter_cycles() const {
        uint64_t n = 0;
        for (const auto& c : cores_) n += c->counters().quarter_cycles;
        return n;
    }

    // Runs whole commands, `n` words of them, in order.
    void run(const uint64_t* w, size_t n) {
        size_t batch = 0, at = 0;
        unsigned draws = 0;
        while (at < n) {
            const uint64_t w0 = w[at];
            const size_t len = std::min<size_t>(Core::length(w0), n - at);
            if (is_barrier(command_id(w0))) {
                flush(w + batch, at - batch, draws);
                for (auto& c : cores_) c->execute(w + at);
                at += len;
                batch = at;
                draws = 0;
                split();
                continue;
            }
            draws += draws_pixels(command_id(w0)) ? 1 : 0;
            at += len;
        }
        flush(w + batch, n - batch, draws);
    }

private:
    static bool is_barrier(uint32_t id) {
        switch (static_cast<Command>(id)) {
        case Command::SetScissor:
        case Command::SetColorImage:
        case Command::SetZImage:
        case Command::LoadTile:
        case Command::LoadBlock:
        case Command::LoadTlut:
        case Command::SyncFull: return true;
        default: return false;
        }
    }
    static bool draws_pixels(uint32_t id) {
        return (id >= 0x08 && id <= 0x0F) || id == static_cast<uint32_t>(Command::TextureRectangle) ||
               id == static_cast<uint32_t>(Command::TextureRectangleFlip) ||
               id == static_cast<uint32_t>(Command::FillRectangle);
    }

    // Band i: the i-th share of the scissor's rows (the first band starts at the top of the
    // picture, the last reaches to its end, so no row is left without a band).
    void split() {
        const Scissor& sc = cores_[0]->state().scissor;
        const int32_t top = static_cast<int32_t>(sc.yh >> 2), bottom = static_cast<int32_t>((sc.yl + 3) >> 2);
        const int32_t rows = std::max(bottom - top, 1);
        const auto n = static_cast<int32_t>(cores_.size());
        for (int32_t i = 0; i < n; ++i) {
            const int32_t first = i == 0 ? INT32_MIN / 8 : top + rows * i / n;
            const int32_t last = i == n - 1 ? INT32_MAX / 8 : top + rows * (i + 1) / n;
            cores_[static_cast<size_t>(i)]->set_band(first, last);
        }
    }

    static void run_core(Core& core, const uint64_t* w, size_t n) {
        for (size_t at = 0; at < n;) {
            core.execute(w + at);
            at += Core::length(w[at]);
        }
    }

    // A batch with few primitives is not worth waking the threads for: the first core draws all
    // of it while the others only follow the state.
    static constexpr unsigned kParallelDraws = 8;

    void flush(const uint64_t* w, size_t n, unsigned draws) {
        if (n == 0) return;
        if (draws == 0 || cores_.size() == 1) {
            for (auto& c : cores_) run_core(*c, w, n);
            return;
        }
        if (draws < kParallelDraws) {
            cores_[0]->set_band(INT32_MIN / 8, INT32_MAX / 8);
            for (size_t i = 1; i < cores_.size(); ++i) cores_[i]->set_band(0, 0);
            for (auto& c : cores_) run_core(*c, w, n);
            split();
            return;
        }
        start_threads();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            batch_ = w;
            batch_size_ = n;
            busy_ = threads_.size();
            ++generation_;
        }
        wake_.notify_all();
        run_core(*cores_[0], w, n);
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return busy_ == 0; });
    }

    void start_threads() {
        if (!threads_.empty()) return;
        for (size_t i = 1; i < cores_.size(); ++i) threads_.emplace_back([this, i] { worker(*cores_[i]); });
    }

    void worker(Core& core) {
        uint64_t seen = 0;
        for (;;) {
            const uint64_t* w;
            size_t n;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
                if (quit_) return;
                seen = generation_;
                w = batch_;
                n = batch_size_;
            }
            run_core(core, w, n);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (--busy_ == 0) done_.notify_one();
            }
        }
    }

    std::vector<uint8_t> hidden_;
    std::vector<std::unique_ptr<Core>> cores_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const uint64_t* batch_ = nullptr;
    size_t batch_size_ = 0;
    size_t busy_ = 0;
    uint64_t generation_ = 0;
    bool quit_ = false;
};

}  // namespace n64_rt::rdp
