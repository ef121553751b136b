#pragma once
// ROM image: a cartridge ROM (or an overlay blob) in big-endian byte order with its parsed header.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvix {

enum class RomByteOrder : uint32_t { Unknown = 0, BigEndian = 1, ByteSwapped = 2, LittleEndian = 3 };

enum class CicVariant : uint32_t { Unknown = 0, Cic6101 = 1, Cic6102 = 2, Cic6103 = 3, Cic6105 = 4, Cic6106 = 5 };

// The IPL3 area (boot code) whose checksum identifies the CIC variant: ROM offsets 0x40..0xFFF.
inline constexpr uint32_t kIpl3Offset = 0x40;
inline constexpr uint32_t kIpl3ChecksumWords = 1008;
inline constexpr uint32_t kBootCodeOffset = 0x1000;
inline constexpr uint64_t kMinRomSize = 4096;

// The boot code ships with the lockout chip it answers; 6103 and 6106 boot code loads the game
// lower than the header says, so those entry points are moved down.
struct CicRow {
    uint32_t checksum = 0;  // CRC-32 of the IPL3 area
    CicVariant cic = CicVariant::Unknown;
    uint32_t entry_adjust = 0;  // subtracted from the header's entry point (mod 2^32)
};
inline constexpr CicRow kCicTable[] = {
    {0x6170A4A1u, CicVariant::Cic6101, 0},
    {0x90BB6CB5u, CicVariant::Cic6102, 0},
    {0x0B050EE0u, CicVariant::Cic6103, 0x100000},
    {0x98BC2C86u, CicVariant::Cic6105, 0},
    {0xACC8580Au, CicVariant::Cic6106, 0x200000},
};

struct RomImage {
    RomByteOrder byte_order = RomByteOrder::Unknown;
    uint32_t pi_config = 0;
    uint32_t clock_rate = 0;
    uint32_t entry_point = 0;
    uint32_t release = 0;
    uint32_t crc1 = 0;
    uint32_t crc2 = 0;
    std::string title;
    std::string cart_code;
    uint8_t version = 0;
    CicVariant cic = CicVariant::Unknown;
    std::vector<uint8_t> bytes;

    // Big-endian word at `offset`; throws std::out_of_range("ROM read_u32 out of bounds").
    uint32_t read_u32(uint64_t offset) const;
    // The cartridge code with every character that is not an ASCII letter or digit replaced by '_'.
    std::string cart_code_name() const;
    // Fills the header fields, `cic` and the CIC-adjusted `entry_point` from `bytes`.
    void parse_header();
};

// Checksum of the IPL3 area that selects the CIC variant (the CRC-32 of offsets 0x40..0xFFF).
uint32_t boot_code_checksum(const std::vector<uint8_t>& bytes);

// Why load_rom_file gave no image.
enum class RomLoadError : uint32_t { None = 0, NotFound, NotRegularFile, Unreadable, TooShort, NoMagic };

struct RomLoadProblem {
    RomLoadError error = RomLoadError::None;
    bool is_directory = false;  // NotRegularFile: the path names a directory
    uint64_t size = 0;          // TooShort, NoMagic: the file's size
    uint32_t first_word = 0;    // NoMagic: the first four bytes, big-endian
};

std::optional<RomImage> load_rom_file(const std::filesystem::path& path);
// The same, saying in `problem` why no image came back.
std::optional<RomImage> load_rom_file(const std::filesystem::path& path, RomLoadProblem& problem);
// The reason in words, for a message after the path: "no such file", "shorter than 4096 bytes ...".
std::string rom_load_reason(const RomLoadProblem& problem);

// Header text (the title, the cartridge code) for a console or a page: trailing NUL and space
// padding dropped, every other byte outside printable ASCII written as \xNN. The raw bytes stay in
// RomImage, for the files that hold them.
std::string printable_header_text(std::string_view raw);
std::optional<RomImage> make_overlay_image(const std::vector<uint8_t>& blob, uint32_t base_vaddr);

}  // namespace korvix
