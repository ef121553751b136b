#include "launcher_paths.hpp"

#include <system_error>

namespace launcher {

namespace {

// Any of these in the launcher's folder (or up to three levels above) marks the root, checked in
// this order. Game 2's project folder is deliberately not a marker.
constexpr const char* kRootMarkers[] = {"Tessaro", "Gex64_Recomp", "N64_ROMs"};
constexpr int kRootCandidates = 4;

fs::path find_root(const fs::path& launch_dir) {
    fs::path candidate = launch_dir;
    for (int i = 0; i < kRootCandidates; ++i) {
        for (const char* marker : kRootMarkers) {
            if (path_exists(candidate / marker)) return candidate;
        }
        candidate = candidate.parent_path();  // a drive root is its own parent
    }
    return launch_dir;
}

}  // namespace

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

LauncherPaths discover_paths(const fs::path& launch_dir) {
    LauncherPaths paths;
    paths.root_dir = find_root(launch_dir);
    paths.rom_dir = paths.root_dir / "N64_ROMs";
    paths.toolkit_dir = paths.root_dir / "Tessaro";
    paths.cli_path = paths.toolkit_dir / "build" / "Release" / "korvix_cli.exe";
    for (const GameSlot& slot : kGameSlots) {
        const size_t i = game_index(slot.number);
        paths.project_dir[i] = paths.root_dir / slot.project_dir_name;
        paths.game_exe[i] = paths.project_dir[i] / "build" / "Release" / slot.exe_name;
    }

    // A program dropped beside the launcher serves until the toolkit has built its own; otherwise
    // the toolkit path stays, because that is where a build puts it.
    const fs::path beside = launch_dir / "korvix_cli.exe";
    if (!path_exists(paths.cli_path) && path_exists(beside)) paths.cli_path = beside;

    // Earlier folders win: a filled entry is never replaced by a later folder.
    scan_rom_directory(paths.rom_dir, paths);
    scan_rom_directory(launch_dir, paths);
    scan_rom_directory(paths.root_dir, paths);
    apply_rom_path_store(paths);
    return paths;
}

}  // namespace launcher
