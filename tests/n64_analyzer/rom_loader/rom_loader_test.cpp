/*
 * Checks the loader from outside: specs or hand-edited bytes become files in a scratch directory,
 * the files go through load_rom_file, and the resulting image is compared field by field. The
 * cases cover the boot code checksum, the entry address, byte order, odd file lengths, rejected
 * files and header text. Bounds of word reads, overlay images built in memory and a committed
 * sample follow. Scratch files stay on disk and names are reused, so each case writes its file
 * before loading it, apart from the deliberately missing path and the directory.
 */
#include "n64_analyzer/rom_loader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvix/crc32.hpp"
#include "rom_builder.hpp"

namespace {

using korvix::CicVariant;
using korvix::RomByteOrder;
using korvix::RomImage;
namespace fs = std::filesystem;
namespace kt = korvix::tools;

// The directory is relative to the working directory of the test run. Creating it again is no
// error, so callers need no setup step.
fs::path scratch(const std::string& name) {
    const fs::path dir = fs::path("rom_loader_scratch");
    fs::create_directories(dir);
    return dir / name;
}

// Goes through a real file because the loader takes a path. A rejected file comes back as an empty
// optional, so callers assert on the result before they dereference it.
std::optional<RomImage> load_bytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path path = scratch(name);
    kt::write_file(path, bytes);
    return korvix::load_rom_file(path);
}

