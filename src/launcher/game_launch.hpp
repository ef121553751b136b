#pragma once
// Starting a built game with its ROM.
#include <filesystem>
#include <string>

namespace launcher {

// The executable, then the ROM as the single argument when it is known and still exists.
std::string game_command_line(const std::filesystem::path& executable, const std::filesystem::path& rom);

// True when the game process was created; with `wait`, returns only after it ended. The working
// directory is the executable's folder, where the game finds its korvix.ini.
bool launch_game(const std::filesystem::path& executable, const std::filesystem::path& rom, bool wait);

}  // namespace launcher
