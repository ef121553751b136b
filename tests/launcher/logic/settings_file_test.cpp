/*
 * Checks reading, writing and merging of korvix.ini, and which of its three copies the launcher
 * loads and saves. Parsing changes a record in place, so each test starts from a known one and
 * compares it as text through describe. Writing puts the launcher's own lines first, keeps foreign
 * lines after them, and replaces the old file as a whole. The last tests work at the level of
 * LauncherPaths, where the root's file and the two games' files meet.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "korvix/format.hpp"
#include "launcher_settings.hpp"
#include "temp_tree.hpp"

namespace launcher::test {
namespace {

// Turns a record into one line, so a failed comparison shows the field values. save_type and pak
// are left out and need their own checks.
std::string describe(const LauncherSettings& s) {
    return korvix::format("{} {} {} fs={} {} {} rumble={}", s.resolution, s.res_scale, s.texture_filter,
                          s.fullscreen, s.aspect_mode, s.controller_type, s.rumble);
}

// Differs from the defaults in every field, so "unchanged" and "reset" can be told apart.
LauncherSettings base() {
    return {.resolution = "800x600", .res_scale = 1, .texture_filter = "nearest", .fullscreen = true,
            .aspect_mode = "4:3", .controller_type = "xbox", .rumble = false};
}

// Builds an expected record as base() plus one change. Lambdas without captures convert to the
// plain function pointer taken here.
LauncherSettings with(void (*change)(LauncherSettings&)) {
    LauncherSettings s = base();
    change(s);
    return s;
}

void unchanged(LauncherSettings&) {}

TEST(ParseSettingsFile, LinesAndTheValuesTheyLeave) {
    struct Case {
        const char* text;
        LauncherSettings expected;
    };
    // Keys match in any case, values lose their blanks, and the first equals sign splits the line,
    // so a=b survives as a value. A scale outside 1 to 3, or one that overflows, leaves the old
    // value, while 2x reads as 2. Rows with two lines first move a field away from base() and then
    // back, which shows that the second line took effect: fullscreen goes to false and then to
    // true. A # or ; cuts off the rest of the line, even before the equals sign.
    const Case cases[] = {
        {"Resolution = 1920 x 1080", with([](LauncherSettings& s) { s.resolution = "1920x1080"; })},
        {"resolution=1366x768", with([](LauncherSettings& s) { s.resolution = "1366x768"; })},
        {"resolution=a=b", with([](LauncherSettings& s) { s.resolution = "a=b"; })},
        {"resolution=", with(unchanged)},
        {"resolution=640x480\r", with([](LauncherSettings& s) { s.resolution = "640x480"; })},
        {"controller_type=Foo", with([](LauncherSettings& s) { s.controller_type = "foo"; })},
        {"controller_type=  ", with(unchanged)},
        {"res_scale=0", with(unchanged)},
        {"res_scale=4", with(unchanged)},
        {"res_scale=two", with(unchanged)},
        {"res_scale=99999999999999999999", with(unchanged)},
        {"res_scale=2x", with([](LauncherSettings& s) { s.res_scale = 2; })},
        {"res_scale = 3", with([](LauncherSettings& s) { s.res_scale = 3; })},
        {"res scale=3", with(unchanged)},
        {"texture_filter=bilinear", with(unchanged)},
        {"texture_filter=N64_3Point", with([](LauncherSettings& s) { s.texture_filter = "n64_3point"; })},
        {"texture_filter=auto", with([](LauncherSettings& s) { s.texture_filter = "auto"; })},
        {"aspect_mode=16:9", with([](LauncherSettings& s) { s.aspect_mode = "widescreen"; })},
        {"aspect_mode=", with([](LauncherSettings& s) { s.aspect_mode = "widescreen"; })},
        {"aspect_mode=16:9\naspect_mode=0", with(unchanged)},
        {"aspect_mode=widescreen\naspect_mode = 4 : 3", with(unchanged)},
        {"fullscreen=yes", with([](LauncherSettings& s) { s.fullscreen = false; })},
        {"fullscreen=", with([](LauncherSettings& s) { s.fullscreen = false; })},
        {"fullscreen=0\nfullscreen = TRUE; Alt+Enter toggles", with(unchanged)},
        {"RUMBLE=1", with([](LauncherSettings& s) { s.rumble = true; })},
        {"rumble=true", with([](LauncherSettings& s) { s.rumble = true; })},
        {"rumble=on", with(unchanged)},
        {"# resolution=640x480", with(unchanged)},
        {"resolution=640x480 # native", with([](LauncherSettings& s) { s.resolution = "640x480"; })},
        {"resolution;=640x480", with(unchanged)},
        {"=640x480", with(unchanged)},
        {"no equals sign", with(unchanged)},
        {"unknown=1\n\n   \n", with(unchanged)},
    };
    TempTree tree;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const fs::path file = tree.file("korvix.ini", c.text);
        LauncherSettings s = base();
        parse_settings_file(file, s);
        EXPECT_EQ(describe(s), describe(c.expected));
    }
    LauncherSettings s = base();
    // A missing file must leave the record as it was, not reset it to the defaults.
    parse_settings_file(tree.root() / "missing.ini", s);
    EXPECT_EQ(describe(s), describe(base()));
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::istringstream in(read_text(file));
    std::vector<std::string> lines;
    // std::getline splits at line feeds only and adds no empty entry after a final one, so the
    // line counts compared below are exact.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(WriteSettingsFile, WritesTheEightLines) {
    TempTree tree;
    const fs::path file = tree.root() / "deep" / "folder" / "korvix.ini";
    // Neither deep nor folder exists yet; the writer has to create both.
    write_settings_file(file, LauncherSettings{});
    EXPECT_EQ(lines_of(file), (std::vector<std::string>{
                                  "# Gex PC Recompilation Unified Settings", "resolution=auto", "res_scale=3",
                                  "texture_filter=n64_3point", "fullscreen=1", "aspect_mode=widescreen",
                                  "controller_type=auto", "rumble=1"}));
    const std::string text = read_text(file);
    EXPECT_EQ(text.back(), '\n');

    write_settings_file(file, base());
    EXPECT_EQ(lines_of(file), (std::vector<std::string>{
                                  "# Gex PC Recompilation Unified Settings", "resolution=800x600", "res_scale=1",
                                  "texture_filter=nearest", "fullscreen=1", "aspect_mode=4:3",
                                  "controller_type=xbox", "rumble=0"}));
    // What is written reads back as the same record.
    LauncherSettings back;
    // `back` starts from the defaults, so values such as nearest and 4:3 can only have come from
    // the file.
    parse_settings_file(file, back);
    EXPECT_EQ(describe(back), describe(base()));
}

TEST(WriteSettingsFile, ReplacesTheFileInOneStep) {
    TempTree tree;
    const fs::path file = tree.file("korvix.ini", "resolution=640x480\n");
    write_settings_file(file, LauncherSettings{});
    EXPECT_EQ(lines_of(file).at(1), "resolution=auto");
    // The tree holds nothing but the settings file, so any leftover temporary file would raise the
    // count to two.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tree.root())) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file left behind";

    // Replaced by a new file, not rewritten in place: a second name of the old file keeps the
    // old content.
    const fs::path alias = tree.root() / "alias.ini";
    // Both names now refer to the same data. Writing in place would change what alias.ini shows;
    // swapping in a new file leaves it at resolution=auto.
    fs::create_hard_link(file, alias);
    write_settings_file(file, base());
    EXPECT_EQ(lines_of(file).at(1), "resolution=800x600");
    EXPECT_EQ(lines_of(alias).at(1), "resolution=auto");
    fs::remove(alias);
    // Puts resolution=auto back, so the failed write of base() below can be told from a successful
    // one.
    write_settings_file(file, LauncherSettings{});

    // When the new content cannot be written, the old file stays whole.
    tree.dir("korvix.ini.tmp");
    write_settings_file(file, base());
    EXPECT_EQ(lines_of(file).at(1), "resolution=auto");

    // A folder where the file should be is skipped without harm.
    const fs::path blocked = tree.dir("blocked/korvix.ini");
    // The temporary file can be written here but cannot take the folder's place, so the writer
    // also has to remove it again.
    write_settings_file(blocked, base());
    EXPECT_TRUE(fs::is_directory(blocked));
    EXPECT_FALSE(fs::exists(tree.root() / "blocked/korvix.ini.tmp"));
}

// The launcher owns its heading and its seven keys; the game runtime's keys (save_type, pak) and
// anything else a user wrote stay, in their order, after the launcher's lines.
TEST(WriteSettingsFile, KeepsTheLinesItDoesNotWrite) {
    TempTree tree;
    // Mixes what must go with what must stay. The old heading, resolution and RES_SCALE are
    // replaced, the last one despite its capitals, and the blank line is dropped. The
    // commented-out rumble line is no setting, so it stays.
    const fs::path file = tree.file("korvix.ini",
                                    "# Gex PC Recompilation Unified Settings\n"
                                    "Save_Type = sram   ; my cartridge\n"
                                    "resolution=640x480\r\n"
                                    "\n"
                                    "# rumble=0\n"
                                    "RES_SCALE=1\n"
                                    "pak=memory\n");
    write_settings_file(file, base());
    // The launcher's eight lines come first, then the three kept ones in their old order and with
    // their spelling and inner spacing untouched.
    const std::vector<std::string> expected = {
        "# Gex PC Recompilation Unified Settings", "resolution=800x600", "res_scale=1",  "texture_filter=nearest",
        "fullscreen=1", "aspect_mode=4:3", "controller_type=xbox", "rumble=0", "Save_Type = sram   ; my cartridge",
        "# rumble=0", "pak=memory"};
    EXPECT_EQ(lines_of(file), expected);
    // Saving over its own output must not repeat the heading or the kept lines.
    write_settings_file(file, base());
    EXPECT_EQ(lines_of(file), expected) << "a second save changes nothing";
    LauncherSettings back;
    parse_settings_file(file, back);
    EXPECT_EQ(describe(back), describe(base()));
    // The parser also reads these two keys, with the trailing comment and blanks removed, although
    // describe does not show them.
    EXPECT_EQ(back.save_type, "sram");
    EXPECT_EQ(back.pak, "memory");
}

// Fills only the root and the two game programs, from whose folders the three settings files are
// located. No folder is created here.
LauncherPaths paths_in(const TempTree& tree) {
    LauncherPaths p;
    p.root_dir = tree.root();
    p.game_exe[0] = tree.root() / "Gex64_Recomp/build/Release/NX2E_Recomp.exe";
    p.game_exe[1] = tree.root() / "Gex3_Recomp/build/Release/NX3E_Recomp.exe";
    return p;
}

TEST(LauncherSettingsFiles, GameOnesFileWinsAndGameTwosIsNeverRead) {
    TempTree tree;
    const LauncherPaths p = paths_in(tree);
    // With none of the files present, loading gives the plain defaults.
    EXPECT_EQ(describe(load_launcher_settings(p)), describe(LauncherSettings{}));

    // The root's file is the base and game one's file is laid over it key by key: resolution
    // becomes 1280x720, while res_scale=1 survives because game one does not set it. Had game
    // two's file been read, the controller would be keyboard and the scale 2.
    tree.file("korvix.ini", "resolution=640x480\nres_scale=1\n");
    tree.file("Gex64_Recomp/build/Release/korvix.ini", "resolution=1280x720\n");
    tree.file("Gex3_Recomp/build/Release/korvix.ini", "controller_type=keyboard\nres_scale=2\n");
    const LauncherSettings s = load_launcher_settings(p);
    EXPECT_EQ(s.resolution, "1280x720");
    EXPECT_EQ(s.res_scale, 1);
    EXPECT_EQ(s.controller_type, "auto");
}

TEST(LauncherSettingsFiles, SaveWritesAllThreeAndCreatesTheFolders) {
    TempTree tree;
    const LauncherPaths p = paths_in(tree);
    // An older file whose only key belongs to the launcher, so nothing of it is kept and all three
    // files can come out identical.
    tree.file("Gex3_Recomp/build/Release/korvix.ini", "controller_type=keyboard\n");
    save_launcher_settings(p, base());
    const std::string expected = read_text(tree.root() / "korvix.ini");
    // Stops here if nothing was written, since empty texts would make the comparisons below pass.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(read_text(p.game_exe[0].parent_path() / "korvix.ini"), expected);
    EXPECT_EQ(read_text(p.game_exe[1].parent_path() / "korvix.ini"), expected);
}

TEST(LauncherSettingsFiles, AnUnwritableLocationDoesNotStopTheOthers) {
    TempTree tree;
    LauncherPaths p = paths_in(tree);
    // A file with the folder's name keeps game one's folder from being created, so that save
    // fails. The root's and game two's files must still be written.
    tree.file("Gex64_Recomp", "a file where a folder should be");
    save_launcher_settings(p, base());
    EXPECT_FALSE(read_text(tree.root() / "korvix.ini").empty());
    EXPECT_FALSE(read_text(p.game_exe[1].parent_path() / "korvix.ini").empty());
}

}  // namespace
}  // namespace launcher::test
