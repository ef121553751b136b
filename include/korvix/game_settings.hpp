#pragma once
// The graphics and controller options of "korvix.ini", the file the launcher writes beside each
// game and the game's runtime reads at start: the record, the values each list allows, and the
// parser of the file's text. Header-only, so that the launcher and the runtime (whose generated
// build compiles a fixed list of sources) share one reading of the file. Two keys are the
// runtime's alone, written by hand: save_type and pak; the launcher keeps every line it does not
// write itself when it rewrites the file.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <istream>
#include <string>
#include <string_view>

namespace korvix {

inline constexpr const char* kSettingsFileName = "korvix.ini";

struct GameSettings {
    std::string resolution = "auto";
    int32_t res_scale = 3;
    std::string texture_filter = "n64_3point";
    bool fullscreen = true;
    std::string aspect_mode = "widescreen";
    std::string controller_type = "auto";
    bool rumble = true;
    // Which save memory the cartridge has (kSaveTypeChoices); "auto" finds it from what the game
    // does.
    std::string save_type = "auto";
    // What controller 1 holds (kPakChoices); empty: a rumble pak when `rumble` is on, else nothing.
    std::string pak{};
};

// One entry of a settings list: the stored value and the text the launcher's window shows. The
// list index is the selection index in that window.
struct SettingChoice {
    const char* stored;
    const char* shown;
};

inline constexpr std::array<SettingChoice, 11> kResolutionChoices = {{
    {"auto", "Auto (Native PC)"},
    {"640x480", "640x480"},
    {"800x600", "800x600"},
    {"1024x768", "1024x768"},
    {"1280x720", "1280x720"},
    {"1280x800", "1280x800"},
    {"1600x900", "1600x900"},
    {"1920x1080", "1920x1080"},
    {"2560x1440", "2560x1440"},
    {"2560x1600", "2560x1600"},
    {"3840x2160", "3840x2160"},
}};
inline constexpr std::array<SettingChoice, 3> kScaleChoices = {{
    {"1", "1x (320x240 N64)"},
    {"2", "2x (640x480 Crisp)"},
    {"3", "3x (960x720 HD)"},
}};
// Also the values the parser accepts for texture_filter.
inline constexpr std::array<SettingChoice, 3> kFilterChoices = {{
    {"n64_3point", "N64 3-Point Smooth"},
    {"nearest", "Nearest (Sharp Pixel)"},
    {"auto", "Auto (Game Default)"},
}};
inline constexpr std::array<SettingChoice, 2> kAspectChoices = {{
    {"widescreen", "Widescreen (Unstretched)"},
    {"4:3", "4:3 Pillarboxed"},
}};
inline constexpr std::array<SettingChoice, 5> kControllerChoices = {{
    {"auto", "Auto (All Controllers)"},
    {"xbox", "Xbox / XInput"},
    {"playstation", "PlayStation (DS4 / DualSense)"},
    {"nintendo", "Nintendo (Switch Pro / N64)"},
    {"keyboard", "Keyboard Only"},
}};

inline constexpr std::array<SettingChoice, 7> kSaveTypeChoices = {{
    {"auto", "Found from what the game does"},
    {"none", "None"},
    {"eeprom4k", "EEPROM 4 Kbit"},
    {"eeprom16k", "EEPROM 16 Kbit"},
    {"sram", "SRAM 32 KiB"},
    {"sram96k", "SRAM 96 KiB"},
    {"flashram", "FlashRAM 128 KiB"},
}};
inline constexpr std::array<SettingChoice, 3> kPakChoices = {{
    {"none", "No pak"},
    {"rumble", "Rumble Pak"},
    {"memory", "Controller Pak (saves)"},
}};

namespace settings_detail {

inline bool is_true(const std::string& v) { return v == "1" || v == "true"; }

inline std::string squeeze_lower(std::string_view text) {
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isspace(u)) continue;
        out += static_cast<char>(std::tolower(u));
    }
    return out;
}

struct KeyRule {
    std::string_view key;
    void (*apply)(const std::string& value, GameSettings& s);
};

template <size_t N>
inline bool is_choice(const std::string& v, const std::array<SettingChoice, N>& choices) {
    for (const SettingChoice& c : choices)
        if (v == c.stored) return true;
    return false;
}

// Values arrive lower-cased with every white-space character removed; a rejected value leaves
// the field as it was, except the booleans and aspect_mode, which any value sets.
inline constexpr std::array<KeyRule, 9> kKeyRules = {{
    {"resolution",
     [](const std::string& v, GameSettings& s) {
         if (!v.empty()) s.resolution = v;
     }},
    {"res_scale",
     [](const std::string& v, GameSettings& s) {
         // strtol, not stoi: "2x" reads as 2 and garbage as 0, without exceptions.
         const long n = std::strtol(v.c_str(), nullptr, 10);
         if (n >= 1 && n <= 3) s.res_scale = static_cast<int32_t>(n);
     }},
    {"texture_filter",
     [](const std::string& v, GameSettings& s) {
         for (const SettingChoice& c : kFilterChoices) {
             if (v == c.stored) s.texture_filter = v;
         }
     }},
    {"fullscreen", [](const std::string& v, GameSettings& s) { s.fullscreen = is_true(v); }},
    {"aspect_mode",
     [](const std::string& v, GameSettings& s) { s.aspect_mode = (v == "4:3" || v == "0") ? "4:3" : "widescreen"; }},
    {"controller_type",
     [](const std::string& v, GameSettings& s) {
         if (!v.empty()) s.controller_type = v;
     }},
    {"rumble", [](const std::string& v, GameSettings& s) { s.rumble = is_true(v); }},
    {"save_type",
     [](const std::string& v, GameSettings& s) {
         if (is_choice(v, kSaveTypeChoices)) s.save_type = v;
     }},
    {"pak",
     [](const std::string& v, GameSettings& s) {
         if (is_choice(v, kPakChoices)) s.pak = v;
     }},
}};

}  // namespace settings_detail

// The key of one line of the file as the parser reads it: text after '#' or ';' is a comment;
// the key is the text before the first '=', lower-cased and stripped of all white space; empty for
// a line with no '='.
inline std::string settings_line_key(std::string_view line) {
    line = line.substr(0, std::min(line.find_first_of("#;"), line.size()));
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return {};
    return settings_detail::squeeze_lower(line.substr(0, eq));
}

// Applies one line of the file: "key=value" (value lower-cased and stripped of all white space
// too); unknown keys and rejected values change nothing.
inline void apply_settings_line(std::string line, GameSettings& settings) {
    const size_t comment = line.find_first_of("#;");
    if (comment != std::string::npos) line.erase(comment);
    const size_t eq = line.find('=');
    if (line.empty() || eq == std::string::npos) return;
    const std::string key = settings_line_key(line);
    const std::string value = settings_detail::squeeze_lower(std::string_view(line).substr(eq + 1));
    for (const settings_detail::KeyRule& rule : settings_detail::kKeyRules) {
        if (key == rule.key) rule.apply(value, settings);
    }
}

// Updates `settings` from every line of `in`.
inline void parse_settings(std::istream& in, GameSettings& settings) {
    std::string line;
    while (std::getline(in, line)) apply_settings_line(line, settings);
}

}  // namespace korvix
