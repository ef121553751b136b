// The bundled sample (samples/demo.c) recompiled and run on the runtime with injected input: a
// D-pad press moves the pattern a checker square in the other framebuffer, the stick moves it a
// few pixels a field, and holding A plays its square tone through the AI. The waits have generous
// limits; nothing here depends on speed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "n64_runtime/frame_capture.hpp"
#include "n64_runtime/runtime_core.hpp"

extern const std::unordered_map<uint32_t, n64_rt::RecompFunc> kRecompFunctionTable;

namespace {

using namespace std::chrono_literals;

class RecordingSink final : public n64_rt::AudioSink {
public:
    void play(const n64_rt::AudioBuffer& b) override {
        std::lock_guard lock(mutex_);
        buffers_.emplace_back(b.samples.begin(), b.samples.end());
        rate_ = b.sample_rate;
    }
    std::vector<std::vector<uint8_t>> buffers() {
        std::lock_guard lock(mutex_);
        return buffers_;
    }
    uint32_t rate() {
        std::lock_guard lock(mutex_);
        return rate_;
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> buffers_;
    uint32_t rate_ = 0;
};

template <typename Done>
bool wait_for(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The sample's pattern moved right by dx and down by dy, at (x, y): the program's own formula.
uint16_t pattern(unsigned x, unsigned y, unsigned dx, unsigned dy) {
    const unsigned px = x - dx, py = y - dy;
    const unsigned i = (px + py) & 63u, up = i >> 1;
    const auto colour = static_cast<uint16_t>((up << 11) | ((31u - up) << 6) | (((i * 3u) & 31u) << 1) | 1u);
    return ((px >> 4) ^ (py >> 4)) & 1u ? colour : static_cast<uint16_t>(~colour);
}

int picture_mismatches(const std::vector<uint8_t>& rdram, uint32_t origin, unsigned dx, unsigned dy) {
    int bad = 0;
    for (unsigned y = 0; y < 240; y += 7) {
        for (unsigned x = 0; x < 320; x += 3) {
            const size_t at = origin + 2 * (y * 320 + x);
            const auto got = static_cast<uint16_t>((rdram[at] << 8) | rdram[at + 1]);
            bad += got != pattern(x, y, dx, dy);
        }
    }
    return bad;
}

TEST(SampleProgram, MovesWithTheDpadAndStickAndSoundsWhileAIsHeld) {
    auto& rt = n64_rt::global_runtime();
    rt.reset();
    ASSERT_TRUE(rt.load_rom(std::string(KORVIX_FIXTURE_DIR) + "/rt_sample.z64"));
    rt.register_function_table(kRecompFunctionTable);
    rt.watchdog_limit = 60s;
    auto sink = std::make_unique<RecordingSink>();
    RecordingSink& sound = *sink;
    rt.set_audio_sink(std::move(sink));
    std::thread program([&rt] { rt.boot_and_run_entry(); });

    ASSERT_TRUE(wait_for([&] { return rt.vi().state().origin() == 0x100000u; })) << "the VI never showed a picture";
    const uint64_t first = rt.vi().field_number();
    ASSERT_TRUE(wait_for([&] { return rt.vi().field_number() >= first + 10; }));
    EXPECT_EQ(rt.vi().state().origin(), 0x100000u) << "no input, no move";
    EXPECT_EQ(picture_mismatches(rt.rdram(), 0x100000u, 0, 0), 0);
    EXPECT_TRUE(sound.buffers().empty()) << "no input, no sound";

    rt.controllers().set(0, {n64_rt::button::kDRight, 0, 0});
    EXPECT_TRUE(wait_for([&] { return rt.vi().state().origin() == 0x140000u; })) << "D-right moved nothing";
    EXPECT_EQ(picture_mismatches(rt.rdram(), 0x140000u, 16, 0), 0) << "moved a checker square right";
    rt.controllers().set(0, {});

    // The stick up and right: 5 pixels a field each way, up moving the picture up, for as many
    // fields as the program saw it.
    rt.controllers().set(0, {0, 80, 80});
    EXPECT_TRUE(wait_for([&] { return rt.vi().state().origin() == 0x100000u; })) << "the stick moved nothing";
    rt.controllers().set(0, {});
    const uint64_t released = rt.vi().field_number();
    ASSERT_TRUE(wait_for([&] { return rt.vi().field_number() >= released + 3; }));
    const uint32_t origin = rt.vi().state().origin();
    int fields = 0;
    for (int k = 1; k <= 600 && fields == 0; ++k) {
        if (picture_mismatches(rt.rdram(), origin, 16 + 5 * k, static_cast<unsigned>(-5 * k)) == 0) fields = k;
    }
    EXPECT_GT(fields, 0) << "the picture is not the pattern moved up and right by the stick";

    rt.controllers().set(0, {n64_rt::button::kA, 0, 0});
    EXPECT_TRUE(wait_for([&] { return sound.buffers().size() >= 3; })) << "A held, no tone";
    rt.controllers().set(0, {});
    rt.abort_current_thread_ = true;
    program.join();

    EXPECT_EQ(sound.rate(), 48681812u / 1521);
    const std::vector<std::vector<uint8_t>> played = sound.buffers();
    ASSERT_FALSE(played.empty());
    ASSERT_EQ(played[0].size(), 4096u);
    // A square wave of 64 frames: 32 at +0x1800, 32 at -0x1800, both channels, big-endian.
    for (size_t frame = 0; frame < 1024; ++frame) {
        const uint16_t level = frame % 64 < 32 ? 0x1800 : 0xE800;
        for (size_t channel = 0; channel < 2; ++channel) {
            const size_t at = 4 * frame + 2 * channel;
            ASSERT_EQ((played[0][at] << 8) | played[0][at + 1], level) << "frame " << frame;
        }
    }
}

// Machine time counts instructions, so a run shows the same picture at the same field however
// busy the host is: the same run twice, the second with three more threads spinning, with
// the stick held so that the pattern moves every field.
TEST(SampleProgram, SameFramesAtTheSameFieldsUnderAnyLoad) {
    const std::vector<uint64_t> fields = {20, 41, 77};
    auto run = [&](const std::string& name, unsigned hogs) {
        const auto dir = std::filesystem::temp_directory_path() / ("tessaro_same_frames_" + name);
        std::filesystem::remove_all(dir);
        auto& rt = n64_rt::global_runtime();
        rt.reset();
        EXPECT_TRUE(rt.load_rom(std::string(KORVIX_FIXTURE_DIR) + "/rt_sample.z64"));
        rt.register_function_table(kRecompFunctionTable);
        rt.watchdog_limit = 60s;
        rt.controllers().set(0, {0, 80, 20});
        rt.capture_plan = n64_rt::CapturePlan{fields, dir, fields.back()};
        std::atomic<bool> busy{true};
        std::vector<std::thread> spinning;
        for (unsigned i = 0; i < hogs; ++i)
            spinning.emplace_back([&busy] {
                volatile uint64_t n = 0;
                while (busy.load(std::memory_order_relaxed)) n = n + 1;
            });
        rt.boot_and_run_entry();
        busy = false;
        for (auto& t : spinning) t.join();
        std::vector<std::vector<char>> pictures;
        for (uint64_t field : fields) {
            std::ifstream in(n64_rt::capture_file(dir, field), std::ios::binary);
            pictures.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            EXPECT_FALSE(pictures.back().empty()) << name << ": field " << field << " not captured";
        }
        return pictures;
    };
    const auto quiet = run("quiet", 0);
    const auto loaded = run("loaded", 3);
    EXPECT_NE(quiet[0], quiet[1]) << "the stick moved nothing";
    for (size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(quiet[i], loaded[i]) << "field " << fields[i];
}

}  // namespace
