#pragma once
// The launcher's fixed folder layout: root search, derived paths, ROM discovery and the ROM-path
// store. Portable code over std::filesystem; the Win32 layer passes the module's folder.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace launcher {

namespace fs = std::filesystem;

// The fixed description of one of the two games; game number 1 selects index 0, any other index 1.
struct GameSlot {
    int number;
    const char* cart_code;
    const char* project_dir_name;
    const char* exe_name;
    const char* store_key;
    const char* rom_dialog_title;
};

inline constexpr std::array<GameSlot, 2> kGameSlots = {{
    {1, "NX2E", "Gex64_Recomp", "NX2E_Recomp.exe", "gex64_rom", "Select Gex 64: Enter the Gecko ROM (.z64/.n64/.v64)"},
    {2, "NX3E", "Gex3_Recomp", "NX3E_Recomp.exe", "gex3_rom", "Select Gex 3: Deep Cover Gecko ROM (.z64/.n64/.v64)"},
}};

inline constexpr size_t game_index(int game_number) { return game_number == 1 ? 0 : 1; }
inline const GameSlot& game_slot(int game_number) { return kGameSlots[game_index(game_number)]; }

struct LauncherPaths {
    fs::path root_dir;
    fs::path rom_dir;
    fs::path toolkit_dir;
    fs::path cli_path;
    std::array<fs::path, 2> project_dir;  // indexed by game_index()
    std::array<fs::path, 2> game_exe;
    std::array<fs::path, 2> rom_path;     // empty when no ROM is known
};

// Root search from `launch_dir` (the folder holding the launcher's executable), derivation, CLI
// fallback, ROM search, then the ROM-path store.
LauncherPaths discover_paths(const fs::path& launch_dir);

// True when anything exists at `path` (file or folder, links followed); errors count as absence.
bool path_exists(const fs::path& path);

// The four cartridge-code bytes of an N64 ROM in any byte order, or "" when it is not one.
std::string read_cart_code(const fs::path& path);

// Fills the still-empty rom_path entries from the ROM files directly in `dir`.
void scan_rom_directory(const fs::path& dir, LauncherPaths& paths);

// Reads "recomplauncher.json" in root_dir; a stored path that exists replaces the game's rom_path.
void apply_rom_path_store(LauncherPaths& paths);

// The string value of "key" by textual search (not a JSON parser), or "".
std::string extract_json_string(const std::string& content, const std::string& key);

// A path as the narrow string handed to ANSI calls and command lines (the ANSI code page on
// Windows; the native narrow form elsewhere).
std::string narrow_path(const fs::path& path);
// The inverse, for narrow strings from the ROM-path store and ANSI dialogs.
fs::path path_from_narrow(const std::string& text);

// The decision after the user picked a file in the ROM dialog: accepted when the cartridge code
// equals `expected`; otherwise the text of the "Invalid N64 ROM" message box.
struct RomPickDecision {
    bool accepted = false;
    std::string message;
};
RomPickDecision decide_picked_rom(const fs::path& chosen, std::string_view expected);

}  // namespace launcher
