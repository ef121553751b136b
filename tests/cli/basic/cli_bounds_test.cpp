// korvix_cli on inputs that once took a machine's disk, memory or hours, and on the failures that
// once went unreported or came after damage: each ends with a message before anything is replaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../cli_process.hpp"
#include "korvix/format.hpp"
#include "blowup_shapes.hpp"
#include "project_shapes.hpp"
#include "rom_builder.hpp"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
namespace kt = korvix::tools;
using cli_test::CliRun;
using cli_test::Environment;
using cli_test::read_text;

// The tests compare these with stderr character for character, so a change of wording in the CLI
// has to be repeated here.
const std::string kRomFailure = "Failed to load or recognize N64 ROM.\n";
const std::string kEmptyOutputDir = "korvix_cli: the output directory argument is empty\n";

// Gives an absolute, freshly emptied folder. It must be absolute because run_cli_in changes into
// it before redirecting the streams to paths below it. The name must be unique among the tests,
// since a second call with the same name deletes the first one's files.
fs::path scratch(const std::string& name) {
    const fs::path dir = fs::absolute("cli_bounds_scratch") / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

CliRun run_in(const fs::path& cwd, const std::vector<std::string>& args, const Environment& env = {}) {
    return cli_test::run_cli_in(cwd, args, env);
}

// Every file under `dir` with its text, except the captured streams.
std::vector<std::pair<std::string, std::string>> tree(const fs::path& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    // A missing folder gives the same empty list as an empty one, so a test that cares about the
    // folder itself has to ask fs::exists.
    if (!fs::exists(dir)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // run_cli_in writes both captures into the folder it runs from, so without this skip a
        // snapshot of that folder would change with the run itself.
        if (name == "stdout.txt" || name == "stderr.txt") continue;
        // Folders are listed too, so a run that only adds an empty one still shows as a
        // difference.
        files.emplace_back(fs::relative(entry.path(), dir).generic_string(),
                           entry.is_regular_file() ? read_text(entry.path()) : std::string("<dir>"));
    }
    // Directory iteration has no defined order; sorted by path, two snapshots can be compared with
    // ==.
    std::sort(files.begin(), files.end());
    return files;
}

// An earlier project: every file the run would replace, plus one it must never touch.
void write_earlier_project(const fs::path& dir) {
    for (const char* file : {"korvix_ctx.hpp", "CMakeLists.txt", "n64_analysis_report.html", "src/main_runner.cpp",
                             "src/recomp_manifest.cpp", "src/boot_segment_00.cpp", "src/overlay_80300000.cpp"}) {
        // An ofstream does not create folders: without this the files under src would silently be
        // missing from the earlier project.
        fs::create_directories((dir / file).parent_path());
        std::ofstream(dir / file) << "earlier " << file << "\n";
    }
}

// The width of 10 in {:#010x} counts the 0x, so an entry point of 0x400 would print as 0x00000400.
std::string title_line(const kt::RomSpec& spec) {
    return korvix::format("Title: {} ({} v1.0) | Entry: {:#010x}\n", spec.title, spec.cart_code, spec.entry_point);
}

// At 12 KiB the shapes took up to 2 seconds and wrote up to 0.9 GB each; a low limit stops them early.
TEST(CliBounds, CostlyShapesStopBeforeReplacingAnything) {
    for (const kt::BlowupName& shape : kt::kBlowupNames) {
        SCOPED_TRACE(shape.name);
        const fs::path dir = scratch(std::string("shape_") + std::string(shape.name));
        const kt::RomSpec spec = kt::blowup_rom(shape.shape, 12 * 1024);
        kt::write_file(dir / "shape.z64", kt::build_rom(spec));
        const fs::path project = dir / "project";
        write_earlier_project(project);
        // The snapshot holds each file's text, so a file rewritten in place is noticed as well as
        // one removed or added.
        const auto before = tree(project);

        CliRun run = run_in(dir, {"shape.z64", "project"}, {{"KORVIX_OUTPUT_LIMIT_MB", "2"}});
        EXPECT_EQ(run.code, 1);
        // The title is printed before the limit ends the run, and no counters follow it.
        EXPECT_EQ(run.out, title_line(spec));
        EXPECT_EQ(run.err, "korvix_cli: the generated code would exceed the output limit of 2 MiB (2097152 bytes); "
                           "no project file was replaced (set KORVIX_OUTPUT_LIMIT_MB to allow more)\n");
        EXPECT_EQ(tree(project), before);

        // This run names a folder that does not exist yet, so the check below can show that not
        // even the folder was created.
        run = run_in(dir, {"shape.z64", "fresh"}, {{"KORVIX_WALK_LIMIT", "300000"}});
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, "korvix_cli: analysis stopped: the functions found went past 300000 words walked and "
                           "spanned; nothing was written (set KORVIX_WALK_LIMIT to allow more)\n");
        EXPECT_FALSE(fs::exists(dir / "fresh"));

        // The overlay mode has the same bounds (one shape: the walk costs more than the check).
        if (shape.shape != kt::BlowupShape::JumpTables) continue;
        // The overlay mode takes bare code and a base address, so the same code goes in without
        // its ROM around it, placed at the entry point.
        kt::write_file(dir / "shape.bin", spec.code);
        const std::string base = korvix::format("{:#x}", spec.entry_point);
        run = run_in(dir, {"--lift-overlay", "shape.bin", base, "project"}, {{"KORVIX_OUTPUT_LIMIT_MB", "2"}});
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find("would exceed the output limit of 2 MiB"), std::string::npos) << run.err;
        EXPECT_EQ(tree(project), before);
    }
}

