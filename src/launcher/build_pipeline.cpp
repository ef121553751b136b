/*
 * Builds a ROM's project as a fixed series of external commands: the toolkit when the recompiler
 * is missing, the recompiler when the project is missing, then CMake on the project. run_build
 * decides the steps and passes each ToolCommand to the caller's CommandRunner, so it starts no
 * process itself. The first failure ends the series with its own BuildOutcome, which
 * build_reason_text maps to a text.
 */
#include "build_pipeline.hpp"

namespace launcher {

const char* build_reason_text(BuildOutcome outcome) {
    for (const OutcomeText& row : kOutcomeTexts) {
        if (row.outcome == outcome) return row.reason;
    }
    return "";
}

std::filesystem::path build_log_path(const std::filesystem::path& project) { return project / kBuildLogName; }

// The order matters: run_cmake runs the first entry to configure and the second to build, and
// skips the build if configuring fails.
std::array<ToolCommand, 2> cmake_commands(const std::filesystem::path& source) {
    const std::string src = narrow_path(source);
    const std::string bin = narrow_path(source / "build");
    return {{
        {"cmake", ToolLookup::SearchPath, {"-S", src, "-B", bin}},
        {"cmake", ToolLookup::SearchPath, {"--build", bin, "--config", "Release"}},
    }};
}

ToolCommand recompile_command(const std::filesystem::path& cli, const std::filesystem::path& rom,
                              const std::filesystem::path& project) {
    return {narrow_path(cli), ToolLookup::ExactPath, {narrow_path(rom), narrow_path(project)}};
}

namespace {

bool run_cmake(const std::filesystem::path& source, const CommandRunner& run) {
    const auto commands = cmake_commands(source);
    return run(commands[0]) && run(commands[1]);
}

}  // namespace

BuildOutcome run_build(const LauncherPaths& paths, const std::filesystem::path& rom,
                       const std::filesystem::path& project, const CommandRunner& run) {
    // A built program stays local: paths.cli_path is shared with the window thread.
    std::filesystem::path cli = paths.cli_path;
    // If the toolkit directory is missing too, that is no error yet: NoCli is returned only when
    // the project has to be generated.
    if (!path_exists(cli) && path_exists(paths.toolkit_dir)) {
        if (!run_cmake(paths.toolkit_dir, run)) return BuildOutcome::ToolkitFailed;
        cli = paths.toolkit_dir / "build" / "Release" / "korvix_cli.exe";
    }

    // An existing project is never regenerated, so the ROM is not needed then.
    if (!path_exists(project / "CMakeLists.txt")) {
        if (rom.empty() || !path_exists(rom)) return BuildOutcome::NoRom;
        if (!path_exists(cli)) return BuildOutcome::NoCli;
        if (!run(recompile_command(cli, rom, project))) return BuildOutcome::RecompileFailed;
    }

    if (!run_cmake(project, run)) return BuildOutcome::ProjectFailed;
    return BuildOutcome::Succeeded;
}

// Quotes always surround the argument, so an empty one or one with spaces stays a single argument.
// Backslashes are counted and held back because their meaning depends on what follows: in C:\dir
// they stay single, but before a quote they are doubled and one more escapes the quote, so a\"b
// becomes "a\\\"b".
std::string quote_windows_argument(std::string_view arg) {
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // The closing quote follows: trailing backslashes must not escape it.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string windows_command_line(const ToolCommand& command) {
    std::string line = quote_windows_argument(command.program);
    for (const std::string& arg : command.args) {
        line += ' ';
        line += quote_windows_argument(arg);
    }
    return line;
}

}  // namespace launcher
