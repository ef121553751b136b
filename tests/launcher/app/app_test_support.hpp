#pragma once
// Shared pieces of the launcher program tests: a scratch root whose name needs quoting, the
// launcher's paths below it, ROM files, and the stand-in tools' record.
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "launcher_paths.hpp"
#include "rom_builder.hpp"

namespace apptest {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh folder whose name holds a space, % and &: a command interpreter would mangle it.
struct ScratchRoot {
    fs::path dir;
    ScratchRoot() {
        static std::atomic<int> counter{0};
        dir = fs::temp_directory_path() /
              ("korvix app " + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++)) /
              "Gex %PATH% & Co";
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~ScratchRoot() {
        std::error_code error;
        fs::remove_all(dir.parent_path(), error);
    }
};

// The launcher's layout below `root`, as discovery derives it.
inline launcher::LauncherPaths paths_under(const fs::path& root) {
    launcher::LauncherPaths paths;
    paths.root_dir = root;
    paths.rom_dir = root / "N64_ROMs";
    paths.toolkit_dir = root / "Tessaro";
    paths.cli_path = paths.toolkit_dir / "build" / "Release" / "korvix_cli.exe";
    for (size_t i = 0; i < 2; ++i) {
        paths.project_dir[i] = root / launcher::kGameSlots[i].project_dir_name;
        paths.game_exe[i] = paths.project_dir[i] / "build" / "Release" / launcher::kGameSlots[i].exe_name;
    }
    return paths;
}

// A small bootable image: the entry function returns at once.
inline fs::path write_rom(const fs::path& file, const std::string& cart_code) {
    korvix::tools::RomSpec spec;
    spec.title = "TESSARO LAUNCH";
    spec.cart_code = cart_code;
    spec.code = korvix::tools::words_to_bytes({0x27BDFFE8, 0xAFBF0014, 0x8FBF0014, 0x03E00008, 0x27BD0018});
    spec.min_size = 0x2000;
    fs::create_directories(file.parent_path());
    korvix::tools::write_file(file, korvix::tools::build_rom(spec));
    return file;
}

inline void set_env(const char* name, const std::string& value) {
    SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
}

// One line per tool start: the role, then every argument as the tool received it.
inline std::vector<std::vector<std::string>> read_record(const fs::path& file) {
    std::vector<std::vector<std::string>> calls;
    std::istringstream lines(read_text(file));
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (;;) {
            const size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        calls.push_back(fields);
    }
    return calls;
}

inline std::string narrow(const fs::path& path) { return launcher::narrow_path(path); }

}  // namespace apptest
