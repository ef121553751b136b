#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>

#include "korvix/format.hpp"
#include "launcher_platform.hpp"
#include "launcher_settings.hpp"

namespace launcher {

namespace {

constexpr const char* kSettingsFileName = "korvix.ini";

bool is_true(const std::string& v) { return v == "1" || v == "true"; }

struct KeyRule {
    std::string_view key;
    void (*apply)(const std::string& value, LauncherSettings& s);
};

// Values arrive lower-cased with every white-space character removed; a rejected value leaves
// the field as it was, except the booleans and aspect_mode, which any value sets.
constexpr std::array<KeyRule, 7> kKeyRules = {{
    {"resolution",
     [](const std::string& v, LauncherSettings& s) {
         if (!v.empty()) s.resolution = v;
     }},
    {"res_scale",
     [](const std::string& v, LauncherSettings& s) {
         // strtol, not stoi: "2x" reads as 2 and garbage as 0, without exceptions.
         const long n = std::strtol(v.c_str(), nullptr, 10);
         if (n >= 1 && n <= 3) s.res_scale = static_cast<int32_t>(n);
     }},
    {"texture_filter",
     [](const std::string& v, LauncherSettings& s) {
         for (const SettingChoice& c : filter_list()) {
             if (v == c.stored) s.texture_filter = v;
         }
     }},
    {"fullscreen", [](const std::string& v, LauncherSettings& s) { s.fullscreen = is_true(v); }},
    {"aspect_mode",
     [](const std::string& v, LauncherSettings& s) {
         s.aspect_mode = (v == "4:3" || v == "0") ? "4:3" : "widescreen";
     }},
    {"controller_type",
     [](const std::string& v, LauncherSettings& s) {
         if (!v.empty()) s.controller_type = v;
     }},
    {"rumble", [](const std::string& v, LauncherSettings& s) { s.rumble = is_true(v); }},
}};

std::string squeeze_lower(std::string_view text) {
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isspace(u)) continue;
        out += static_cast<char>(std::tolower(u));
    }
    return out;
}

void apply_line(std::string line, LauncherSettings& settings) {
    const size_t comment = line.find_first_of("#;");
    if (comment != std::string::npos) line.erase(comment);
    const size_t eq = line.find('=');
    if (line.empty() || eq == std::string::npos) return;
    const std::string key = squeeze_lower(std::string_view(line).substr(0, eq));
    const std::string value = squeeze_lower(std::string_view(line).substr(eq + 1));
    for (const KeyRule& rule : kKeyRules) {
        if (key == rule.key) rule.apply(value, settings);
    }
}

fs::path game_settings_file(const LauncherPaths& paths, size_t index) {
    return paths.game_exe[index].parent_path() / kSettingsFileName;
}

}  // namespace

void parse_settings_file(const fs::path& file, LauncherSettings& settings) {
    std::ifstream in(file);
    if (!in) return;
    std::string line;
    while (std::getline(in, line)) apply_line(line, settings);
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
