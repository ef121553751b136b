// Whole runs of the real korvix_cli executable (the .exe under Wine in the Windows build): the
// console output of both modes checked against the files the same run wrote, and failed writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../cli_process.hpp"
#include "rom_builder.hpp"

namespace {

namespace fs = std::filesystem;
namespace kt = korvix::tools;
using cli_test::CliRun;
using cli_test::read_text;

// The two paths below are built from this one during start-up, in the order of declaration, so it
// has to stay first.
const fs::path kFixtures = KORVIX_FIXTURE_DIR;
const fs::path kGameRom = kFixtures / "cli_game.z64";
const fs::path kOverlayBin = kFixtures / "cli_overlay.bin";

// Counts matches that do not overlap, so "aa" occurs once in "aaa". The piece must not be empty,
// because the search would then never move forward.
size_t count_of(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
}

// getline drops the newline, and one at the very end adds no empty entry, so five printed lines
// give five elements.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The folder is named after the running test, which keeps the tests apart. It can only be called
// from inside a test, since current_test_info is null elsewhere.
fs::path scratch_dir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir = fs::absolute("cli_project_scratch") / info->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

CliRun run_cli(const fs::path& cwd, const std::vector<std::string>& args) { return cli_test::run_cli_in(cwd, args); }

// Reads the number after a label that begins a line and is followed by nothing but digits up to
// the newline. The label goes into the pattern unescaped, so it must not hold characters special
// to a regex.
uint64_t counter(const std::string& out, const std::string& label) {
    std::smatch m;
    const std::regex line("(^|\n)" + label + "([0-9]+)\n");
    EXPECT_TRUE(std::regex_search(out, m, line)) << label << " in\n" << out;
    // After a failed search the match is empty, so the size is tested first; the failure is
    // already recorded and 0 lets the test go on.
    return m.size() > 2 && m[2].matched ? std::stoull(m[2].str()) : 0;
}

constexpr const char* kTitleLine = "Title: CLIGAME (NCLE v1.0) | Entry: 0x80000400\n";

// Builds the report's table row from the printed counters, so one search for it ties all three
// numbers to the report. The other cells are fixed values for the game fixture.
std::string cpp_emit_row(uint64_t functions, uint64_t hooks, uint64_t instructions) {
    return "<td>CPP_EMIT</td><td>0x80000400</td><td>0x001000</td><td>0x00000000</td><td>Emitted " +
           std::to_string(functions) + " C++20 functions (" + std::to_string(hooks) + " libultra hooks, " +
           std::to_string(instructions) + " instructions).</td>";
}

std::string expected_output(uint64_t functions, uint64_t hooks, uint64_t instructions, uint64_t unhandled,
                            const fs::path& project) {
    return std::string(kTitleLine) + "Functions Emitted:     " + std::to_string(functions) + "\n" +
           "Auto-Hooked libultra:  " + std::to_string(hooks) + "\n" + "Instructions Emitted:  " +
           std::to_string(instructions) + "\n" + "Unhandled Op Comments: " + std::to_string(unhandled) + "\n" +
           "Project & Report Dir:  " + fs::absolute(project).string() + "\n";
}

// The counters printed must be the ones the run wrote into its files and its report.
void expect_project_run(const CliRun& run, const fs::path& project) {
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The counters are read from the output and the whole output is then rebuilt from them. That
    // equality proves only the layout and that nothing else was printed; the numbers themselves
    // are checked against the files further down.
    const uint64_t functions = counter(run.out, "Functions Emitted:     ");
    const uint64_t hooks = counter(run.out, "Auto-Hooked libultra:  ");
    const uint64_t instructions = counter(run.out, "Instructions Emitted:  ");
    const uint64_t unhandled = counter(run.out, "Unhandled Op Comments: ");
    const std::string expected = expected_output(functions, hooks, instructions, unhandled, project);
    EXPECT_EQ(run.out, expected);

    const std::string manifest = read_text(project / "src/recomp_manifest.cpp");
    const std::string segment = read_text(project / "src/boot_segment_00.cpp");
    const std::string report = read_text(project / "n64_analysis_report.html");
    // Each function must appear twice in the manifest, once as a declaration and once as a table
    // entry: with 4 functions, both patterns have to occur 4 times.
    EXPECT_EQ(count_of(manifest, "(n64_rt::CpuContext& ctx);\n"), functions);
    EXPECT_EQ(count_of(manifest, "u, &"), functions);
    // Only segment 00 is searched, so this equality needs the fixture's code to stay within one
    // segment file.
    EXPECT_EQ(count_of(segment, "// [UNHANDLED @ "), unhandled);
    EXPECT_NE(report.find(cpp_emit_row(functions, hooks, instructions)), std::string::npos);
    EXPECT_NE(report.find("<h1>Tessaro Report: CLIGAME (NCLE)</h1>"), std::string::npos);
    EXPECT_NE(read_text(project / "CMakeLists.txt").find("add_executable(NCLE_Recomp ${RECOMP_SOURCES})"), std::string::npos);
    EXPECT_TRUE(fs::exists(project / "korvix_ctx.hpp"));
    EXPECT_TRUE(fs::exists(project / "src/main_runner.cpp"));
    // _start, fill, mix, load_linked are called directly; the COP2 word has no translation.
    EXPECT_GE(functions, 4u);
    // These are lower bounds, so a walk that finds more functions does not break the test; the
    // exact agreement is checked above.
    EXPECT_GE(unhandled, 1u);
    EXPECT_EQ(hooks, 0u);
}

TEST(CliProject, WholeRunIntoGivenDirectory) {
    const fs::path dir = scratch_dir();
    // Neither "out" nor the folder below it exists yet, so the run has to create both levels.
    const fs::path project = dir / "out" / "Game_Recomp";
    expect_project_run(run_cli(dir, {kGameRom.string(), project.string()}), project);
}

TEST(CliProject, DefaultDirectoryIsCartCodeUnderCurrentDirectory) {
    const fs::path dir = scratch_dir();
    // With no folder argument the result lands in the folder the run was started from, under the
    // cart code with _Recomp added.
    expect_project_run(run_cli(dir, {kGameRom.string()}), dir / "NCLE_Recomp");
}

TEST(CliProject, ReportThatCannotBeWrittenOnlyDropsTheLastLine) {
    const fs::path dir = scratch_dir();
    // A folder with the report's name makes that one file impossible to open while the rest of the
    // project can still be written.
    fs::create_directories(dir / "p" / "n64_analysis_report.html");
    const CliRun run = run_cli(dir, {kGameRom.string(), (dir / "p").string()});
    EXPECT_EQ(run.code, 0);
    const std::vector<std::string> lines = lines_of(run.out);
    // The five lines are the title and four counters; the sixth, with the project folder, is
    // missing. The assertion also guards the indexing below.
    ASSERT_EQ(lines.size(), 5u) << run.out;
    EXPECT_EQ(lines[0] + "\n", kTitleLine);
    EXPECT_EQ(lines[4].rfind("Unhandled Op Comments: ", 0), 0u);
}

TEST(CliProject, OverlayRunMatchesItsSourceFile) {
    const fs::path dir = scratch_dir();
    std::string first_text;
    // The same base address in hexadecimal, decimal and octal.
    for (const char* base : {"0x80300000", "2150629376", "020014000000"}) {
        SCOPED_TRACE(base);
        // Each spelling gets its own folder, but the file name and the printed address must come
        // out the same. 2150629376 is 2147483648 + 3145728, that is 0x80000000 + 0x300000, and the
        // leading 0 of the third form marks octal.
        const fs::path project = dir / base;
        const CliRun run = run_cli(dir, {"--lift-overlay", kOverlayBin.string(), base, project.string()});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const std::string text = read_text(project / "src/overlay_80300000.cpp");
        const uint64_t functions = count_of(text, "    table[0x");
        std::smatch m;
        // regex_match has to cover the whole of stdout, so any additional output fails here.
        ASSERT_TRUE(std::regex_match(run.out, m, std::regex("Overlay 0x80300000 -> ([0-9]+) functions lifted \\(([0-9]+) instructions\\)\n")))
            << run.out;
        EXPECT_EQ(std::stoull(m[1].str()), functions);
        EXPECT_GE(functions, 4u);
        EXPECT_GT(std::stoull(m[2].str()), 0u);
        EXPECT_NE(text.find("void register_overlay_80300000(std::unordered_map<uint32_t, n64_rt::RecompFunc>& table) {\n"
                            "    table[0x80300000u] = &"),
                  std::string::npos);
        // An overlay run writes neither the context header nor the report.
        EXPECT_FALSE(fs::exists(project / "korvix_ctx.hpp"));
        EXPECT_FALSE(fs::exists(project / "n64_analysis_report.html"));
        // The first pass sets the reference and so compares with itself; the other two must match
        // it byte for byte.
        if (first_text.empty()) first_text = text;
        EXPECT_EQ(text, first_text);
    }
}

// Each entry is three fields separated by white space: a hexadecimal address, a kind that is
// ignored, and the name. The cast keeps the low 32 bits, so a sign-extended ffffffff80000400
// becomes 0x80000400.
uint32_t symbol_address(const fs::path& sym_file, const std::string& name) {
    std::ifstream in(sym_file);
    std::string address, kind, symbol;
    while (in >> address >> kind >> symbol)
        if (symbol == name) return static_cast<uint32_t>(std::stoull(address, nullptr, 16));
    ADD_FAILURE() << "no " << name << " in " << sym_file;
    return 0;
}

// Eight digits and the terminating null fill the nine bytes. Generated names use upper case and
// literals lower case, so 0x8000abcd appears as _8000ABCD in a name and as 0x8000abcd in the code.
std::string hex8(uint32_t value, bool upper) {
    char text[9];
    std::snprintf(text, sizeof text, upper ? "%08X" : "%08x", value);
    return text;
}

// The same helper in both modes: a project hooks it and keeps its body behind the stub; an
// overlay, where nothing is identified, lifts it as it is.
TEST(CliProject, FunctionTakenForLibultraKeepsItsBodyInBothModes) {
    const fs::path dir = scratch_dir();
    // The address comes from the fixture's symbol file, so a rebuilt fixture that moves the
    // function needs no change here.
    const uint32_t in_project = symbol_address(kFixtures / "cli_pi.sym", "start_dma");
    const std::string name = "osPiRawStartDma_" + hex8(in_project, true);
    const CliRun project = run_cli(dir, {(kFixtures / "cli_pi.z64").string(), (dir / "project").string()});
    ASSERT_EQ(project.code, 0) << project.err;
    EXPECT_EQ(counter(project.out, "Auto-Hooked libultra:  "), 1u);
    const std::string segment = read_text(dir / "project/src/boot_segment_00.cpp");
    // One search string spans the stub and the start of the body, so it also fixes their order and
    // that nothing stands between them.
    EXPECT_NE(segment.find("void " + name + "(n64_rt::CpuContext& ctx) {\n"
                           "    n64_rt::invoke_libultra_hook(ctx, \"osPiRawStartDma\", 0x" + hex8(in_project, false) +
                           "u);\n}\n\nvoid " + name + "_body(n64_rt::CpuContext& ctx) {\n    ctx.r[0] = 0;\n"),
              std::string::npos)
        << segment;
    // The expected stub does not mention the body; this registration is what connects the address
    // with it.
    EXPECT_NE(segment.find("static const n64_rt::LibultraBody " + name + "_body_registration(0x" +
                           hex8(in_project, false) + "u, &" + name + "_body);\n"),
              std::string::npos);
    // sw a2, 12(v0): the store of PI_WR_LEN, once in the project (the body) and once in the overlay
    // (each with its own address as the site).
    const std::string len_store =
        "n64_rt::mem_write<uint32_t>(ctx, static_cast<uint32_t>(ctx.r[2]) + 12, static_cast<uint32_t>(ctx.r[6]), 0x";
    EXPECT_EQ(count_of(segment, len_store), 1u);
    EXPECT_NE(read_text(dir / "project/n64_analysis_report.html").find("<td>kept as " + name + "_body</td>"),
              std::string::npos);

    // The overlay is a separate fixture with a symbol file of its own, so the helper's address has
    // to be looked up again.
    const uint32_t in_overlay = symbol_address(kFixtures / "cli_pi_overlay.sym", "start_dma");
    const CliRun overlay = run_cli(dir, {"--lift-overlay", (kFixtures / "cli_pi_overlay.bin").string(), "0x80300000",
                                         (dir / "overlay").string()});
    ASSERT_EQ(overlay.code, 0) << overlay.err;
    const std::string lifted = read_text(dir / "overlay/src/overlay_80300000.cpp");
    EXPECT_NE(lifted.find("void func_" + hex8(in_overlay, true) + "(n64_rt::CpuContext& ctx) {\n    ctx.r[0] = 0;\n"),
              std::string::npos)
        << lifted;
    EXPECT_EQ(count_of(lifted, len_store), 1u);
    // Neither a hook call nor a registration may appear, since the overlay mode lifts the helper
    // under its plain func_ name.
    EXPECT_EQ(lifted.find("invoke_libultra_hook"), std::string::npos);
    EXPECT_EQ(lifted.find("LibultraBody"), std::string::npos);
}

// A project or overlay file that cannot be written ends the run with a message naming it and exit
// code 1; no counters are printed as if it had worked.
TEST(CliProject, FailedProjectWriteIsAnError) {
    const fs::path dir = scratch_dir();
    { std::ofstream(dir / "plain_file") << "x"; }
    const struct {
        const char* what;
        const char* blocked;  // made a directory, so the file cannot be opened
        bool overlay;
        const char* named;
    } cases[] = {
        {"project folder below a file", nullptr, false, "plain_file"},
        {"context header", "korvix_ctx.hpp", false, "korvix_ctx.hpp"},
        {"build script", "CMakeLists.txt", false, "CMakeLists.txt"},
        {"segment file", "src/boot_segment_00.cpp", false, "boot_segment_00.cpp"},
        {"overlay folder below a file", nullptr, true, "plain_file"},
        {"overlay source", "src/overlay_80300000.cpp", true, "overlay_80300000.cpp"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The index counts up for every case, so no case meets files left by another.
        fs::path project = dir / ("p" + std::to_string(index++));
        // A folder in the file's place makes the open fail even for root, whom permission bits
        // would not stop. Without a blocked name the project goes below a plain file, where no
        // folder can be created.
        if (c.blocked) fs::create_directories(project / c.blocked);
        else project = dir / "plain_file" / "project";
        const CliRun run = c.overlay ? run_cli(dir, {"--lift-overlay", kOverlayBin.string(), "0x80300000", project.string()})
                                     : run_cli(dir, {kGameRom.string(), project.string()});
        EXPECT_EQ(run.code, 1);
        // Only the file's name is looked for, which leaves the rest of the message free to change.
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        // The project mode prints its title before it writes, so that line remains; the overlay
        // mode prints nothing when the write fails.
        EXPECT_EQ(run.out, c.overlay ? "" : kTitleLine);
    }
}

}  // namespace
