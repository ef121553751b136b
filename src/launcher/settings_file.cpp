#include <fstream>
#include <system_error>

#include "korvix/format.hpp"
#include "launcher_platform.hpp"
#include "launcher_settings.hpp"

namespace launcher {

namespace {

using korvix::kSettingsFileName;

fs::path game_settings_file(const LauncherPaths& paths, size_t index) {
    return paths.game_exe[index].parent_path() / kSettingsFileName;
}

}  // namespace

void parse_settings_file(const fs::path& file, LauncherSettings& settings) {
    std::ifstream in(file);
    if (!in) return;
    korvix::parse_settings(in, settings);
}

void write_settings_file(const fs::path& file, const LauncherSettings& settings) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);

    std::string text = "# Gex PC Recompilation Unified Settings\n";
    korvix::format_to(text, "resolution={}\n", settings.resolution);
    korvix::format_to(text, "res_scale={}\n", settings.res_scale);
    korvix::format_to(text, "texture_filter={}\n", settings.texture_filter);
    korvix::format_to(text, "fullscreen={}\n", settings.fullscreen ? 1 : 0);
    korvix::format_to(text, "aspect_mode={}\n", settings.aspect_mode);
    korvix::format_to(text, "controller_type={}\n", settings.controller_type);
    korvix::format_to(text, "rumble={}\n", settings.rumble ? 1 : 0);

    // Written beside the target and moved over it, so a failed write (full disk, crash) leaves
    // the previous file intact instead of a truncated one the game would half-read.
    fs::path temp = file;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        if (!out) return;
        out << text;
        out.close();
        if (!out) {
            fs::remove(temp, ec);
            return;
        }
    }
    if (!replace_file(temp, file)) fs::remove(temp, ec);
}

LauncherSettings load_launcher_settings(const LauncherPaths& paths) {
    // Game 1's file is read last so that it wins; game 2's file is only ever written.
    LauncherSettings settings;
    parse_settings_file(paths.root_dir / kSettingsFileName, settings);
    parse_settings_file(game_settings_file(paths, 0), settings);
    return settings;
}

void save_launcher_settings(const LauncherPaths& paths, const LauncherSettings& settings) {
    write_settings_file(paths.root_dir / kSettingsFileName, settings);
    write_settings_file(game_settings_file(paths, 0), settings);
    write_settings_file(game_settings_file(paths, 1), settings);
}

}  // namespace launcher
