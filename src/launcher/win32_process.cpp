/*
 * Runs build commands as hidden child processes that write into one log. A ToolRunner opens the
 * log and an empty input once; each run resolves the program, logs the command line, starts the
 * process with those handles and blocks until it ends. The destructor closes both handles, so the
 * runner must outlive its commands.
 */
#include "win32_process.hpp"

#include <vector>

#include "korvix/format.hpp"

namespace launcher {

std::optional<std::string> find_on_path(const std::string& name) {
    const DWORD size = GetEnvironmentVariableA("PATH", nullptr, 0);
    if (size == 0) return std::nullopt;
    std::string path(size, '\0');
    // The size from the first call counts the terminating NUL, the length from the second does
    // not, so this resize drops it.
    path.resize(GetEnvironmentVariableA("PATH", path.data(), size));
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(';', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        start = end + 1;
        // Quotes around a PATH entry are not part of the folder name: "C:\Tools" loses them and,
        // for the name cmake, gives C:\Tools\cmake.exe.
        if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
        if (dir.empty()) continue;
        if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
        const std::string candidate = dir + name + ".exe";
        // The attribute test also passes over a folder that happens to bear the tool's name.
        const DWORD attributes = GetFileAttributesA(candidate.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
    }
    return std::nullopt;
}

namespace {

HANDLE open_inheritable(const char* name, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof(security);
    // A child can only use these as its standard handles if they are inheritable.
    security.bInheritHandle = TRUE;
    return CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &security, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ToolRunner::ToolRunner(const std::filesystem::path& log_file) {
    std::error_code error;
    std::filesystem::create_directories(log_file.parent_path(), error);
    // Append access keeps the writes of stdout and stderr (and of the compilers cmake starts)
    // from overwriting each other.
    log_ = open_inheritable(narrow_path(log_file).c_str(), FILE_APPEND_DATA | SYNCHRONIZE, CREATE_ALWAYS);
    log_ok_ = log_ != INVALID_HANDLE_VALUE;
    // Without a log file the tools still run, with their output discarded; log_ok_ then makes
    // log_line do nothing.
    if (!log_ok_) log_ = open_inheritable("NUL", GENERIC_WRITE, OPEN_EXISTING);
    null_input_ = open_inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
}

ToolRunner::~ToolRunner() {
    if (log_ != INVALID_HANDLE_VALUE) CloseHandle(log_);
    if (null_input_ != INVALID_HANDLE_VALUE) CloseHandle(null_input_);
}

void ToolRunner::log_line(const std::string& text) {
    if (!log_ok_) return;
    const std::string line = text + "\r\n";
    DWORD written = 0;
    WriteFile(log_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

bool ToolRunner::run(const ToolCommand& command) {
    std::string program = command.program;
    if (command.lookup == ToolLookup::SearchPath) {
        const auto found = find_on_path(command.program);
        if (!found) {
            log_line(korvix::format("{} was not found on PATH.", command.program));
            return false;
        }
        program = *found;
    }
    std::string line = windows_command_line(command);
    log_line(korvix::format("> {}", line));

    // Only the two standard handles are handed down, not every inheritable handle of the process.
    SIZE_T list_size = 0;
    // This call is expected to fail; it only reports how many bytes the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_storage(list_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
    // The attribute list keeps a pointer to this array instead of a copy, so the array must live
    // until the list is deleted.
    HANDLE inherited[2] = {null_input_, log_};
    const bool have_list = InitializeProcThreadAttributeList(attributes, 1, 0, &list_size) &&
                           UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                     sizeof(inherited), nullptr, nullptr);

    STARTUPINFOEXA startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = null_input_;
    startup.StartupInfo.hStdOutput = log_;
    startup.StartupInfo.hStdError = log_;
    if (have_list) startup.lpAttributeList = attributes;
    const DWORD flags = CREATE_NO_WINDOW | (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0);

    PROCESS_INFORMATION process{};
    // Inheritance must be TRUE even with a handle list, which only narrows what is passed on. The
    // null environment and folder give the child the launcher's own.
    const BOOL created = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                        nullptr, &startup.StartupInfo, &process);
    if (have_list) DeleteProcThreadAttributeList(attributes);
    if (!created) {
        log_line(korvix::format("Could not start {} (error {}).", program, GetLastError()));
        return false;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    // Starts as a failure, so an exit code that cannot be read never counts as success.
    DWORD exit_code = 1;
    if (!GetExitCodeProcess(process.hProcess, &exit_code)) exit_code = 1;
    // The thread handle is not used, but it has to be closed as well or each command would leak
    // one.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    log_line(korvix::format("Exit code {}.", exit_code));
    return exit_code == 0;
}

}  // namespace launcher
