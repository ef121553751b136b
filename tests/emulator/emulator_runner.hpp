#pragma once
// Runs a ROM on mupen64plus with the probe plugins (tools/m64_probe) and reads back their records.
// KORVIX_MUPEN64PLUS, KORVIX_PROBE_VIDEO and KORVIX_PROBE_INPUT name the emulator and the plugins
// (empty where they are not installed).
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace korvix::testing {

struct EmulatorRecord {
    unsigned long vi = 0;
    std::string reason;                       // at, done or limit
    std::map<std::string, uint32_t> vi_regs;  // by the probe's names
    std::map<uint32_t, uint32_t> memory;      // physical address -> word
};

struct EmulatorRun {
    std::string problem;  // why there is nothing to compare (emulator missing, no records)
    std::vector<EmulatorRecord> records;
};

// The `count` words from `address` in the last record when the program ended by setting its done
// word; otherwise none, and `problem` says why.
inline std::vector<uint32_t> result_words(const EmulatorRun& emu, uint32_t address, unsigned count,
                                          std::string& problem) {
    if (!emu.problem.empty()) {
        problem = emu.problem;
        return {};
    }
    const EmulatorRecord& last = emu.records.back();
    if (last.reason != "done") {
        problem = "the program did not finish on the emulator in " + std::to_string(last.vi) + " fields";
        return {};
    }
    std::vector<uint32_t> words;
    for (unsigned i = 0; i < count; ++i) {
        const auto it = last.memory.find(address + 4 * i);
        words.push_back(it == last.memory.end() ? 0 : it->second);
    }
    return words;
}

inline bool emulator_available() { return std::string(KORVIX_MUPEN64PLUS).size() > 0; }

inline std::string emulator_missing() {
    return "mupen64plus or its plugin headers are not installed (Debian: mupen64plus-ui-console, "
           "libmupen64plus-dev; tools/test.sh installs them when run as root)";
}

// The MD5 of a file as the emulator names ROMs in its catalogue (upper-case hex), or empty.
inline std::string rom_md5(const std::string& rom) {
    std::string digest;
    if (FILE* p = popen(("md5sum '" + rom + "'").c_str(), "r")) {
        char text[33] = {};
        if (std::fscanf(p, "%32s", text) == 1) digest = text;
        pclose(p);
    }
    for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return digest;
}

// `probe` holds the probe's settings as VAR=value words (TESSARO_PROBE_AT=60 ...). The emulator
// runs its CPU as `emumode` says (0 pure interpreter, 1 cached interpreter, 2 dynamic recompiler),
// as fast as it can, with no audio plugin and the RSP plugin `rsp` (none by default), its own files
// (settings, saves, caches) kept inside `work`, and at most 60 seconds. `save_type` is the
// cartridge's save memory as the emulator's ROM catalogue names it ("Eeprom 4KB", "SRAM", "Flash
// RAM"), given to it in a catalogue of one entry; without it the emulator gives a ROM it does not
// know a 4 Kbit EEPROM.
inline EmulatorRun run_emulator(const std::string& rom, const std::filesystem::path& work, const std::string& probe,
                                int emumode = 0, const std::string& save_type = "", const std::string& rsp = "dummy") {
    EmulatorRun run;
    if (!emulator_available()) {
        run.problem = emulator_missing();
        return run;
    }
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work / "config");
    std::filesystem::create_directories(work / "home");  // the emulator's save folder goes inside
    if (!save_type.empty()) {
        std::ofstream catalogue(work / "config" / "mupen64plus.ini");
        catalogue << "[" << rom_md5(rom) << "]\nGoodName=Tessaro test\nSaveType=" << save_type << "\n";
    }
    const std::string home = (work / "home").string(), config = (work / "config").string();
    const std::string records = (work / "records.txt").string(), log = (work / "emulator.log").string();
    std::ostringstream command;
    command << "env HOME='" << home << "' XDG_CONFIG_HOME='" << home << "' XDG_DATA_HOME='" << home
            << "' XDG_CACHE_HOME='" << home << "' TESSARO_PROBE_OUT='" << records << "' " << probe << " timeout 60 '"
            << KORVIX_MUPEN64PLUS << "' --configdir '" << config << "' --datadir '" << config << "'"
            << " --set 'Core[GbCameraVideoCaptureBackend1]=' --nosaveoptions --noosd --nospeedlimit"
            << " --emumode " << emumode << " --audio dummy --rsp '" << rsp << "' --gfx '" << KORVIX_PROBE_VIDEO << "' --input '"
            << KORVIX_PROBE_INPUT << "' '" << rom << "' > '" << log << "' 2>&1";
    const int status = std::system(command.str().c_str());
    std::ifstream in(records);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string tag, text;
        fields >> tag;
        if (tag == "record") {
            run.records.emplace_back();
            fields >> run.records.back().vi >> run.records.back().reason;
        } else if (run.records.empty()) {
            continue;
        } else if (tag == "vi" && fields >> text) {
            std::string value;
            if (fields >> value)
                run.records.back().vi_regs[text] = static_cast<uint32_t>(std::stoul(value, nullptr, 16));
        } else if (tag == "mem" && fields >> text) {
            uint32_t address = static_cast<uint32_t>(std::stoul(text, nullptr, 16));
            for (; fields >> text; address += 4)
                run.records.back().memory[address] = static_cast<uint32_t>(std::stoul(text, nullptr, 16));
        }
    }
    if (run.records.empty()) {
        run.problem = "the emulator left no record (exit status " + std::to_string(status) + "; see " + log + ")";
    }
    return run;
}

}  // namespace korvix::testing
