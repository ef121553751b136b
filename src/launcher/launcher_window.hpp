#pragma once
// The launcher's one window: its state, window procedure, the build flow and the Play flow.
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_pipeline.hpp"
#include "launcher_paths.hpp"
#include "launcher_settings.hpp"
#include "window_layout.hpp"

namespace launcher {

inline constexpr UINT kBuildDoneMessage = WM_APP + 1;

using PickRomFn = std::function<bool(HWND, std::string_view, const char*, std::filesystem::path&)>;

struct LauncherWindowState {
    LauncherPaths paths;
    LauncherSettings settings;
    std::string status_text = kInitialStatus;
    std::string detail_text;  // where the log of a failed build is; empty otherwise
    std::array<HWND, kControls.size()> controls{};
    HBRUSH background_brush = nullptr;
    HBRUSH control_brush = nullptr;
    std::array<HFONT, kFonts.size()> fonts{};
    PickRomFn pick_rom;  // the ROM dialog (pick_rom unless replaced)
};

// The one instance, owned by the window thread.
LauncherWindowState& window_state();

// True from an accepted build until its done message was handled.
extern std::atomic<bool> build_busy;

bool register_launcher_class(HINSTANCE instance);
// The fixed-size window for a 760 by 502 client area; null when creation failed.
HWND create_launcher_window(HINSTANCE instance);
LRESULT CALLBACK launcher_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

HWND control_window(int id);
void set_action_buttons_enabled(bool enabled);
void set_status(HWND window, std::string text);
ControlSelections read_control_selections();
void capture_settings_from_controls();

void draw_card(HDC dc, const RECT& rect, int corner, COLORREF fill, COLORREF outline, int outline_width);
void draw_action_button(const DRAWITEMSTRUCT& item);

// The text each text row of the paint list shows now (card lines re-test the executables).
struct PaintText {
    const PaintItem* item;
    std::string text;
};
std::vector<PaintText> resolve_paint_texts(const LauncherWindowState& state);

// The record the window thread hands to the build worker, which frees it.
struct BuildRequest {
    HWND window;
    std::filesystem::path rom_path;
    std::filesystem::path project_dir;
    int32_t game_number;
    bool launch_after;
};

void start_build(HWND window, int game_number, bool launch_after);
unsigned __stdcall build_worker(void* request);
// The outcome the last worker reported before posting its message; none while a build runs.
std::optional<BuildOutcome> last_build_outcome();

void play_flow(HWND window, int game_number);
void launch_step(HWND window, int game_number);

}  // namespace launcher
