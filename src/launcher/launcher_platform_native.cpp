/*
 * Passes paths through in their native narrow form and reports a failed rename as false instead of
 * throwing.
 */
#include <system_error>

#include "launcher_paths.hpp"
#include "launcher_platform.hpp"

namespace launcher {

std::string narrow_path(const fs::path& path) { return path.string(); }

fs::path path_from_narrow(const std::string& text) { return fs::path(text); }

bool replace_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);  // rename(2) replaces the target atomically
    return !ec;
}

}  // namespace launcher
