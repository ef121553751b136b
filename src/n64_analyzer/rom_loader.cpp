/*
 * Turns a ROM dump on disk into a RomImage whose bytes are in big-endian order and whose header
 * fields are filled in. load_rom_file checks the kind and size of the path, reads the whole file,
 * picks the byte order from the first word, swaps the bytes in place and only then calls
 * parse_header. A failed check leaves its cause in a RomLoadProblem, which rom_load_reason puts
 * into words. make_overlay_image reaches the same parse_header from a bare blob by putting a
 * made-up header in front of it.
 */
#include "n64_analyzer/rom_loader.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "korvix/crc32.hpp"
#include "korvix/format.hpp"

namespace korvix {

namespace {

// All three are the bytes 80 37 12 40, as read_u32 sees them in each dump order.
constexpr uint32_t kMagicBigEndian = 0x80371240u;
constexpr uint32_t kMagicByteSwapped = 0x37804012u;
constexpr uint32_t kMagicLittleEndian = 0x40123780u;

// Header layout (big-endian offsets).
constexpr size_t kTitleOffset = 0x20;
constexpr size_t kTitleSize = 20;
constexpr size_t kCartCodeOffset = 0x3B;
constexpr size_t kCartCodeSize = 4;
constexpr size_t kVersionOffset = 0x3F;

// The result points into kCicTable, and null means that no row has this checksum.
const CicRow* find_cic(uint32_t checksum) {
    for (const CicRow& row : kCicTable)
        if (row.checksum == checksum) return &row;
    return nullptr;
}

// Plain ASCII ranges do not depend on the locale and give a defined answer for a negative char.
bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

// The offset is compared before it is subtracted, so a huge one cannot wrap round the test. With
// 4096 bytes, offset 4092 is the last that passes; 4093 leaves three bytes and throws.
uint32_t RomImage::read_u32(uint64_t offset) const {
    if (offset > bytes.size() || bytes.size() - offset < 4) throw std::out_of_range("ROM read_u32 out of bounds");
    const uint8_t* p = bytes.data() + offset;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Works on a copy, one character for one, so the name keeps the length of cart_code: a NUL or a
// space becomes an underscore.
std::string RomImage::cart_code_name() const {
    std::string name = cart_code;
    for (char& c : name)
        if (!is_name_char(c)) c = '_';
    return name;
}

// The CRC runs over bytes, not words, so it matches a table row only once the image is in
// big-endian order.
uint32_t boot_code_checksum(const std::vector<uint8_t>& bytes) {
    constexpr size_t kEnd = kIpl3Offset + size_t{kIpl3ChecksumWords} * 4;
    if (bytes.size() < kEnd) throw std::out_of_range("ROM read_u32 out of bounds");
    return crc32(bytes.data() + kIpl3Offset, kEnd - kIpl3Offset);
}

// Needs big-endian bytes, at least 0x40 of them: the title, cart code and version are read without
// a bounds check. load_rom_file turns away files below kMinRomSize before it gets here.
void RomImage::parse_header() {
    pi_config = read_u32(0x00);
    clock_rate = read_u32(0x04);
    entry_point = read_u32(0x08);
    release = read_u32(0x0C);
    crc1 = read_u32(0x10);
    crc2 = read_u32(0x14);

    // Only spaces are padding; NUL bytes are kept as part of the title.
    title.assign(reinterpret_cast<const char*>(bytes.data() + kTitleOffset), kTitleSize);
    while (!title.empty() && title.back() == ' ') title.pop_back();
    cart_code.assign(reinterpret_cast<const char*>(bytes.data() + kCartCodeOffset), kCartCodeSize);
    version = bytes[kVersionOffset];

    const CicRow* row = find_cic(boot_code_checksum(bytes));
    cic = row ? row->cic : CicVariant::Unknown;
    // The entry word is lowered by the amount listed for the matched row; with no match it stays
    // as the header gives it.
    if (row) entry_point -= row->entry_adjust;
}

std::optional<RomImage> load_rom_file(const std::filesystem::path& path) {
    RomLoadProblem ignored;
    return load_rom_file(path, ignored);
}

std::optional<RomImage> load_rom_file(const std::filesystem::path& path, RomLoadProblem& problem) {
    // Clears what an earlier load may have left in an object the caller uses again.
    problem = RomLoadProblem{};
    auto fail = [&problem](RomLoadError error) {
        problem.error = error;
        return std::nullopt;
    };
    // Only a plain file holds a ROM: a directory opens as a stream on some systems, and a FIFO or
    // a device would block the open or never reach an end.
    std::error_code ec;
    // The error_code form reports failure without throwing. The tests below go by the file type
    // because a missing file has a type of its own, while ec is set for other failures too.
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return fail(RomLoadError::NotFound);
    if (status.type() == std::filesystem::file_type::none) return fail(RomLoadError::Unreadable);  // stat failed
    if (!std::filesystem::is_regular_file(status)) {
        problem.is_directory = std::filesystem::is_directory(status);
        return fail(RomLoadError::NotRegularFile);
    }

    // Opening at the end lets tellg give the size, and binary mode keeps the bytes untranslated.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return fail(RomLoadError::Unreadable);
    const std::streamoff end = in.tellg();
    if (end < 0) return fail(RomLoadError::Unreadable);
    // Stored before the size test because the TooShort message prints it.
    problem.size = static_cast<uint64_t>(end);
    if (problem.size < kMinRomSize) return fail(RomLoadError::TooShort);

    RomImage rom;
    rom.bytes.resize(static_cast<size_t>(end));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(rom.bytes.data()), end);
    // A file that shrank or failed mid-read must not pass as a ROM padded with zeros.
    if (in.gcount() != end) return fail(RomLoadError::Unreadable);

    std::vector<uint8_t>& b = rom.bytes;
    // read_u32 puts the first byte on top whatever the host's own order, so the word tells the
    // dump's order directly.
    switch (rom.read_u32(0)) {
    case kMagicBigEndian:
        rom.byte_order = RomByteOrder::BigEndian;
        break;
    case kMagicByteSwapped:
        rom.byte_order = RomByteOrder::ByteSwapped;
        // 37 80 40 12 becomes 80 37 12 40; an odd last byte stays where it is.
        for (size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
        break;
    case kMagicLittleEndian:
        rom.byte_order = RomByteOrder::LittleEndian;
        // Reverses each group of four, so 40 12 37 80 becomes 80 37 12 40; one to three bytes left
        // at the end are not moved.
        for (size_t i = 0; i + 3 < b.size(); i += 4) {
            std::swap(b[i], b[i + 3]);
            std::swap(b[i + 1], b[i + 2]);
        }
        break;
    default: problem.first_word = rom.read_u32(0); return fail(RomLoadError::NoMagic);
    }
    rom.parse_header();
    return rom;
}

std::string rom_load_reason(const RomLoadProblem& problem) {
    switch (problem.error) {
    case RomLoadError::None: return "loaded";
    case RomLoadError::NotFound: return "no such file";
    case RomLoadError::NotRegularFile:
        return problem.is_directory ? "a directory, not a ROM file" : "not a regular file";
    case RomLoadError::Unreadable: return "cannot be read";
    case RomLoadError::TooShort:
        return format("{} bytes, shorter than 4096 bytes (a ROM's header and boot code)", problem.size);
    case RomLoadError::NoMagic:
        return format(
            "no N64 byte-order magic: it starts {:02x} {:02x} {:02x} {:02x}, not 80 37 12 40 (.z64), "
            "37 80 40 12 (.v64) or 40 12 37 80 (.n64)",
            problem.first_word >> 24, (problem.first_word >> 16) & 0xFF, (problem.first_word >> 8) & 0xFF,
            problem.first_word & 0xFF);
    }
    return "unknown problem";
}

// Trailing NULs and spaces go in any mixture, while those inside the text stay: a NUL there is
// written as an escape, a space as itself.
std::string printable_header_text(std::string_view raw) {
    while (!raw.empty() && (raw.back() == '\0' || raw.back() == ' ')) raw.remove_suffix(1);
    std::string text;
    text.reserve(raw.size());
    for (const char c : raw) {
        // A plain char may be signed, and a byte such as 0x83 would then be negative and print
        // wrongly as hex.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x7E) text.push_back(c);
        else format_to(text, "\\x{:02x}", unsigned{byte});
    }
    return text;
}

// Header bytes 8 to 11 carry base_vaddr, and the blob starts at kBootCodeOffset, so file offset
// kBootCodeOffset + n holds the byte for base_vaddr + n.
std::optional<RomImage> make_overlay_image(const std::vector<uint8_t>& blob, uint32_t base_vaddr) {
    if (blob.empty()) return std::nullopt;
    RomImage rom;
    rom.bytes.assign(blob.size() + kBootCodeOffset, 0);
    const uint8_t header[12] = {0x80, 0x37, 0x12, 0x40, 0, 0, 0, 0,
                                static_cast<uint8_t>(base_vaddr >> 24), static_cast<uint8_t>(base_vaddr >> 16),
                                static_cast<uint8_t>(base_vaddr >> 8), static_cast<uint8_t>(base_vaddr)};
    std::copy(std::begin(header), std::end(header), rom.bytes.begin());
    std::copy(blob.begin(), blob.end(), rom.bytes.begin() + kBootCodeOffset);
    rom.byte_order = RomByteOrder::BigEndian;
    rom.parse_header();
    // No boot code moves an overlay: its first byte sits at base_vaddr whatever the checksum says.
    rom.entry_point = base_vaddr;
    return rom;
}

}  // namespace korvix
