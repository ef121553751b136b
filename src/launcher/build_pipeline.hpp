#pragma once
// The three build stages over an injectable command runner, the Windows argument quoting and the
// build-done message parameter. Portable: the Win32 runner lives in win32_process.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_paths.hpp"

namespace launcher {

enum class ToolLookup : uint8_t {
    SearchPath,  // a bare program name resolved on PATH (cmake)
    ExactPath,   // a file path used as it is (korvix_cli)
};

// One process to start: argv[0] is `program`, then `args`; no command interpreter in between.
struct ToolCommand {
    std::string program;
    ToolLookup lookup = ToolLookup::ExactPath;
    std::vector<std::string> args;
    bool operator==(const ToolCommand&) const = default;
};

// Runs one command to its end; true only for exit code 0.
using CommandRunner = std::function<bool(const ToolCommand&)>;

enum class BuildOutcome : uint8_t {
    Succeeded,
    ToolkitFailed,
    NoRom,
    NoCli,
    RecompileFailed,
    ProjectFailed,
};

struct OutcomeText {
    BuildOutcome outcome;
    const char* reason;
};

inline constexpr std::array<OutcomeText, 6> kOutcomeTexts = {{
    {BuildOutcome::Succeeded, "Build succeeded!"},
    {BuildOutcome::ToolkitFailed, "Failed to compile korvix_cli."},
    {BuildOutcome::NoRom, "No valid N64 ROM selected."},
    {BuildOutcome::NoCli, "korvix_cli.exe not found."},
    {BuildOutcome::RecompileFailed, "ROM static recompilation failed."},
    {BuildOutcome::ProjectFailed, "Release executable compilation failed."},
}};

const char* build_reason_text(BuildOutcome outcome);

// The tools' output of one build goes here, inside the project folder.
inline constexpr const char* kBuildLogName = "korvix_build.log";
std::filesystem::path build_log_path(const std::filesystem::path& project);

// Configure, then build the Release configuration: two commands, the second only after the first
// succeeded.
std::array<ToolCommand, 2> cmake_commands(const std::filesystem::path& source);
ToolCommand recompile_command(const std::filesystem::path& cli, const std::filesystem::path& rom,
                              const std::filesystem::path& project);

// Stage A builds korvix_cli when missing, stage B recompiles the ROM when the project has no
// CMakeLists.txt, stage C builds the project. Stops at the first failing stage.
BuildOutcome run_build(const LauncherPaths& paths, const std::filesystem::path& rom,
                       const std::filesystem::path& project, const CommandRunner& run);

// One argument in the form the Microsoft C runtime's parser reads back unchanged: always quoted,
// backslashes doubled only where they precede a quote, quotes escaped.
std::string quote_windows_argument(std::string_view arg);
// argv[0] followed by every argument, each quoted, separated by single spaces.
std::string windows_command_line(const ToolCommand& command);

// wParam of the build-done message: bit 0 success, bit 1 launch after, bits 8-15 the game.
inline constexpr uint32_t build_done_wparam(bool success, int game_number, bool launch_after) {
    return (launch_after ? 2u : 0u) | ((static_cast<uint32_t>(game_number) & 0xFFu) << 8) | (success ? 1u : 0u);
}

struct BuildDone {
    bool success;
    bool launch_after;
    int game_number;
};

inline constexpr BuildDone decode_build_done(uint64_t wparam) {
    return {(wparam & 1u) != 0, (wparam & 2u) != 0, static_cast<int>((wparam >> 8) & 0xFFu)};
}

}  // namespace launcher
