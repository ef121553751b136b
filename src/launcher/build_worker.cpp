/*
 * Runs a game build on a worker thread and reports its end to the window. The window thread claims
 * build_busy, makes sure a ROM is known and starts the worker, which runs the stages, stores the
 * outcome and then posts kBuildDoneMessage. build_busy stays set until that message is handled or
 * the start is abandoned.
 */
#include <process.h>

#include <memory>

#include "korvix/format.hpp"
#include "launcher_window.hpp"
#include "win32_process.hpp"

namespace launcher {

namespace {

constexpr int kNoOutcome = -1;
// Written by the worker before it posts, read by the window thread when it handles the post.
std::atomic<int> g_last_outcome{kNoOutcome};

void return_to_idle(HWND window, const char* status) {
    build_busy.exchange(false);
    set_action_buttons_enabled(true);
    set_status(window, status);
}

}  // namespace

std::optional<BuildOutcome> last_build_outcome() {
    const int value = g_last_outcome.load(std::memory_order_acquire);
    if (value == kNoOutcome) return std::nullopt;
    return static_cast<BuildOutcome>(value);
}

void start_build(HWND window, int game_number, bool launch_after) {
    // The exchange tests and claims in one step: a second start while a build is running returns
    // here with nothing changed.
    if (build_busy.exchange(true)) return;
    LauncherWindowState& state = window_state();
    set_action_buttons_enabled(false);
    state.detail_text.clear();
    g_last_outcome.store(kNoOutcome, std::memory_order_release);
    set_status(window, game_texts(game_number).building);

    const size_t index = game_index(game_number);
    const GameSlot& slot = game_slot(game_number);
    // A reference into the shared state, so a ROM picked below is kept for later builds in this
    // session.
    std::filesystem::path& rom = state.paths.rom_path[index];
    if (rom.empty() || !path_exists(rom)) {
        if (!state.pick_rom || !state.pick_rom(window, slot.cart_code, slot.rom_dialog_title, rom)) {
            return_to_idle(window, kRomCanceledStatus);
            return;
        }
    }

    auto* request = new BuildRequest{window, rom, state.paths.project_dir[index], game_number, launch_after};
    const uintptr_t thread = _beginthreadex(nullptr, 0, build_worker, request, 0, nullptr);
    if (thread == 0) {
        // No worker means no done message: go back to Idle here.
        delete request;
        return_to_idle(window, game_texts(game_number).failed);
        return;
    }
    // Closing the handle only gives up this reference; the thread keeps running.
    CloseHandle(reinterpret_cast<HANDLE>(thread));
}

unsigned __stdcall build_worker(void* raw_request) {
    std::unique_ptr<BuildRequest> request(static_cast<BuildRequest*>(raw_request));
    BuildOutcome outcome;
    {
        // The block destroys the runner before the done message is posted.
        ToolRunner runner(build_log_path(request->project_dir));
        runner.log_line(korvix::format("Build of {}", narrow_path(request->project_dir)));
        outcome = run_build(window_state().paths, request->rom_path, request->project_dir,
                            [&runner](const ToolCommand& command) { return runner.run(command); });
        runner.log_line(build_reason_text(outcome));
    }
    const bool success = outcome == BuildOutcome::Succeeded;
    g_last_outcome.store(static_cast<int>(outcome), std::memory_order_release);
    // A successful build of game 2 with launch_after posts 0x203: 1 for success, 2 for the launch,
    // 2 << 8 for the game.
    PostMessageA(request->window, kBuildDoneMessage, build_done_wparam(success, request->game_number,
                                                                       request->launch_after), 0);
    return 0;
}

}  // namespace launcher
