/*
 * Prepares the shared launcher state, opens the window and pumps messages until it is destroyed.
 */
#include <windows.h>
#include <commctrl.h>

#include "launcher_win32.hpp"
#include "launcher_window.hpp"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    using namespace launcher;
    InitCommonControls();
    LauncherWindowState& state = window_state();
    // The state must be filled before the window is created: WM_CREATE is handled inside
    // create_launcher_window and reads the settings.
    state.paths = discover_paths(launch_directory());
    state.settings = load_launcher_settings(state.paths);
    state.pick_rom = pick_rom;
    register_launcher_class(instance);
    HWND window = create_launcher_window(instance);
    if (!window) return 1;
    ShowWindow(window, show);
    UpdateWindow(window);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}
