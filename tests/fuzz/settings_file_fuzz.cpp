// The launcher's settings file: any text parses without harm, and what it parses to survives a
// write and a second read unchanged (the launcher rewrites the file on every save).
#include <cstdint>

#include "fuzz_support.hpp"
#include "launcher_settings.hpp"

namespace {

bool same(const launcher::LauncherSettings& a, const launcher::LauncherSettings& b) {
    return a.resolution == b.resolution && a.res_scale == b.res_scale && a.texture_filter == b.texture_filter &&
           a.fullscreen == b.fullscreen && a.aspect_mode == b.aspect_mode && a.controller_type == b.controller_type &&
           a.rumble == b.rumble;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const korvix::fuzz::ScratchFile input("input.ini"), written("korvix.ini");
    korvix::fuzz::write_bytes(input.path, data, size);

    launcher::LauncherSettings first;
    launcher::parse_settings_file(input.path, first);
    launcher::write_settings_file(written.path, first);
    launcher::LauncherSettings second;
    launcher::parse_settings_file(written.path, second);
    korvix::fuzz::check(same(first, second), "settings changed across a write and a reread");

    // The window's lists map the values to selections and back without inventing new values.
    launcher::LauncherSettings applied = first;
    launcher::apply_selections(launcher::selections_for(first), applied);
    launcher::LauncherSettings again = applied;
    launcher::apply_selections(launcher::selections_for(applied), again);
    korvix::fuzz::check(same(applied, again), "selections are not stable");
    return 0;
}
