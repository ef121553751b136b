#include <array>

#include "launcher_settings.hpp"

namespace launcher {

namespace {

// The tables live with the settings record (korvix/game_settings.hpp), which the game runtime
// reads too.
constexpr const auto& kResolutions = korvix::kResolutionChoices;
constexpr const auto& kScales = korvix::kScaleChoices;
constexpr const auto& kFilters = korvix::kFilterChoices;
constexpr const auto& kAspects = korvix::kAspectChoices;
constexpr const auto& kControllers = korvix::kControllerChoices;

// One vector per table (keyed by the table itself, not its size), built on first use.
template <const auto& kTable>
const std::vector<SettingChoice>& as_list() {
    static const std::vector<SettingChoice> list(kTable.begin(), kTable.end());
    return list;
}

// Index of the entry whose stored value equals `value` (exact, case-sensitive), else 0, the
// list's default entry.
template <size_t N>
int index_of(const std::array<SettingChoice, N>& table, const std::string& value) {
    for (size_t i = 0; i < N; ++i) {
        if (value == table[i].stored) return static_cast<int>(i);
    }
    return 0;
}

// Stored value at `index`, or the list's default entry for no selection or an index outside.
template <size_t N>
const char* stored_at(const std::array<SettingChoice, N>& table, int index) {
    return index >= 0 && static_cast<size_t>(index) < N ? table[static_cast<size_t>(index)].stored
                                                        : table[0].stored;
}

}  // namespace

const std::vector<std::string>& resolution_choices() {
    static const std::vector<std::string> choices = [] {
        std::vector<std::string> out;
        for (const SettingChoice& c : kResolutions) out.emplace_back(c.stored);
        return out;
    }();
    return choices;
}

const std::vector<SettingChoice>& resolution_list() { return as_list<kResolutions>(); }
const std::vector<SettingChoice>& scale_list() { return as_list<kScales>(); }
const std::vector<SettingChoice>& filter_list() { return as_list<kFilters>(); }
const std::vector<SettingChoice>& aspect_list() { return as_list<kAspects>(); }
const std::vector<SettingChoice>& controller_list() { return as_list<kControllers>(); }

ControlSelections selections_for(const LauncherSettings& settings) {
    ControlSelections s;
    s.resolution = index_of(kResolutions, settings.resolution);
    s.scale = settings.res_scale < 1 ? 0 : settings.res_scale > 3 ? 2 : settings.res_scale - 1;
    s.filter = index_of(kFilters, settings.texture_filter);
    s.aspect = index_of(kAspects, settings.aspect_mode);
    s.controller = index_of(kControllers, settings.controller_type);
    s.fullscreen = settings.fullscreen;
    s.rumble = settings.rumble;
    return s;
}

void apply_selections(const ControlSelections& selections, LauncherSettings& settings) {
    // No selection in the resolution list keeps a value read from a file; every other list falls
    // back to its first entry.
    const auto& resolutions = resolution_choices();
    if (selections.resolution >= 0 && static_cast<size_t>(selections.resolution) < resolutions.size()) {
        settings.resolution = resolutions[static_cast<size_t>(selections.resolution)];
    }
    settings.res_scale = selections.scale >= 0 && selections.scale <= 2 ? selections.scale + 1 : 3;
    settings.texture_filter = stored_at(kFilters, selections.filter);
    settings.aspect_mode = stored_at(kAspects, selections.aspect);
    settings.controller_type = stored_at(kControllers, selections.controller);
    settings.fullscreen = selections.fullscreen;
    settings.rumble = selections.rumble;
}

}  // namespace launcher
