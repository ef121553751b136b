/*
 * Decides what a press of Play leads to: without the executable it starts a build that is asked to
 * launch afterwards, without a ROM it asks for one, and otherwise it hides the window and runs the
 * game.
 */
#include "game_launch.hpp"
#include "launcher_window.hpp"

namespace launcher {

void play_flow(HWND window, int game_number) {
    LauncherWindowState& state = window_state();
    const size_t index = game_index(game_number);
    if (!path_exists(state.paths.game_exe[index])) {
        start_build(window, game_number, true);
        return;
    }
    // A reference into the state, so the picker's choice lands in the very path launch_step reads.
    std::filesystem::path& rom = state.paths.rom_path[index];
    if (rom.empty() || !path_exists(rom)) {
        const GameSlot& slot = game_slot(game_number);
        // A false result ends the flow before anything is saved.
        if (!state.pick_rom || !state.pick_rom(window, slot.cart_code, slot.rom_dialog_title, rom)) return;
        save_launcher_settings(state.paths, state.settings);
    }
    launch_step(window, game_number);
}

void launch_step(HWND window, int game_number) {
    const LauncherWindowState& state = window_state();
    const size_t index = game_index(game_number);
    ShowWindow(window, SW_HIDE);
    // The window thread blocks here while the game runs; posted messages wait in the queue.
    launch_game(state.paths.game_exe[index], state.paths.rom_path[index], true);
    ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
}

}  // namespace launcher
