#pragma once
// Shared pieces of the libFuzzer targets: a scratch file per process, and a check that stops the
// run with a message (a finding) when a property does not hold.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace korvix::fuzz {

// A file under the temporary folder, private to this process (parallel jobs do not collide) and
// removed when the run ends.
class ScratchFile {
public:
    explicit ScratchFile(std::string_view name)
        : path(std::filesystem::temp_directory_path() /
               ("korvix_fuzz_" + std::to_string(static_cast<long>(getpid())) + "_" + std::string(name))) {}
    ~ScratchFile() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::filesystem::path path;
};

inline void write_bytes(const std::filesystem::path& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

inline void check(bool condition, const char* what) {
    if (!condition) fail(what);
}

}  // namespace korvix::fuzz
