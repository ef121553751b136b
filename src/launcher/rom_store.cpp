#include <fstream>
#include <iterator>

#include "launcher_paths.hpp"

namespace launcher {

// Deliberately textual: the store is written by hand, and a lenient search keeps working on files
// a strict parser would reject.
std::string extract_json_string(const std::string& content, const std::string& key) {
    const std::string quoted = "\"" + key + "\"";
    size_t pos = content.find(quoted);
    if (pos == std::string::npos) return {};
    pos = content.find(':', pos + quoted.size());
    if (pos == std::string::npos) return {};
    pos = content.find('"', pos + 1);
    if (pos == std::string::npos) return {};

    std::string value;
    for (size_t i = pos + 1; i < content.size(); ++i) {
        const char c = content[i];
        if (c == '"') break;
        // An escape only drops its backslash: "\\n" stays n, "\\\\" gives one backslash.
        if (c == '\\' && i + 1 < content.size()) {
            value += content[++i];
        } else {
            value += c;
        }
    }
    return value;
}

void apply_rom_path_store(LauncherPaths& paths) {
    std::ifstream in(paths.root_dir / "recomplauncher.json");
    if (!in) return;
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const GameSlot& slot : kGameSlots) {
        const std::string stored = extract_json_string(content, slot.store_key);
        if (stored.empty()) continue;
        const fs::path rom = path_from_narrow(stored);
        // The stored file's cartridge code is never checked: the store is trusted as written.
        if (path_exists(rom)) paths.rom_path[game_index(slot.number)] = rom;
    }
}

}  // namespace launcher
