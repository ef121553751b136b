#include <fstream>
#include <string>
#include <string_view>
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

namespace {

constexpr const char* kHeading = "# Gex PC Recompilation Unified Settings";

// The lines the launcher writes, in order, after the heading.
struct WrittenKey {
    const char* key;
    std::string (*value)(const LauncherSettings& s);
};
constexpr WrittenKey kWrittenKeys[] = {
    {"resolution", [](const LauncherSettings& s) { return s.resolution; }},
    {"res_scale", [](const LauncherSettings& s) { return korvix::format("{}", s.res_scale); }},
    {"texture_filter", [](const LauncherSettings& s) { return s.texture_filter; }},
    {"fullscreen", [](const LauncherSettings& s) { return std::string(s.fullscreen ? "1" : "0"); }},
    {"aspect_mode", [](const LauncherSettings& s) { return s.aspect_mode; }},
    {"controller_type", [](const LauncherSettings& s) { return s.controller_type; }},
    {"rumble", [](const LauncherSettings& s) { return std::string(s.rumble ? "1" : "0"); }},
};

// The lines of the file now there that the launcher does not write itself (the game runtime's own
// keys, a user's comments), kept in their order: the launcher owns only its heading and its keys.
std::string lines_kept(const fs::path& file) {
    std::ifstream in(file);
    std::string kept, line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line == kHeading) continue;
        const std::string key = korvix::settings_line_key(line);
        bool owned = false;
        for (const WrittenKey& k : kWrittenKeys) owned |= key == k.key;
        if (!owned) korvix::format_to(kept, "{}\n", line);
    }
    return kept;
}

}  // namespace

void write_settings_file(const fs::path& file, const LauncherSettings& settings) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);

    std::string text = korvix::format("{}\n", kHeading);
    for (const WrittenKey& k : kWrittenKeys) korvix::format_to(text, "{}={}\n", k.key, k.value(settings));
    text += lines_kept(file);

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
