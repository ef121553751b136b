/*
 * Runs the launcher window on the test's own thread, with a scratch folder tree standing for the
 * installation. A test adjusts `paths` or `pick_result`, calls open_window, sends clicks, and then
 * pumps messages through drain or wait_for_build until `build_busy` falls. The window state and
 * that flag are shared by the whole process, so setup and teardown reset the flag and the failure
 * and gate variables between tests.
 */
#pragma once
// The real launcher window over a scratch root, driven through its window procedure.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "app_test_support.hpp"
#include "launcher_window.hpp"

namespace apptest {

class LauncherWindowTest : public ::testing::Test {
protected:
    ScratchRoot root;
    // Must stay below `root`: members are initialised in declaration order, and this initialiser
    // reads root.dir.
    launcher::LauncherPaths paths = paths_under(root.dir);
    HWND window = nullptr;
    int pick_calls = 0;
    std::string picked_code, picked_title;
    std::optional<fs::path> pick_result;  // what the stand-in dialog chooses; none cancels
    std::vector<WPARAM> done_messages;

    void SetUp() override {
        set_env("STANDIN_RECORD", narrow(root.dir / "record.txt"));
        set_env("STANDIN_FAIL", "");
        set_env("STANDIN_GATE", "");
        // Windows refuses a second registration of the same class name in one process, so the
        // static registers once and keeps the result for later tests.
        static const bool registered = launcher::register_launcher_class(GetModuleHandleA(nullptr));
        ASSERT_TRUE(registered);
    }

    void TearDown() override {
        // The IsWindow check covers a test that has already closed its window. Draining afterwards
        // keeps leftover messages from reaching the next test.
        if (window && IsWindow(window)) DestroyWindow(window);
        drain();
        launcher::build_busy.store(false);
        set_env("STANDIN_FAIL", "");
        set_env("STANDIN_GATE", "");
    }

    // Creates the window with the current `paths` and the settings they load.
    void open_window() {
        // The shared state is filled before the window exists, so messages handled during creation
        // already see this test's paths and settings.
        launcher::LauncherWindowState& state = launcher::window_state();
        state.paths = paths;
        state.settings = launcher::load_launcher_settings(paths);
        state.status_text = launcher::kInitialStatus;
        state.detail_text.clear();
        state.pick_rom = [this](HWND, std::string_view code, const char* title, fs::path& rom) {
            ++pick_calls;
            picked_code = code;
            picked_title = title;
            if (!pick_result) return false;
            rom = *pick_result;
            return true;
        };
        window = launcher::create_launcher_window(GetModuleHandleA(nullptr));
        ASSERT_NE(window, nullptr);
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
    }

    // SendMessageA runs the window procedure before it returns, so a test can check the direct
    // effects at once; a build's outcome still needs wait_for_build.
    void click(int id) { SendMessageA(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

    // Dispatches queued messages, noting each build-done message first.
    void drain() {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            // PeekMessageA also hands out WM_QUIT; skipping it lets the loop empty the rest of the
            // queue.
            if (message.message == WM_QUIT) continue;
            if (message.message == launcher::kBuildDoneMessage && message.hwnd == window) {
                done_messages.push_back(message.wParam);
            }
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }

    // Pumps messages until the build worker has reported back (a stuck build fails the test).
    void wait_for_build() {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (launcher::build_busy.load() && std::chrono::steady_clock::now() < give_up) {
            // Wakes on new messages or after 50 ms, so the flag and the deadline are rechecked
            // even when nothing arrives.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            drain();
        }
        ASSERT_FALSE(launcher::build_busy.load()) << "build did not report back";
    }

    bool buttons_enabled(bool enabled) const {
        // One button in the other state gives false, so buttons_enabled(false) means that all four
        // are disabled, not that some are.
        for (int id : {launcher::kPlayGex64, launcher::kPlayGex3, launcher::kBuildGex64, launcher::kBuildGex3}) {
            if ((IsWindowEnabled(GetDlgItem(window, id)) != FALSE) != enabled) return false;
        }
        return true;
    }

    std::string status() const { return launcher::window_state().status_text; }

    std::string card_text(int game) const {
        const auto source = game == 1 ? launcher::TextSource::CardText1 : launcher::TextSource::CardText2;
        for (const auto& text : launcher::resolve_paint_texts(launcher::window_state())) {
            if (text.item->source == source) return text.text;
        }
        return {};
    }

    // The built game, played by the stand-in tool, at the place the launcher starts it from.
    void install_game(int game) {
        const fs::path exe = paths.game_exe[launcher::game_index(game)];
        fs::create_directories(exe.parent_path());
        fs::copy_file(KORVIX_STANDIN_TOOL, exe, fs::copy_options::overwrite_existing);
    }

    fs::path game_record(int game) const {
        return paths.game_exe[launcher::game_index(game)].parent_path() / "game_record.txt";
    }
};

}  // namespace apptest