TEST(CliBounds, LimitVariablesTakePositiveWholeNumbers) {
    const fs::path dir = scratch("variables");
    kt::write_file(dir / "small.z64", kt::build_rom(kt::RomSpec{}));
    struct Case {
        const char* variable;
        const char* value;
        bool valid;
    };
    // The 20-digit value is above the 64-bit maximum of 18446744073709551615 and must be refused,
    // not wrapped. "12x" and "1e3" begin with digits, so a parser that stopped at the first other
    // character would accept them as 12 and 1.
    const Case cases[] = {
        {"KORVIX_OUTPUT_LIMIT_MB", "2048", true}, {"KORVIX_WALK_LIMIT", "1", true},
        {"KORVIX_OUTPUT_LIMIT_MB", "0", false},   {"KORVIX_WALK_LIMIT", "12x", false},
        {"KORVIX_WALK_LIMIT", "-5", false},       {"KORVIX_OUTPUT_LIMIT_MB", "99999999999999999999", false},
        {"KORVIX_OUTPUT_LIMIT_MB", "1e3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        // The cases share one output folder, so after the first accepted run the later ones meet
        // an existing project.
        const CliRun run = run_in(dir, {"small.z64", "out"}, {{c.variable, c.value}});
        if (c.valid) {
            EXPECT_EQ(run.code, 0) << run.err;
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(run.code, 1);
            EXPECT_EQ(run.err, korvix::format("korvix_cli: {} must be a positive whole number, not \"{}\"\n",
                                              c.variable, c.value));
            // Unlike a limit that is exceeded, a malformed one is reported before the title line,
            // so stdout stays empty.
            EXPECT_EQ(run.out, "");
        }
    }
}

// The emission form and the compact form's body size come from the environment as well.
TEST(CliBounds, CompactVariables) {
    const fs::path dir = scratch("compact_variables");
    kt::write_file(dir / "small.z64", kt::build_rom(kt::RomSpec{}));
    struct Case {
        const char* variable;
        const char* value;
        const char* error;  // empty: accepted
    };
    // Zero is a valid setting for the switch but not for the body size.
    const Case cases[] = {
        {"KORVIX_COMPACT", "1", ""},
        {"KORVIX_COMPACT", "0", ""},
        {"KORVIX_COMPACT", "yes", "korvix_cli: KORVIX_COMPACT must be 1 (compact emission) or 0, not \"yes\"\n"},
        {"KORVIX_COMPACT_BODY_STEPS", "64", ""},
        {"KORVIX_COMPACT_BODY_STEPS", "0",
         "korvix_cli: KORVIX_COMPACT_BODY_STEPS must be a positive whole number, not \"0\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        const CliRun run = run_in(dir, {"small.z64", "out"}, {{c.variable, c.value}});
        // The first character decides: an empty message starts with the terminating null, which
        // stands for success and exit code 0.
        EXPECT_EQ(run.code, *c.error ? 1 : 0) << run.err;
        EXPECT_EQ(run.err, c.error);
    }
}

// The compact form of a boot segment the walks overlap in: the segment in parts, each under the
// output limit's count, and a run in either form removes the parts the other left.
TEST(CliBounds, CompactFormWritesPartsWithinTheLimit) {
    const fs::path dir = scratch("compact_parts");
    kt::write_file(dir / "data.z64", kt::build_rom(kt::project_shape_rom(kt::ProjectShape::DataBlock, 128 * 1024)));
    const fs::path project = dir / "project";
    write_earlier_project(project);
    const auto before = tree(project);
    CliRun run = run_in(dir, {"--compact", "data.z64", "project"}, {{"KORVIX_OUTPUT_LIMIT_MB", "1"}});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("would exceed the output limit of 1 MiB"), std::string::npos) << run.err;
    EXPECT_EQ(tree(project), before);

    // The flag follows the paths here and precedes them in the refused run above, so both
    // positions are covered.
    run = run_in(dir, {"data.z64", "project", "--compact"});
    // A failed run could leave the earlier boot_segment_00.cpp in place, and the count below would
    // then describe the wrong files.
    ASSERT_EQ(run.code, 0) << run.err;
    size_t parts = 0;
    while (fs::exists(project / "src" / korvix::format("boot_segment_{:02}.cpp", parts))) ++parts;
    // The earlier project had only part 00, so a second part can only come from this run.
    EXPECT_GE(parts, 2u);
    EXPECT_TRUE(fs::exists(project / "src/overlay_80300000.cpp"));
    for (size_t p = 0; p < parts; ++p) {
        // The bound of 3 << 20, or 3145728 bytes, applies to each part on its own and not to their
        // sum.
        const auto bytes = fs::file_size(project / "src" / korvix::format("boot_segment_{:02}.cpp", p));
        EXPECT_LT(bytes, 3u << 20) << p;
    }
    // The default form: one segment file again, the compact parts gone.
    run = run_in(dir, {"data.z64", "project"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(fs::exists(project / "src/boot_segment_00.cpp"));
    EXPECT_FALSE(fs::exists(project / "src/boot_segment_01.cpp"));
    EXPECT_TRUE(fs::exists(project / "src/overlay_80300000.cpp"));
}

TEST(CliMends, EmptyOutputDirectoryIsRejectedBeforeAnythingIsWritten) {
    const fs::path dir = scratch("empty_dir");
    kt::write_file(dir / "game.z64", kt::build_rom(kt::RomSpec{}));
    kt::write_file(dir / "ovl.bin", kt::words_to_bytes({0x03E00008, 0x00000000}));
    // An empty path joined with "CMakeLists.txt" is just "CMakeLists.txt", which names this file
    // in the current folder. It stands for what a run without the check would overwrite.
    std::ofstream(dir / "CMakeLists.txt") << "the user's own build\n";
    const auto before = tree(dir);
    // run_cli_in puts quotes around each argument, so the empty string reaches the program as a
    // real argument instead of vanishing from the command line.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"game.z64", ""},
                                                 std::vector<std::string>{"--lift-overlay", "ovl.bin", "0x80300000", ""}}) {
        const CliRun run = run_in(dir, args);
        EXPECT_EQ(run.code, 1) << args[0];
        EXPECT_EQ(run.err, kEmptyOutputDir);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(tree(dir), before);
    }
}

TEST(CliMends, UnwritableReportIsAWarningNamingTheFile) {
    const fs::path dir = scratch("report");
    const kt::RomSpec spec;
    kt::write_file(dir / "game.z64", kt::build_rom(spec));
    fs::create_directories(dir / "out" / "n64_analysis_report.html");  // a directory where the file must go
    const CliRun run = run_in(dir, {"game.z64", "out"});
    EXPECT_EQ(run.code, 0);
    // rfind with position 0 can only match at the start, so this is a starts-with test.
    EXPECT_EQ(run.out.rfind(title_line(spec), 0), 0u);
    // Only the last line is dropped: the title above and the counters below are still expected.
    EXPECT_EQ(run.out.find("Project & Report Dir"), std::string::npos);
    EXPECT_NE(run.out.find("Unhandled Op Comments: 0\n"), std::string::npos);
    // The path appears as it was given, relative to the run's folder, and fs::path supplies the
    // platform's own separator.
    EXPECT_EQ(run.err, "korvix_cli: warning: cannot write the report " +
                           (fs::path("out") / "n64_analysis_report.html").string() + "\n");
}

#ifndef _WIN32
// A FIFO nobody writes to blocked the open forever; devices and sockets are no files either.
TEST(CliMends, RomAndOverlayPathsMustBeRegularFiles) {
    const fs::path dir = scratch("special");
    // Should the program open the FIFO and block, the timeout in run_cli_in ends it with another
    // exit code, so the test fails instead of hanging.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir / "sock").string();
    // Strictly less leaves at least one byte of the zeroed sun_path after the copied text, which
    // ends the string.
    ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    // It is bind that creates the socket's entry in the file system; socket alone leaves nothing
    // at the path.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    for (const std::string& path : {(dir / "fifo").string(), socket_path, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        CliRun run = run_in(dir, {path, "out"});
        EXPECT_EQ(run.code, 1);
        // The project mode names the path and the reason after its general message, while the
        // overlay mode below has a single line for every case here.
        EXPECT_EQ(run.err, kRomFailure + "korvix_cli: " + path + ": not a regular file\n");
        run = run_in(dir, {"--lift-overlay", path, "0x80300000", "out"});
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, "Cannot open overlay bin.\n");
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
    // Closing does not remove the socket's file; the next scratch call for this folder does.
    close(sock);
}
#endif

}  // namespace
