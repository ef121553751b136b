#pragma once
// The files save memory is kept in between runs: their names, reading them at boot, setting aside
// one that cannot be used, and replacing one so that a crash, a kill or a power cut at any moment
// leaves either the old contents or the new, never a mix. Defined in save_pak.cpp.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace n64_rt {

// The name the save files of a cartridge share before their extension: "<code>_<title>", e.g.
// "NX2E_GEX 64". Both parts come from the ROM's header, which is outside input: every character
// but ASCII letters, digits, space, '-', '_' and '.' becomes '_' (path separators, control
// characters, the characters Windows forbids), leading and trailing dots and spaces are dropped
// (no "..", no name Windows would trim), and a stem Windows reserves for a device (CON, NUL,
// COM1, ...) gets a leading '_'. The result always names a file inside the save folder.
std::string save_file_stem(std::string_view cart_code, std::string_view title);

enum class SaveFileStatus : uint8_t { Missing, Read, Unreadable };

struct SaveFileContents {
    SaveFileStatus status = SaveFileStatus::Missing;
    std::vector<uint8_t> bytes;
    std::string problem;  // for Unreadable: what went wrong
};

// Reads a whole save file. A file larger than `limit` is not read (Read, with limit + 1 bytes of
// it, so that the caller sees a wrong size without holding the rest).
SaveFileContents read_save_file(const std::filesystem::path& file, size_t limit);

// Moves a file that cannot be used out of the way, to "<name>.bad" or, when that is taken,
// "<name>.bad2", "<name>.bad3" ...; nothing is overwritten. Returns the new path, empty on failure.
std::filesystem::path set_aside_file(const std::filesystem::path& file);

// Replaces `file` with `bytes`: written to "<name>.tmp" beside it, flushed to the disk, renamed
// over it, and (on POSIX) the folder flushed so that the rename itself survives a power cut.
// Returns an empty string, or what went wrong (the old file is then untouched).
std::string replace_file_durably(const std::filesystem::path& file, std::span<const uint8_t> bytes);

}  // namespace n64_rt
