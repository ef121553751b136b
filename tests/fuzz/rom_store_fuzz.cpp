// The launcher's JSON ROM-path store: any file is read without harm; a value written with its
// quotes and backslashes escaped reads back as written, whatever text comes before it.
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "launcher_paths.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const korvix::fuzz::ScratchFile root("store");
    const std::string content(reinterpret_cast<const char*>(data), size);
    for (const launcher::GameSlot& slot : launcher::kGameSlots) {
        const std::string value = launcher::extract_json_string(content, slot.store_key);
        korvix::fuzz::check(value.size() <= content.size(), "value longer than the store");
    }

    // Round trip: the input as the value of the store's first key.
    std::string escaped;
    for (char c : content) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    const std::string text = "{\n  \"gex64_rom\": \"" + escaped + "\",\n  \"gex3_rom\": \"\"\n}\n";
    korvix::fuzz::check(launcher::extract_json_string(text, "gex64_rom") == content, "stored value read back changed");

    // The whole reader over a real folder: a stored path is taken only when it exists.
    std::filesystem::create_directories(root.path);
    korvix::fuzz::write_bytes(root.path / "recomplauncher.json", data, size);
    launcher::LauncherPaths paths;
    paths.root_dir = root.path;
    launcher::apply_rom_path_store(paths);
    for (const auto& rom : paths.rom_path)
        korvix::fuzz::check(rom.empty() || launcher::path_exists(rom), "store gave a path that does not exist");
    return 0;
}
