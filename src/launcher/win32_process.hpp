#pragma once
// Starting the build tools directly with CreateProcess, without a console window or a command
// interpreter, with their output appended to the build log.
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "build_pipeline.hpp"

namespace launcher {

// The first <dir>\<name>.exe along PATH, or none. Only PATH is searched: CreateProcess's own
// search would try the launcher's folder and the current folder first.
std::optional<std::string> find_on_path(const std::string& name);

// Owns the log file of one build and runs commands with stdout and stderr going into it.
class ToolRunner {
public:
    explicit ToolRunner(const std::filesystem::path& log_file);
    ~ToolRunner();
    ToolRunner(const ToolRunner&) = delete;
    ToolRunner& operator=(const ToolRunner&) = delete;

    // Waits without a time limit; true only for exit code 0.
    bool run(const ToolCommand& command);
    void log_line(const std::string& text);
    bool has_log() const { return log_ok_; }

private:
    HANDLE log_ = INVALID_HANDLE_VALUE;
    HANDLE null_input_ = INVALID_HANDLE_VALUE;
    bool log_ok_ = false;
};

}  // namespace launcher
