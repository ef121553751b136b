// Starting a built game: its command line and folder, the hidden window, and the program itself.
#include "game_launch.hpp"
#include "window_fixture.hpp"

namespace {

using namespace launcher;
using namespace apptest;

// Returns the text between "key=" and the end of its line, and "<missing>" when the key is absent,
// which keeps that apart from an empty value. The equals sign is part of the search, so "arg" does
// not match "argc=2". Without a final newline the count is huge and substr stops at the end of the
// text.
std::string field(const std::string& record, const std::string& key) {
    const size_t start = record.find(key + "=");
    if (start == std::string::npos) return "<missing>";
    const size_t end = record.find('\n', start);
    return record.substr(start + key.size() + 1, end - start - key.size() - 1);
}

TEST_F(LauncherWindowTest, PlayHidesTheWindowWhileTheGameRuns) {
    install_game(1);
    paths.rom_path[0] = write_rom(paths.rom_dir / "Gex 64 & Friends 100%.z64", "NX2E");
    open_window();
    click(kPlayGex64);
    const std::string record = read_text(game_record(1));
    // The game noted this while it was running; the check on the window further down shows that it
    // came back afterwards.
    EXPECT_EQ(field(record, "launcher_visible"), "0");
    EXPECT_EQ(field(record, "argc"), "2");
    EXPECT_EQ(field(record, "arg"), narrow(paths.rom_path[0]));
    // Comparing paths instead of strings ignores a difference between slash and backslash.
    EXPECT_EQ(fs::path(field(record, "cwd")), paths.game_exe[0].parent_path());
    EXPECT_EQ(field(record, "command_line"),
              "\"" + narrow(paths.game_exe[0]) + "\" \"" + narrow(paths.rom_path[0]) + "\"");
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(pick_calls, 0);
}

TEST_F(LauncherWindowTest, PlayWithoutRomAsksAndACancelStartsNothing) {
    install_game(2);
    open_window();
    click(kPlayGex3);
    EXPECT_EQ(pick_calls, 1);
    EXPECT_FALSE(fs::exists(game_record(2)));
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(status(), "Ready to enter the Vellumar.");

    // A ROM chosen once is used by the next click without a dialog.
    pick_result = write_rom(paths.rom_dir / "chosen gex3.v64", "NX3E");
    // The first of these two clicks opens the picker and gets the ROM, the second reuses it. With
    // the cancelled click above that makes two picks for three clicks.
    click(kPlayGex3);
    click(kPlayGex3);
    EXPECT_EQ(pick_calls, 2);
    EXPECT_EQ(field(read_text(game_record(2)), "arg"), narrow(*pick_result));
}

TEST_F(LauncherWindowTest, GameStartsWithoutRomArgumentWhenTheRomHasGone) {
    install_game(1);
    const fs::path gone = paths.rom_dir / "gone.z64";
    // The ROM was not created, so the game still starts but gets no argument: argc counts the
    // program alone.
    EXPECT_TRUE(launch_game(paths.game_exe[0], gone, true));
    const std::string record = read_text(game_record(1));
    EXPECT_EQ(field(record, "argc"), "1");
    EXPECT_EQ(field(record, "command_line"), "\"" + narrow(paths.game_exe[0]) + "\"");
    // Game 2 was not installed, and a missing executable is reported as false.
    EXPECT_FALSE(launch_game(paths.game_exe[1], gone, true));
}

// The program itself, installed the way users lay it out: its root is found through "Tessaro".
TEST(LauncherProgram, StartsShowsItsWindowAndSavesOnClose) {
    ScratchRoot root;
    const fs::path installed = root.dir / "Tessaro" / "build" / "Release" / "launcher.exe";
    fs::create_directories(installed.parent_path());
    fs::copy_file(KORVIX_LAUNCHER_EXE, installed);
    // CreateProcessA gets no separate program name, so the quotes are what keep a path with spaces
    // in one piece.
    std::string line = "\"" + narrow(installed) + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process));
    WaitForInputIdle(process.hProcess, 30000);
    HWND window = nullptr;
    // An idle process may not have its window yet, so the search is repeated up to 300 times at
    // 100 ms, about 30 seconds.
    for (int i = 0; i < 300 && !window; ++i) {
        window = FindWindowA("GexVellumarCustomLauncher", "Gex: The Vellumar Collection");
        if (!window) Sleep(100);
    }
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(IsWindowVisible(window));
    // Posting returns at once and lets the launcher close through its own message loop.
    PostMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    // A start value other than 0 makes the test fail if the exit code cannot be read.
    DWORD exit_code = 99;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(exit_code, 0u);
    // The test created just the launcher's own folder, so both game folders must come from the
    // save on closing.
    for (const char* folder : {"", "Gex64_Recomp/build/Release", "Gex3_Recomp/build/Release"}) {
        EXPECT_TRUE(fs::exists(root.dir / folder / "korvix.ini")) << folder;
    }
}

}  // namespace
