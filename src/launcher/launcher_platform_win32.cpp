#include <windows.h>

#include "launcher_paths.hpp"
#include "launcher_platform.hpp"

namespace launcher {

namespace {

// The code page of the narrow file calls: ANSI unless the process switched them to OEM.
UINT file_api_code_page() { return AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

}  // namespace

std::string narrow_path(const fs::path& path) {
    const std::wstring& wide = path.native();
    if (wide.empty()) return {};
    const UINT cp = file_api_code_page();
    const int size = WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    if (size <= 0) return {};
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

// Not fs::path(std::string): libstdc++ reads narrow strings as UTF-8, the ANSI calls do not.
fs::path path_from_narrow(const std::string& text) {
    if (text.empty()) return {};
    const UINT cp = file_api_code_page();
    const int size = MultiByteToWideChar(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return {};
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(cp, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return fs::path(wide);
}

bool replace_file(const fs::path& from, const fs::path& to) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace launcher
