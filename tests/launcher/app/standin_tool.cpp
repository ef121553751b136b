// A recording stand-in for the tools the launcher starts. Its role comes from its own file name:
//   cmake.exe        logs its arguments; configure remembers the source folder, build creates
//                    what a real build would (korvix_cli.exe for the toolkit, <X>_Recomp.exe for a
//                    project whose CMakeLists.txt says project(<X>_Recomp ...)) by copying itself.
//   korvix_cli.exe   logs its arguments and writes the project's CMakeLists.txt.
//   *_Recomp.exe     a game: writes game_record.txt beside itself.
// STANDIN_RECORD names the log; an argument containing STANDIN_FAIL makes the tool exit 1;
// STANDIN_GATE names an event the tool waits for before it works.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
    char buffer[4096];
    const DWORD n = GetEnvironmentVariableA(name, buffer, sizeof(buffer));
    return n > 0 && n < sizeof(buffer) ? std::string(buffer, n) : std::string();
}

fs::path own_path() {
    char buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    return fs::path(std::string(buffer, n));
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void record(const std::string& role, const std::vector<std::string>& args) {
    const std::string file = env("STANDIN_RECORD");
    if (file.empty()) return;
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << role;
    for (const std::string& arg : args) out << '\t' << arg;
    out << '\n';
}

void copy_self(const fs::path& to) {
    std::error_code error;
    fs::create_directories(to.parent_path(), error);
    fs::copy_file(own_path(), to, fs::copy_options::overwrite_existing, error);
}

int cmake(const std::vector<std::string>& args) {
    if (args.size() == 4 && args[0] == "-S" && args[2] == "-B") {
        fs::create_directories(args[3]);
        std::ofstream(fs::path(args[3]) / "standin_source.txt", std::ios::binary) << args[1];
        return 0;
    }
    if (args.size() == 4 && args[0] == "--build" && args[2] == "--config") {
        const fs::path bin = args[1];
        const fs::path source = read_text(bin / "standin_source.txt");
        if (source.empty()) return 2;  // built without a configure
        const std::string script = read_text(source / "CMakeLists.txt");
        const size_t start = script.find("project(");
        const size_t end = script.find("_Recomp", start);
        if (start != std::string::npos && end != std::string::npos) {
            copy_self(bin / args[3] / (script.substr(start + 8, end - start - 8) + "_Recomp.exe"));
        } else {
            copy_self(bin / args[3] / "korvix_cli.exe");
        }
        return 0;
    }
    return 3;
}

int korvix_cli(const std::vector<std::string>& args) {
    if (args.size() != 2) return 1;
    const std::string rom = read_text(args[0]);
    if (rom.size() < 0x40) return 1;
    fs::create_directories(args[1]);
    std::ofstream(fs::path(args[1]) / "CMakeLists.txt", std::ios::binary)
        << "project(" << rom.substr(0x3B, 4) << "_Recomp LANGUAGES CXX)\n";
    return 0;
}

int game(int argc, char** argv) {
    std::ofstream out(own_path().parent_path() / "game_record.txt", std::ios::binary);
    out << "command_line=" << GetCommandLineA() << '\n';
    out << "cwd=" << fs::current_path().string() << '\n';
    HWND launcher = FindWindowA("GexVellumarCustomLauncher", nullptr);
    out << "launcher_visible=" << (launcher && IsWindowVisible(launcher) ? 1 : 0) << '\n';
    out << "argc=" << argc << '\n';
    for (int i = 1; i < argc; ++i) out << "arg=" << argv[i] << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string name = lower(own_path().filename().string());
    std::vector<std::string> args(argv + 1, argv + argc);
    if (name.size() > 11 && name.substr(name.size() - 11) == "_recomp.exe") return game(argc, argv);

    const std::string role = name == "cmake.exe" ? "cmake" : name == "korvix_cli.exe" ? "korvix_cli" : name;
    record(role, args);
    std::printf("standin %s stdout\n", role.c_str());
    std::fprintf(stderr, "standin %s stderr\n", role.c_str());
    std::fflush(stdout);
    const std::string gate = env("STANDIN_GATE");
    if (!gate.empty()) {
        if (HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, gate.c_str())) {
            WaitForSingleObject(event, 120000);
            CloseHandle(event);
        }
    }
    const std::string fail = env("STANDIN_FAIL");
    for (const std::string& arg : args) {
        if (!fail.empty() && arg.find(fail) != std::string::npos) return 1;
    }
    if (role == "cmake") return cmake(args);
    if (role == "korvix_cli") return korvix_cli(args);
    return 4;
}
