/*
 * Checks how a cartridge code is read from a ROM header in three byte orders, and how a folder
 * scan uses that code to file ROMs under game 0 or game 1. Images come from rom_image and are
 * written into a temporary tree, so the reader works on real files. The first test pins the
 * helper's own output to literal bytes, which the later tests rely on.
 */
#include <gtest/gtest.h>

#include "launcher_paths.hpp"
#include "temp_tree.hpp"

namespace launcher::test {
namespace {

TEST(CartCode, TestHelperWritesTheKnownMagicOfEachOrder) {
    // The magic as each dump format is known to start, so the helper cannot agree with a wrong
    // reader by accident.
    EXPECT_EQ(rom_image("NX2E", ByteOrder::BigEndian).substr(0, 4), "\x80\x37\x12\x40");
    // Swapping each pair turns 80 37 12 40 into 37 80 40 12; reversing all four bytes, as on the
    // next line, gives 40 12 37 80.
    EXPECT_EQ(rom_image("NX2E", ByteOrder::ByteSwapped).substr(0, 4), "\x37\x80\x40\x12");
    EXPECT_EQ(rom_image("NX2E", ByteOrder::LittleEndian).substr(0, 4), "\x40\x12\x37\x80");
}

TEST(CartCode, ReadsEveryByteOrderWhateverTheExtension) {
    struct Case {
        const char* file;
        ByteOrder order;
    };
    // The last three rows pair an extension with a foreign byte order, such as d.z64 holding
    // byte-swapped data, so a reader that trusted the name would fail.
    const Case cases[] = {
        {"a.z64", ByteOrder::BigEndian},   {"b.v64", ByteOrder::ByteSwapped}, {"c.n64", ByteOrder::LittleEndian},
        {"d.z64", ByteOrder::ByteSwapped}, {"e.v64", ByteOrder::LittleEndian}, {"f.bin", ByteOrder::BigEndian},
    };
    TempTree tree;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(read_cart_code(tree.file(c.file, rom_image("NX3E", c.order))), "NX3E");
    }
}

TEST(CartCode, EmptyForFilesThatAreNoRomImage) {
    // One byte short of the 64-byte header, so even a correct magic must not be enough.
    std::string short_image = rom_image("NX2E").substr(0, 63);
    std::string swapped_bad = rom_image("NX2E", ByteOrder::ByteSwapped);
    // This and the next two changes leave the first magic byte intact and spoil a later one, so a
    // reader that decides on the first byte alone is caught.
    swapped_bad[1] = '\x81';
    std::string little_bad = rom_image("NX2E", ByteOrder::LittleEndian);
    little_bad[1] = '\x13';
    std::string big_bad = rom_image("NX2E");
    big_bad[3] = '\x41';
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"63 bytes", short_image},
        {"0x37 0x81", swapped_bad},
        {"0x40 0x13", little_bad},
        {"wrong fourth magic byte", big_bad},
        {"text", "This is a text file, long enough to fill a header of sixty-four bytes or more."},
        {"empty", ""},
    };
    TempTree tree;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_cart_code(tree.file("x.z64", c.bytes)), "");
    }
    // A missing file and a folder with a ROM extension must also give an empty code rather than an
    // exception.
    EXPECT_EQ(read_cart_code(tree.root() / "missing.z64"), "");
    EXPECT_EQ(read_cart_code(tree.dir("folder.z64")), "");
}

TEST(CartCode, ExactlySixtyFourBytesAndRawCodeBytes) {
    TempTree tree;
    // The smallest accepted size: 64 bytes pass here, while 63 fail in the test above.
    EXPECT_EQ(read_cart_code(tree.file("h.z64", rom_image("NX2E").substr(0, 64))), "NX2E");
    // No trimming or character check: the four bytes come back as they are.
    EXPECT_EQ(read_cart_code(tree.file("odd.z64", rom_image(std::string("N \0\xff", 4)))),
              std::string("N \0\xff", 4));
}

TEST(RomScan, KeepsOnlyTheThreeExtensionsInAnyCase) {
    struct Case {
        const char* name;
        bool kept;
    };
    // Only the part from the last dot counts, so a.b.n64 is kept and a.z64.bak is not. A name
    // whose only dot comes first, such as .z64, has no extension in std::filesystem.
    const Case cases[] = {
        {"a.z64", true},  {"a.V64", true},      {"a.N64", true},    {"a.Z64", true},  {"a.bin", false},
        {"a.z64.bak", false}, {".z64", false},  {"z64", false},     {"a.z6", false},  {"a.z644", false},
        {"a.b.n64", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree for each case, so a ROM from an earlier row cannot be found in its place.
        TempTree tree;
        const fs::path rom = tree.file(fs::path("roms") / c.name, rom_image("NX2E"));
        LauncherPaths paths;
        scan_rom_directory(tree.root() / "roms", paths);
        EXPECT_EQ(paths.rom_path[0], c.kept ? rom : fs::path());
        EXPECT_TRUE(paths.rom_path[1].empty());
    }
}

TEST(RomScan, FilesEachGameAndLeavesFilledEntriesAlone) {
    TempTree tree;
    const fs::path kept = tree.root() / "kept.z64";
    tree.file("roms/gex64.v64", rom_image("NX2E", ByteOrder::ByteSwapped));
    const fs::path gex3 = tree.file("roms/gex3.z64", rom_image("NX3E"));
    tree.file("roms/zelda.z64", rom_image("CZLE"));
    tree.dir("roms/folder.z64");
    LauncherPaths paths;
    // Filled before the scan, with a path that does not exist on disk; the scan must keep it
    // although gex64.v64 carries the matching code.
    paths.rom_path[0] = kept;
    scan_rom_directory(tree.root() / "roms", paths);
    EXPECT_EQ(paths.rom_path[0], kept);
    EXPECT_EQ(paths.rom_path[1], gex3);

    // A missing folder and a plain file both scan as empty, without an error reaching the caller.
    LauncherPaths none;
    scan_rom_directory(tree.root() / "missing", none);
    scan_rom_directory(tree.root() / "roms" / "gex3.z64", none);  // a file, not a folder
    EXPECT_TRUE(none.rom_path[0].empty());
    EXPECT_TRUE(none.rom_path[1].empty());
}

}  // namespace
}  // namespace launcher::test
