/*
 * Starts a built game as its own process, passing the ROM as a quoted argument, and can wait for
 * its end.
 */
#include "game_launch.hpp"

#include <windows.h>

#include "build_pipeline.hpp"
#include "launcher_paths.hpp"

namespace launcher {

std::string game_command_line(const std::filesystem::path& executable, const std::filesystem::path& rom) {
    std::string line = quote_windows_argument(narrow_path(executable));
    if (!rom.empty() && path_exists(rom)) {
        line += ' ';
        line += quote_windows_argument(narrow_path(rom));
    }
    return line;
}

bool launch_game(const std::filesystem::path& executable, const std::filesystem::path& rom, bool wait) {
    if (!path_exists(executable)) return false;
    std::string line = game_command_line(executable, rom);
    const std::string folder = narrow_path(executable.parent_path());
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // With no application name given, Windows takes the program from the first token of the line,
    // so the quoting keeps a path with spaces whole.
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                        &process)) {
        return false;
    }
    if (wait) WaitForSingleObject(process.hProcess, INFINITE);
    // Both handles belong to the caller; closing them leaves the game running.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

}  // namespace launcher
