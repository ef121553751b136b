/*
 * Checks discover_paths end to end: from the launch folder it finds the root, derives the other
 * paths from it, picks the command-line tool, and looks for each game's ROM. Each test builds a
 * small folder tree and compares whole paths. ROMs are taken from the ROM folder, then the launch
 * folder, then the root, and an entry in recomplauncher.json that names an existing path overrides
 * what the scan found.
 */
#include <gtest/gtest.h>

#include "launcher_paths.hpp"
#include "temp_tree.hpp"

namespace launcher::test {
namespace {

struct Marker {
    const char* rel;
    bool is_file;
};

// One search scenario: the markers are created first, then discovery starts at `launch` and must
// settle on `root`.
struct RootCase {
    const char* name;
    std::vector<Marker> markers;
    const char* launch;  // relative to the tree
    const char* root;    // expected root, relative to the tree
};

TEST(RootSearch, FindsTheNearestCandidateWithinFourFolders) {
    // The launch folder counts as the first candidate. From r/Tessaro/build/Release the candidates
    // are Release, build, Tessaro and r, so r is the fourth and still found. Starting one level
    // lower, at x, makes r the fifth, and the launch folder itself becomes the root.
    const std::vector<RootCase> cases = {
        {"fourth candidate through Tessaro", {{"r/Tessaro/build/Release", false}}, "r/Tessaro/build/Release", "r"},
        {"one folder deeper is too far", {{"r/Tessaro/build/Release/x", false}}, "r/Tessaro/build/Release/x",
         "r/Tessaro/build/Release/x"},
        {"Gex3_Recomp is no marker", {{"r/Gex3_Recomp", false}, {"r/bin", false}}, "r/bin", "r/bin"},
        {"Gex64_Recomp marks the root", {{"r/Gex64_Recomp", false}, {"r/bin", false}}, "r/bin", "r"},
        {"a file named N64_ROMs marks the root", {{"r/N64_ROMs", true}, {"r/bin", false}}, "r/bin", "r"},
        {"the launch folder itself", {{"r/N64_ROMs", false}}, "r", "r"},
        {"nearer candidate wins", {{"r/Tessaro", false}, {"r/a/Gex64_Recomp", false}, {"r/a/b", false}}, "r/a/b",
         "r/a"},
    };
    for (const RootCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        // Both branches are cast to void because a conditional expression needs matching operand
        // types and the returned paths are not wanted.
        for (const Marker& m : c.markers) m.is_file ? (void)tree.file(m.rel, "x") : (void)tree.dir(m.rel);
        const LauncherPaths paths = discover_paths(tree.root() / c.launch);
        EXPECT_EQ(paths.root_dir, tree.root() / c.root);
    }
}

TEST(RootSearch, DerivesEveryPathFromTheRoot) {
    TempTree tree;
    const fs::path launch = tree.dir("r/Tessaro/build/Release");
    // None of the files below exist, so the paths are derived from the root by name alone and not
    // by looking for them.
    const LauncherPaths p = discover_paths(launch);
    const fs::path r = tree.root() / "r";
    EXPECT_EQ(p.rom_dir, r / "N64_ROMs");
    EXPECT_EQ(p.toolkit_dir, r / "Tessaro");
    EXPECT_EQ(p.cli_path, r / "Tessaro" / "build" / "Release" / "korvix_cli.exe");
    EXPECT_EQ(p.project_dir[0], r / "Gex64_Recomp");
    EXPECT_EQ(p.project_dir[1], r / "Gex3_Recomp");
    EXPECT_EQ(p.game_exe[0], r / "Gex64_Recomp" / "build" / "Release" / "NX2E_Recomp.exe");
    EXPECT_EQ(p.game_exe[1], r / "Gex3_Recomp" / "build" / "Release" / "NX3E_Recomp.exe");
    EXPECT_TRUE(p.rom_path[0].empty());
    EXPECT_TRUE(p.rom_path[1].empty());
#ifdef _WIN32
    // The join is the platform's: a backslash on Windows.
    EXPECT_NE(p.cli_path.native().find(L"Tessaro\\build\\Release\\korvix_cli.exe"), std::wstring::npos);
#endif
}

TEST(CliFallback, UsesTheLaunchFolderOnlyWhenTheToolkitHasNoBuild) {
    struct Case {
        bool toolkit_build;
        bool beside_launcher;
        bool expect_beside;
    };
    // The toolkit's build wins when both exist, and its path is also the answer when neither does;
    // only the second row expects the copy beside the launcher.
    const Case cases[] = {{false, false, false}, {false, true, true}, {true, true, false}, {true, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "toolkit " << c.toolkit_build << " beside " << c.beside_launcher);
        TempTree tree;
        const fs::path launch = tree.dir("r/bin");
        // An empty Tessaro folder is enough to make r the root, so the toolkit path is known even
        // when it holds no build.
        tree.dir("r/Tessaro");
        if (c.toolkit_build) tree.file("r/Tessaro/build/Release/korvix_cli.exe", "MZ");
        if (c.beside_launcher) tree.file("r/bin/korvix_cli.exe", "MZ");
        const LauncherPaths p = discover_paths(launch);
        EXPECT_EQ(p.cli_path, c.expect_beside ? launch / "korvix_cli.exe"
                                              : tree.root() / "r/Tessaro/build/Release/korvix_cli.exe");
    }
}

// Prepares a path for the store by putting a backslash before each backslash and quote, so C:\a
// becomes C:\\a. Without this the reader would take a single backslash as an escape and drop it.
std::string json_escaped(const fs::path& p) {
    std::string out;
    for (char c : narrow_path(p)) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

TEST(RomSearch, RomFolderThenLaunchFolderThenRoot) {
    TempTree tree;
    const fs::path launch = tree.dir("r/Tessaro/build/Release");
    const fs::path gex64_in_roms = tree.file("r/N64_ROMs/gex64.z64", rom_image("NX2E"));
    // A second NX2E image in the root, which must lose to the one in the ROM folder. The two NX3E
    // images below set the launch folder against the root in the same way.
    tree.file("r/gex64 copy.z64", rom_image("NX2E"));
    const fs::path gex3_in_launch = tree.file("r/Tessaro/build/Release/gex3.n64", rom_image("NX3E", ByteOrder::LittleEndian));
    tree.file("r/gex3.v64", rom_image("NX3E", ByteOrder::ByteSwapped));
    // Carries a valid header but neither game's code, so it must fill no entry.
    tree.file("r/N64_ROMs/other.z64", rom_image("NSME"));

    const LauncherPaths p = discover_paths(launch);
    EXPECT_EQ(p.rom_path[0], gex64_in_roms);
    EXPECT_EQ(p.rom_path[1], gex3_in_launch);
}

TEST(RomSearch, RootFolderIsSearchedLast) {
    TempTree tree;
    tree.dir("r/N64_ROMs");
    const fs::path launch = tree.dir("r/bin");
    // The ROM and launch folders hold no image, so this one can only be found by the last step of
    // the search.
    const fs::path gex3 = tree.file("r/Gex3.V64", rom_image("NX3E", ByteOrder::ByteSwapped));
    const LauncherPaths p = discover_paths(launch);
    EXPECT_TRUE(p.rom_path[0].empty());
    EXPECT_EQ(p.rom_path[1], gex3);
}

TEST(RomSearch, StoreOverridesTheScanWhenItsPathExists) {
    TempTree tree;
    const fs::path launch = tree.dir("r/bin");
    const fs::path scanned64 = tree.file("r/N64_ROMs/a.z64", rom_image("NX2E"));
    const fs::path scanned3 = tree.file("r/N64_ROMs/b.z64", rom_image("NX3E"));
    // The store is trusted: its file is not checked for a cartridge code.
    const fs::path stored64 = tree.file("elsewhere/not a rom.bin", "plain text");
    // One stored path exists and one does not: the first replaces the scanned ROM, the second is
    // ignored and the scan's result stays.
    tree.file("r/recomplauncher.json", "{\n  \"gex64_rom\": \"" + json_escaped(stored64) +
                                           "\",\n  \"gex3_rom\": \"" +
                                           json_escaped(tree.root() / "elsewhere/missing.z64") + "\"\n}\n");
    const LauncherPaths p = discover_paths(launch);
    EXPECT_EQ(p.rom_path[0], stored64);
    EXPECT_EQ(p.rom_path[1], scanned3);
    (void)scanned64;
}

TEST(RomSearch, StoreAcceptsAFolderAndFillsAnEmptyEntry) {
    TempTree tree;
    // The launch folder holds no marker itself, but its parent r contains N64_ROMs, so r becomes
    // the root and its store is read.
    const fs::path launch = tree.dir("r/N64_ROMs");
    const fs::path folder = tree.dir("roms folder");
    // Only existence is checked, so even a folder is accepted as a stored entry. The key for the
    // other game is absent, which leaves that entry empty.
    tree.file("r/recomplauncher.json", "{\"gex3_rom\":\"" + json_escaped(folder) + "\"}");
    const LauncherPaths p = discover_paths(launch);
    EXPECT_TRUE(p.rom_path[0].empty());
    EXPECT_EQ(p.rom_path[1], folder);
}

// The store holds narrow strings in the code page of the ANSI calls; a path outside ASCII must
// come back as the same file. The euro sign is 0x80 in code page 1252 but not in Latin-1 or UTF-8,
// so a conversion through either of those would name another file.
TEST(RomSearch, StorePathsAreReadInTheNarrowCodePage) {
    TempTree tree;
    const fs::path launch = tree.dir("r/N64_ROMs");
    const fs::path rom = tree.file(fs::path(u8"gex \u20ac") / "gex.z64", rom_image("NX2E"));
    // An unmappable character becomes '?'.
    if (narrow_path(rom).find('?') != std::string::npos) GTEST_SKIP() << "code page cannot hold the name";
    tree.file("r/recomplauncher.json", "{\"gex64_rom\":\"" + json_escaped(rom) + "\"}");
    EXPECT_EQ(discover_paths(launch).rom_path[0], rom);
}

// Failed lookups, including an empty path and a path that runs through a plain file, must come
// back as false instead of throwing.
TEST(PathExists, AnyKindOfObjectCounts) {
    TempTree tree;
    EXPECT_TRUE(path_exists(tree.file("f")));
    EXPECT_TRUE(path_exists(tree.dir("d")));
    EXPECT_FALSE(path_exists(tree.root() / "missing"));
    EXPECT_FALSE(path_exists(tree.root() / "f" / "below a file"));
    EXPECT_FALSE(path_exists(fs::path()));
}

}  // namespace
}  // namespace launcher::test
