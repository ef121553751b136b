#pragma once
// Graphics and controller options, the settings file "korvix.ini", and the mapping between the
// window's list selections and the stored values.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "korvix/game_settings.hpp"
#include "launcher_paths.hpp"

namespace launcher {

// The record of "korvix.ini", shared with the game runtime that reads the same file.
using LauncherSettings = korvix::GameSettings;

// One entry of a drop-down list: the stored value and the text the window shows.
using korvix::SettingChoice;

// The eleven resolution values, built on first use and kept.
const std::vector<std::string>& resolution_choices();
// The entries of each list in the window's order (the list index is the selection index).
const std::vector<SettingChoice>& resolution_list();
const std::vector<SettingChoice>& scale_list();
const std::vector<SettingChoice>& filter_list();
const std::vector<SettingChoice>& aspect_list();
const std::vector<SettingChoice>& controller_list();

LauncherSettings load_launcher_settings(const LauncherPaths& paths);
void parse_settings_file(const std::filesystem::path& file, LauncherSettings& settings);
void save_launcher_settings(const LauncherPaths& paths, const LauncherSettings& settings);
void write_settings_file(const std::filesystem::path& file, const LauncherSettings& settings);

// The state of the five lists and two boxes; -1 is "no selection".
struct ControlSelections {
    int resolution = -1;
    int scale = -1;
    int filter = -1;
    int aspect = -1;
    int controller = -1;
    bool fullscreen = false;
    bool rumble = false;
};

// Value to index: what the window selects for the current record.
ControlSelections selections_for(const LauncherSettings& settings);
// Index to value: what a capture stores.
void apply_selections(const ControlSelections& selections, LauncherSettings& settings);

}  // namespace launcher
