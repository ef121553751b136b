#pragma once
// Platform pieces behind the portable launcher logic.
#include <filesystem>

namespace launcher {

// Moves `from` over `to`, replacing an existing file in one step. False when the move failed;
// `to` is then as it was.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace launcher