// Zlib's check value for CRC-32, so the checksum routine is tied to an outside reference.
TEST(BootCodeChecksum, IsTheZlibCrc32OfTheIpl3Area) {
    const std::string check = "123456789";
    EXPECT_EQ(korvix::crc32(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);

    std::vector<uint8_t> bytes(0x1000, 0);
    // Bytes that vary with their position make a shifted or shortened range show up in the
    // checksum. The cast keeps the low byte: at 0x40 the product is 0x1C0, stored as 0xC0.
    for (size_t i = 0x40; i < 0x1000; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    const uint32_t area = korvix::crc32(bytes.data() + 0x40, 0x1000 - 0x40);
    EXPECT_EQ(korvix::boot_code_checksum(bytes), area);
    bytes[0x3F] ^= 0xFF;  // outside the area: the header does not count
    EXPECT_EQ(korvix::boot_code_checksum(bytes), area);
    // 0xFFF is the last byte inside the area, so with 0x3F above it this pins both ends of the
    // range 0x40 to 0xFFF.
    bytes[0xFFF] ^= 0x01;
    EXPECT_NE(korvix::boot_code_checksum(bytes), area);
}

TEST(LoadRom, CicVariantSelectsEntryAdjustment) {
    struct Case {
        CicVariant cic;
        uint32_t header_entry;
        uint32_t want_entry;
    };
    // The header holds the address before adjustment. For Cic6103 0x100000 comes off, so
    // 0x80100400 becomes 0x80000400; for Cic6106 it is 0x200000. An unknown variant keeps the
    // header's value, which is why the same 0x80100400 appears unchanged there.
    const Case cases[] = {
        {CicVariant::Cic6101, 0x80000400, 0x80000400}, {CicVariant::Cic6102, 0x80000400, 0x80000400},
        {CicVariant::Cic6103, 0x80100400, 0x80000400}, {CicVariant::Cic6105, 0x80000400, 0x80000400},
        {CicVariant::Cic6106, 0x80200400, 0x80000400}, {CicVariant::Unknown, 0x80100400, 0x80100400},
        // The subtraction wraps modulo 2^32.
        {CicVariant::Cic6106, 0x00000400, 0xFFE00400},
    };
    for (const Case& c : cases) {
        kt::RomSpec spec;
        spec.cic = c.cic;
        spec.entry_point = c.header_entry;
        const auto rom = load_bytes("cic.z64", kt::build_rom(spec));
        ASSERT_TRUE(rom);
        EXPECT_EQ(rom->cic, c.cic) << static_cast<int>(c.cic);
        EXPECT_EQ(rom->entry_point, c.want_entry) << static_cast<int>(c.cic);
    }
}

TEST(LoadRom, ThreeByteOrdersGiveTheSameImage) {
    kt::RomSpec spec;
    spec.title = "BYTE ORDER";
    spec.cart_code = "NX3E";
    spec.version = 2;
    spec.code = kt::words_to_bytes({0x3C1D8040, 0x27BDFFF0, 0x0C000104, 0x00000000, 0x1000FFFF, 0x00000000});
    // This load is the yardstick for the loop below. It is itself compared with the builder's
    // output first, since three equally wrong images would otherwise agree with each other.
    const auto reference = load_bytes("ref.z64", kt::build_rom(spec));
    ASSERT_TRUE(reference);
    EXPECT_EQ(reference->bytes, kt::build_rom(spec));
    EXPECT_EQ(reference->pi_config, 0x80371240u);
    EXPECT_EQ(reference->title, "BYTE ORDER");
    EXPECT_EQ(reference->version, 2);
    EXPECT_EQ(reference->read_u32(0x1000), 0x3C1D8040u);

    const struct {
        RomByteOrder order;
        const char* file;
    } orders[] = {{RomByteOrder::BigEndian, "o.z64"}, {RomByteOrder::ByteSwapped, "o.v64"},
                  {RomByteOrder::LittleEndian, "o.n64"}};
    for (const auto& o : orders) {
        // The order is the one field of the spec that changes between rounds, so any difference
        // from the reference comes from undoing the byte order. The loaded image still reports the
        // order the file was stored in.
        spec.byte_order = o.order;
        const auto rom = load_bytes(o.file, kt::build_rom(spec));
        ASSERT_TRUE(rom) << o.file;
        EXPECT_EQ(rom->byte_order, o.order);
        EXPECT_EQ(rom->bytes, reference->bytes) << o.file;
        EXPECT_EQ(rom->title, reference->title);
        EXPECT_EQ(rom->cart_code, reference->cart_code);
        EXPECT_EQ(rom->version, reference->version);
        EXPECT_EQ(rom->entry_point, reference->entry_point);
        EXPECT_EQ(rom->cic, CicVariant::Cic6102);
        EXPECT_EQ(rom->clock_rate, reference->clock_rate);
        EXPECT_EQ(rom->release, reference->release);
    }
}

TEST(LoadRom, IncompleteGroupsAtTheEndStayAsStored) {
    struct Case {
        RomByteOrder order;
        size_t size;
        size_t untouched;  // trailing bytes left where they are
    };
    // Swapping works on pairs and little-endian reversal on groups of four, so the remainder of
    // the size decides the tail: 0x1003 bytes leave three over in groups of four, and 0x1001 leave
    // one in either order.
    const Case cases[] = {
        {RomByteOrder::ByteSwapped, 0x1001, 1},  {RomByteOrder::LittleEndian, 0x1003, 3},
        {RomByteOrder::LittleEndian, 0x1002, 2}, {RomByteOrder::LittleEndian, 0x1001, 1},
    };
    for (const Case& c : cases) {
        kt::RomSpec spec;
        spec.byte_order = c.order;
        std::vector<uint8_t> stored = kt::build_rom(spec);
        stored.resize(c.size);
        // Marks the tail after the resize, at its final position. With size 0x1003 and three
        // untouched bytes, 0x1000 to 0x1002 receive A0, A1, A2, and distinct values reveal a
        // reordering as well as a loss.
        for (size_t k = 0; k < c.untouched; ++k) stored[c.size - c.untouched + k] = static_cast<uint8_t>(0xA0 + k);
        const auto rom = load_bytes("tail.bin", stored);
        ASSERT_TRUE(rom);
        ASSERT_EQ(rom->bytes.size(), c.size);
        for (size_t k = 0; k < c.untouched; ++k)
            EXPECT_EQ(rom->bytes[c.size - c.untouched + k], 0xA0 + k) << c.size;
        EXPECT_EQ(rom->cic, CicVariant::Cic6102);  // the complete groups were normalised
    }
}

// Each rejected file gives no image and the reason the driver names after the path.
TEST(LoadRom, FilesThatAreNotRomsGiveNoImageAndTheirReason) {
    std::vector<uint8_t> good = kt::build_rom(kt::RomSpec{});
    // One object serves all the calls below, so each call has to replace what the previous one
    // left, including resetting the error to None on success.
    korvix::RomLoadProblem problem;
    kt::write_file(scratch("exact.z64"), good);  // exactly 4096 bytes
    EXPECT_TRUE(korvix::load_rom_file(scratch("exact.z64"), problem));
    EXPECT_EQ(problem.error, korvix::RomLoadError::None);

    std::vector<uint8_t> short_file = good;
    short_file.resize(short_file.size() - 1);
    std::vector<uint8_t> bad_magic = good;
    // Changes one byte and keeps the length at 4096, so the file passes the length check and is
    // refused for its first four bytes.
    bad_magic[0] = 0x81;
    fs::create_directories(scratch("a_directory.z64"));
    struct Case {
        std::string name;
        const std::vector<uint8_t>* bytes;  // null: the path is left as it is
        korvix::RomLoadError error;
        std::string reason;
    };
    // The zeros and the text are longer than 4096 bytes on purpose: a shorter file would be
    // reported as TooShort before its magic mattered.
    const std::vector<uint8_t> empty, zeros(0x2000, 0), text(5000, 'A');
    const Case cases[] = {
        {"short.z64", &short_file, korvix::RomLoadError::TooShort,
         "4095 bytes, shorter than 4096 bytes (a ROM's header and boot code)"},
        {"empty.z64", &empty, korvix::RomLoadError::TooShort,
         "0 bytes, shorter than 4096 bytes (a ROM's header and boot code)"},
        {"magic.z64", &bad_magic, korvix::RomLoadError::NoMagic,
         "no N64 byte-order magic: it starts 81 37 12 40, not 80 37 12 40 (.z64), 37 80 40 12 (.v64) or 40 12 37 80 (.n64)"},
        {"zeros.z64", &zeros, korvix::RomLoadError::NoMagic,
         "no N64 byte-order magic: it starts 00 00 00 00, not 80 37 12 40 (.z64), 37 80 40 12 (.v64) or 40 12 37 80 (.n64)"},
        {"text.z64", &text, korvix::RomLoadError::NoMagic,
         "no N64 byte-order magic: it starts 41 41 41 41, not 80 37 12 40 (.z64), 37 80 40 12 (.v64) or 40 12 37 80 (.n64)"},
        {"does_not_exist.z64", nullptr, korvix::RomLoadError::NotFound, "no such file"},
        {"a_directory.z64", nullptr, korvix::RomLoadError::NotRegularFile, "a directory, not a ROM file"},
    };
    for (const Case& c : cases) {
        if (c.bytes) kt::write_file(scratch(c.name), *c.bytes);
        // The overload without a problem argument has to refuse the same files, so both are called
        // on each path.
        EXPECT_FALSE(korvix::load_rom_file(scratch(c.name))) << c.name;
        EXPECT_FALSE(korvix::load_rom_file(scratch(c.name), problem)) << c.name;
        EXPECT_EQ(problem.error, c.error) << c.name;
        EXPECT_EQ(korvix::rom_load_reason(problem), c.reason) << c.name;
    }
}

// Console and page text from the header: padding dropped, other unprintable bytes escaped.
TEST(HeaderText, PrintableFormEscapesWhatATerminalWouldNotShow) {
    // Raw strings with embedded NULs carry an explicit length, because construction from a plain
    // literal would stop at the first one. In the six-byte case the trailing space, NUL and space
    // are all padding and vanish, while the NUL between A and B is shown as \x00. Leading spaces
    // are kept.
    const struct {
        std::string raw;
        std::string shown;
    } cases[] = {
        {"GEX 64", "GEX 64"},
        {std::string("AB\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20), "AB"},
        {std::string("A\0B \0 ", 6), "A\\x00B"},
        {std::string("\0\0\0\0", 4), ""},
        {"\x1b[2J\x7f\xe9", "\\x1b[2J\\x7f\\xe9"},
        {"  lead", "  lead"},
    };
    for (const auto& c : cases) EXPECT_EQ(korvix::printable_header_text(c.raw), c.shown) << c.shown;
}

TEST(ParseHeader, TitleCartCodeAndNameForm) {
    struct Case {
        std::string title;  // 20 bytes are written, space-padded
        std::string want_title;
        std::string cart;
        std::string want_name;
    };
    // Titles lose trailing spaces but keep inner spaces and NULs. The cart code stays raw, and its
    // name form turns each byte that is not an ASCII letter or digit into an underscore, so a-9z
    // gives a_9z. The literal after \xE9 is split because A and B are hex digits and would be read
    // as part of the escape.
    const Case cases[] = {
        {"GEX", "GEX", "NX2E", "NX2E"},
        {std::string(20, ' '), "", "NX3E", "NX3E"},
        {std::string("AB\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20), std::string("AB\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20),
         std::string("N/\"\0", 4), "N___"},
        {"IN  SIDE  ", "IN  SIDE", "a-9z", "a_9z"},
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST", "\xE9" "AB ", "_AB_"},
    };
    for (const Case& c : cases) {
        kt::RomSpec spec;
        spec.title = c.title;
        spec.cart_code = c.cart;
        const auto rom = load_bytes("hdr.z64", kt::build_rom(spec));
        ASSERT_TRUE(rom);
        EXPECT_EQ(rom->title, c.want_title);
        EXPECT_EQ(rom->cart_code, c.cart);
        EXPECT_EQ(rom->cart_code_name(), c.want_name);
    }
}

TEST(ReadU32, BoundsAreTheEndOfTheImage) {
    kt::RomSpec spec;
    // The requested size is not a multiple of four, so the limit is tested at the image's real end
    // and not at a word boundary.
    spec.min_size = 0x1006;
    const auto rom = load_bytes("bounds.z64", kt::build_rom(spec));
    ASSERT_TRUE(rom);
    const uint64_t size = rom->bytes.size();
    EXPECT_NO_THROW(rom->read_u32(size - 4));
    // From size - 3 just three bytes remain. The last offset is 2^64 - 2, where adding 4 wraps
    // round to 2, so a bounds check written as offset + 4 > size would let it through.
    for (uint64_t offset : {size - 3, size, size + 100, ~uint64_t{0} - 1}) {
        try {
            rom->read_u32(offset);
            ADD_FAILURE() << "no exception at " << offset;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "ROM read_u32 out of bounds");
        }
    }
}

TEST(OverlayImage, BlobSitsAtTheBootOffset) {
    const std::vector<uint8_t> blob = {1, 2, 3, 4, 5, 6, 7, 8};
    const auto image = korvix::make_overlay_image(blob, 0x80300000);
    ASSERT_TRUE(image);
    // 4096 bytes of header and boot area come before the 8 bytes of the blob.
    EXPECT_EQ(image->bytes.size(), 4104u);
    EXPECT_EQ(std::vector<uint8_t>(image->bytes.begin() + 4096, image->bytes.end()), blob);
    EXPECT_EQ(image->entry_point, 0x80300000u);
    EXPECT_EQ(image->read_u32(8), 0x80300000u);
    EXPECT_EQ(image->pi_config, 0x80371240u);
    EXPECT_EQ(image->byte_order, RomByteOrder::BigEndian);
    EXPECT_EQ(image->cic, CicVariant::Unknown);
    // The title is 20 NULs and not an empty string, since trimming removes spaces and leaves NULs.
    EXPECT_EQ(image->title, std::string(20, '\0'));
    EXPECT_EQ(image->cart_code, std::string(4, '\0'));
    EXPECT_EQ(image->version, 0);

    // An empty blob yields no image at all, not one made of a bare header.
    EXPECT_FALSE(korvix::make_overlay_image({}, 0x80300000));
}

TEST(SampleRom, CommittedDemoLoads) {
    const auto rom = korvix::load_rom_file(fs::path(KORVIX_SOURCE_DIR) / "samples" / "tessaro_demo.z64");
    ASSERT_TRUE(rom);
    EXPECT_EQ(rom->title, "TESSARO DEMO");
    EXPECT_EQ(rom->cart_code, "NTDE");
    EXPECT_EQ(rom->cic, CicVariant::Cic6102);
    EXPECT_EQ(rom->entry_point, 0x80000400u);
}

}  // namespace
