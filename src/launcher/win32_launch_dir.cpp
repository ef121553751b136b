/*
 * Derives the folder from the running executable's path, so the current directory has no
 * influence.
 */
#include "launcher_paths.hpp"
#include "launcher_win32.hpp"

namespace launcher {

fs::path launch_directory() {
    char buffer[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    return path_from_narrow(std::string(buffer, length)).parent_path();
}

}  // namespace launcher
