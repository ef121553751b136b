// programs/save_loop.c recompiled, which rewrites its whole SRAM without end, run in a child
// process with the save files written as often as they can be and killed (SIGKILL) at random
// moments, many times: the save file must always hold one whole save, never a mix of two, and
// each start goes on from the save the last one left.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "fixture_program.hpp"
#include "n64_runtime/save_files.hpp"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMagic = 0x4C4F4F50u;
constexpr size_t kWords = 8192;

// Runs the program in this (child) process until it is killed.
[[noreturn]] void run_child(const fs::path& saves) {
    auto& rt = n64_rt::global_runtime();
    rt.save_folder = saves;
    if (!fixture::load(rt)) _exit(2);
    rt.watchdog_limit = std::chrono::milliseconds(0);
    rt.save_pak().write_interval = std::chrono::milliseconds(0);
    rt.boot_and_run_entry();
    _exit(1);
}

struct SaveFile {
    bool present = false;
    std::string problem;  // empty: one whole save
    uint32_t generation = 0;
};

SaveFile check(const fs::path& file) {
    SaveFile out;
    std::ifstream in(file, std::ios::binary);
    if (!in) return out;
    out.present = true;
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() != 4 * kWords) {
        out.problem = "the file holds " + std::to_string(bytes.size()) + " bytes";
        return out;
    }
    const auto word = [&](size_t i) {
        return (uint32_t{bytes[4 * i]} << 24) | (uint32_t{bytes[4 * i + 1]} << 16) | (uint32_t{bytes[4 * i + 2]} << 8) |
               bytes[4 * i + 3];
    };
    if (word(0) != kMagic) {
        out.problem = "no header";
        return out;
    }
    out.generation = word(1);
    for (size_t i = 2; i < kWords; ++i) {
        if (word(i) != out.generation) {
            out.problem = "word " + std::to_string(i) + " is of generation " + std::to_string(word(i)) +
                          ", the header of " + std::to_string(out.generation);
            return out;
        }
    }
    return out;
}

TEST(SaveKill, TheFileAlwaysHoldsOneWholeSave) {
    const fs::path saves = fs::absolute("save_kill");
    fs::remove_all(saves);
    fs::create_directories(saves);
    const fs::path file = saves / (n64_rt::save_file_stem("NTSE", "TESSARO FIXTURE") + ".sra");
    std::mt19937 random(20261221);
    std::uniform_int_distribution<int> delay_ms(30, 200);
    constexpr int kRounds = 30;
    uint32_t last = 0;
    int mid_write = 0, advanced = 0;
    for (int round = 0; round < kRounds; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) run_child(saves);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the child ended by itself (" << status << ")";
        mid_write += fs::exists(saves / (file.filename().string() + ".tmp"));
        const SaveFile now = check(file);
        ASSERT_TRUE(now.problem.empty()) << "round " << round << ": " << now.problem;
        if (!now.present) continue;
        ASSERT_GE(now.generation, last) << "round " << round << ": a start did not go on from the save before";
        advanced += now.generation > last;
        last = now.generation;
    }
    // Rounds killed before their first write show nothing new, which a slow disk makes common.
    EXPECT_GE(advanced, kRounds / 6) << "the program saved in too few rounds to show anything";
    std::printf("%d rounds, %d killed while a save was being written, last generation %u\n", kRounds, mid_write, last);
    fs::remove_all(saves);
}

}  // namespace
