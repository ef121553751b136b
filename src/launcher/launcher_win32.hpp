#pragma once
// The Win32 edge of discovery: the launcher's own folder and the ROM open dialog. Windows only.
#include <windows.h>

#include <filesystem>
#include <string_view>

namespace launcher {

// The folder holding the launcher's executable (ANSI module file name), for discover_paths.
std::filesystem::path launch_directory();

// Shows the ANSI open-file dialog titled `title`. True only when a file was chosen and its
// cartridge code equals `expected`; `rom_path` then names it. A rejected file shows the
// "Invalid N64 ROM" box; on false `rom_path` is unchanged.
bool pick_rom(HWND owner, std::string_view expected, const char* title, std::filesystem::path& rom_path);

}  // namespace launcher
