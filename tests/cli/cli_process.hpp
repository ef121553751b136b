#pragma once
// Runs the real korvix_cli executable (the .exe under Wine in the Windows build) through the
// command interpreter, in a given folder, and captures both streams.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "rom_builder.hpp"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace cli_test {

namespace fs = std::filesystem;

struct CliRun {
    int code = -1;
    std::string out;
    std::string err;
};

// Text files and console streams get \r\n on Windows; compare in \n form.
inline std::string read_text(const fs::path& path) {
    const std::vector<uint8_t> bytes = korvix::tools::read_file(path);
    std::string clean;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) clean.push_back(static_cast<char>(bytes[i]));
    return clean;
}

inline std::string quoted(const std::string& s) { return "\"" + s + "\""; }

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs korvix_cli with `args` from the folder `cwd`, with `env` added to its environment; the
// streams are captured in files there. Natively a run that hangs is ended after a minute.
inline CliRun run_cli_in(const fs::path& cwd, const std::vector<std::string>& args, const Environment& env = {}) {
    const fs::path out = cwd / "stdout.txt";
    const fs::path err = cwd / "stderr.txt";
#ifdef _WIN32
    std::string command = "cd /d " + quoted(cwd.string()) + " && ";
    for (const auto& [name, value] : env) command += "set \"" + name + "=" + value + "\" && ";
#else
    std::string command = "cd " + quoted(cwd.string()) + " && ";
    for (const auto& [name, value] : env) command += name + "='" + value + "' ";
    command += "timeout 60 ";
#endif
    command += quoted(fs::path(KORVIX_CLI_PATH).make_preferred().string());
    for (const std::string& a : args) {
        command += ' ';  // appended in two steps: "x" + string trips a false -Wrestrict in GCC 12
        command += quoted(a);
    }
    command += " > " + quoted(out.string()) + " 2> " + quoted(err.string());
#ifdef _WIN32
    // cmd.exe drops the first and last quote of the line when it holds more than two.
    command = "\"" + command + "\"";
#endif
    CliRun run;
    // Under a loaded machine Wine's command interpreter now and then fails to start the program
    // at all (no status, or its own "not a command" line); that run is not korvix_cli's, so it is
    // made once more. The capture files go first, so a run never shows an earlier run's streams.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::error_code ignored;
        fs::remove(out, ignored);
        fs::remove(err, ignored);
        const int status = std::system(command.c_str());
#ifdef _WIN32
        run.code = status;
#else
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
        run.out = fs::exists(out) ? read_text(out) : std::string();
        run.err = fs::exists(err) ? read_text(err) : std::string();
#ifdef _WIN32
        if (status != -1 && run.err.find("as an internal or external command") == std::string::npos) break;
#else
        break;
#endif
    }
    return run;
}

}  // namespace cli_test
