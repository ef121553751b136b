// commdlg.h needs the types of windows.h declared first.
#include <windows.h>
#include <commdlg.h>

#include <string>

#include "launcher_paths.hpp"
#include "launcher_win32.hpp"

namespace launcher {

namespace {

// Pairs of shown text and pattern, each ended by a NUL, the whole list by a second NUL.
constexpr char kRomFilter[] =
    "N64 ROM Files (*.z64;*.n64;*.v64)\0*.z64;*.n64;*.v64\0"
    "All Files (*.*)\0*.*\0";

}  // namespace

bool pick_rom(HWND owner, std::string_view expected, const char* title, fs::path& rom_path) {
    // The process's current folder, not rom_dir: the dialog keeps it unchanged (OFN_NOCHANGEDIR).
    std::string initial_dir;
    if (path_exists("N64_ROMs")) {
        std::error_code ec;
        initial_dir = narrow_path(fs::absolute("N64_ROMs", ec));
    }

    char file[MAX_PATH] = {};
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = kRomFilter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrInitialDir = initial_dir.empty() ? nullptr : initial_dir.c_str();
    ofn.lpstrTitle = title;
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameA(&ofn)) return false;

    const fs::path chosen = path_from_narrow(file);
    const RomPickDecision decision = decide_picked_rom(chosen, expected);
    if (decision.accepted) {
        rom_path = chosen;
        return true;
    }
    MessageBoxA(owner, decision.message.c_str(), "Invalid N64 ROM", MB_OK | MB_ICONWARNING);
    return false;
}

}  // namespace launcher
