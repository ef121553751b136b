// The build stages, the argument quoting and the tools' starts, checked with a recording runner in
// process and with stand-in tools (and the real korvix_cli) started the way the launcher starts them.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "build_pipeline.hpp"
#include "win32_process.hpp"

namespace {

using namespace launcher;
using namespace apptest;

// Windows' own parser (CommandLineToArgvW) must read every argument back unchanged.
TEST(WindowsQuoting, ArgumentsSurviveTheSystemParser) {
    struct Case {
        const char* arg;
        const char* quoted;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"C:\\Gex Root\\rom.z64", "\"C:\\Gex Root\\rom.z64\""},
        {"C:\\dir\\", "\"C:\\dir\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"a\\\\b", "\"a\\\\b\""},
        {"100%PATH% & del ^x | y", "\"100%PATH% & del ^x | y\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(quote_windows_argument(c.arg), c.quoted);
        const std::string line = windows_command_line({"prog", ToolLookup::ExactPath, {c.arg, "next"}});
        // Widening one char at a time is correct for ASCII text, which is all the cases hold.
        const std::wstring wide(line.begin(), line.end());
        int argc = 0;
        LPWSTR* argv = CommandLineToArgvW(wide.c_str(), &argc);
        ASSERT_NE(argv, nullptr);
        ASSERT_EQ(argc, 3);
        const std::string arg(c.arg);
        EXPECT_EQ(std::wstring(argv[1]), std::wstring(arg.begin(), arg.end()));
        EXPECT_EQ(std::wstring(argv[2]), L"next");
        LocalFree(argv);
    }
}

TEST(BuildDoneMessage, ParameterBits) {
    // Success is the lowest bit, launch_after the next, and the game number starts at bit 8. Game
    // 2 with both flags set gives 2 << 8 | 2 | 1 = 0x203, which decode_build_done has to split
    // again below.
    EXPECT_EQ(build_done_wparam(false, 2, false), 0x200u);
    EXPECT_EQ(build_done_wparam(true, 2, true), 0x203u);
    EXPECT_EQ(build_done_wparam(true, 1, false), 0x101u);
    EXPECT_EQ(build_done_wparam(false, 1, true), 0x102u);
    const BuildDone done = decode_build_done(0x203);
    EXPECT_TRUE(done.success);
    EXPECT_TRUE(done.launch_after);
    EXPECT_EQ(done.game_number, 2);
}

// A runner that plays the tools: it names each start by stage and creates what the tool would.
struct FakeTools {
    LauncherPaths paths;
    fs::path project;
    std::string fail_at;
    std::vector<std::string> ran;
    std::string recompiler;  // the program stage B started

    // Any program other than cmake counts as stage B. For cmake, args[1] is the source folder
    // after -S or the build folder after --build; both begin with the toolkit's path in stage A,
    // so a prefix test is enough. {"--build", project\build} is therefore C2.
    std::string stage_of(const ToolCommand& command) const {
        if (command.program != "cmake") return "B";
        const bool toolkit = command.args[1].rfind(narrow(paths.toolkit_dir), 0) == 0;
        const bool configure = command.args[0] == "-S";
        return std::string(toolkit ? "A" : "C") + (configure ? "1" : "2");
    }
    // The stage is recorded before it may fail, so a failing stage is the last entry in ran.
    // Returning false is how a runner reports a failed tool.
    bool operator()(const ToolCommand& command) {
        const std::string stage = stage_of(command);
        ran.push_back(stage);
        if (stage == fail_at) return false;
        // The file stands for the built program by its presence; this runner does not execute it.
        if (stage == "A2") write_rom(paths.toolkit_dir / "build" / "Release" / "korvix_cli.exe", "NONE");
        if (stage == "B") recompiler = command.program;
        // CMakeLists.txt marks a generated project. With it in place, the table below expects
        // stage B to be skipped.
        if (stage == "B") std::ofstream(project / "CMakeLists.txt") << "project(NX2E_Recomp)\n";
        return true;
    }
};

TEST(RunBuild, StagesRunAndSkipByWhatExists) {
    struct Case {
        const char* name;
        bool cli, toolkit, project, rom;
        bool cli_beside_launcher;  // the discovery fallback: korvix_cli.exe in the launch folder
        const char* fail_at;
        BuildOutcome outcome;
        const char* reason;
        std::vector<std::string> ran;
    };
    // Stage A runs when the program is missing and the toolkit folder exists, even if the project
    // is already generated. Stage B runs when the project is missing, and it alone needs the ROM
    // and the program, so a generated project builds without either. A failure ends the list at
    // the failing stage.
    const Case cases[] = {
        {"fresh root", false, true, false, true, false, "", BuildOutcome::Succeeded, "Build succeeded!",
         {"A1", "A2", "B", "C1", "C2"}},
        {"program present", true, true, false, true, false, "", BuildOutcome::Succeeded, "Build succeeded!",
         {"B", "C1", "C2"}},
        {"project present, ROM gone", true, true, true, false, false, "", BuildOutcome::Succeeded, "Build succeeded!",
         {"C1", "C2"}},
        {"project present, program missing", false, true, true, false, false, "", BuildOutcome::Succeeded,
         "Build succeeded!", {"A1", "A2", "C1", "C2"}},
        {"no program, no toolkit, project present", false, false, true, true, false, "", BuildOutcome::Succeeded,
         "Build succeeded!", {"C1", "C2"}},
        {"no program, no toolkit, no project", false, false, false, true, false, "", BuildOutcome::NoCli,
         "korvix_cli.exe not found.", {}},
        {"no ROM, no project", true, true, false, false, false, "", BuildOutcome::NoRom, "No valid N64 ROM selected.", {}},
        {"toolkit configure fails", false, true, false, true, false, "A1", BuildOutcome::ToolkitFailed,
         "Failed to compile korvix_cli.", {"A1"}},
        {"toolkit build fails", false, true, false, true, false, "A2", BuildOutcome::ToolkitFailed,
         "Failed to compile korvix_cli.", {"A1", "A2"}},
        {"recompile fails", true, true, false, true, false, "B", BuildOutcome::RecompileFailed,
         "ROM static recompilation failed.", {"B"}},
        {"project configure fails", true, true, true, true, false, "C1", BuildOutcome::ProjectFailed,
         "Release executable compilation failed.", {"C1"}},
        {"project build fails", true, true, true, true, false, "C2", BuildOutcome::ProjectFailed,
         "Release executable compilation failed.", {"C1", "C2"}},
        {"program only beside the launcher", true, true, false, true, true, "", BuildOutcome::Succeeded,
         "Build succeeded!", {"B", "C1", "C2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchRoot root;
        FakeTools tools{paths_under(root.dir), root.dir / "Gex64_Recomp", c.fail_at, {}};
        // The project folder exists in every row, so what the project flag varies is the
        // CMakeLists.txt inside it.
        fs::create_directories(tools.project);
        if (c.toolkit) fs::create_directories(tools.paths.toolkit_dir);
        // This has to come before the next line, which creates the program at whatever cli_path
        // holds by then.
        if (c.cli_beside_launcher) tools.paths.cli_path = root.dir / "korvix_cli.exe";
        if (c.cli) write_rom(tools.paths.cli_path, "NONE");
        if (c.project) std::ofstream(tools.project / "CMakeLists.txt") << "project(NX2E_Recomp)\n";
        const fs::path rom = root.dir / "N64_ROMs" / "gex.z64";
        if (c.rom) write_rom(rom, "NX2E");
        // std::ref makes the calls land in this object's ran and recompiler even if the runner
        // gets copied on the way. The ROM path is passed in every row; whether a file exists there
        // decides between NoRom and a build.
        const BuildOutcome outcome = run_build(tools.paths, rom, tools.project, std::ref(tools));
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_STREQ(build_reason_text(outcome), c.reason);
        EXPECT_EQ(tools.ran, c.ran);
        // recompiler stays empty when stage B was skipped or failed. Otherwise it must be the
        // program found at the start, wherever that was, or the one stage A2 has just put into the
        // toolkit's Release folder.
        if (!tools.recompiler.empty()) {
            const fs::path expected = c.cli ? tools.paths.cli_path
                                            : tools.paths.toolkit_dir / "build" / "Release" / "korvix_cli.exe";
            EXPECT_EQ(tools.recompiler, narrow(expected));
        }
    }
}

// The stand-in cmake is first on the search path (WINEPATH, set by the test registration).
class StandInTools : public ::testing::Test {
protected:
    // The declaration order matters: paths and record are initialised from root, so root must come
    // first.
    ScratchRoot root;
    LauncherPaths paths = paths_under(root.dir);
    fs::path record = root.dir / "record.txt";

    // The tools inherit these variables from the test process. An empty value makes set_env remove
    // the variable, which clears what an earlier test left behind.
    void SetUp() override {
        set_env("STANDIN_RECORD", narrow(record));
        set_env("STANDIN_FAIL", "");
        set_env("STANDIN_GATE", "");
    }
    void TearDown() override { set_env("STANDIN_FAIL", ""); }

    // The runner writes its log into the project's folder and outlives run_build, so the lambda
    // can hold it by reference.
    BuildOutcome build(int game, const fs::path& rom) {
        const fs::path project = paths.project_dir[game_index(game)];
        ToolRunner runner(build_log_path(project));
        return run_build(paths, rom, project, [&runner](const ToolCommand& command) { return runner.run(command); });
    }
};

TEST_F(StandInTools, FreshBuildStartsEachToolWithItsExactArguments) {
    fs::create_directories(paths.toolkit_dir);
    const fs::path rom = write_rom(paths.rom_dir / "Gex 3 (U) & 100%.z64", "NX3E");
    ASSERT_EQ(build(2, rom), BuildOutcome::Succeeded);

    const std::string tk = narrow(paths.toolkit_dir);
    const std::string project = narrow(paths.project_dir[1]);
    // Each entry is the tool's role followed by its arguments as received, with the quoting
    // already undone. With just the toolkit folder and a ROM present, all five tools start, in the
    // order A1, A2, B, C1, C2.
    const std::vector<std::vector<std::string>> expected = {
        {"cmake", "-S", tk, "-B", tk + "\\build"},
        {"cmake", "--build", tk + "\\build", "--config", "Release"},
        {"korvix_cli", narrow(rom), project},
        {"cmake", "-S", project, "-B", project + "\\build"},
        {"cmake", "--build", project + "\\build", "--config", "Release"},
    };
    EXPECT_EQ(read_record(record), expected);
    EXPECT_TRUE(fs::exists(paths.game_exe[1]));
    // The game must be built in its own project folder and not next to korvix_cli.exe.
    EXPECT_FALSE(fs::exists(paths.cli_path.parent_path() / "NX3E_Recomp.exe"));

    // Every start and both output streams of every tool are in the project's log.
    const std::string log = read_text(paths.project_dir[1] / "korvix_build.log");
    // The command is built again here so that the log is compared with the quoted line, not with
    // the bare arguments.
    const ToolCommand cli = recompile_command(paths.toolkit_dir / "build" / "Release" / "korvix_cli.exe", rom,
                                              paths.project_dir[1]);
    EXPECT_NE(log.find("> " + windows_command_line(cli)), std::string::npos);
    EXPECT_NE(log.find("standin cmake stdout"), std::string::npos);
    EXPECT_NE(log.find("standin cmake stderr"), std::string::npos);
    EXPECT_NE(log.find("standin korvix_cli stderr"), std::string::npos);
}

TEST_F(StandInTools, FailingConfigureStopsBeforeTheSecondCmake) {
    fs::create_directories(paths.project_dir[0]);
    std::ofstream(paths.project_dir[0] / "CMakeLists.txt") << "project(NX2E_Recomp)\n";
    write_rom(paths.cli_path, "NONE");  // present, so stage A is skipped
    // The text occurs in the project's path, so the first cmake start for the project fails.
    set_env("STANDIN_FAIL", "Gex64_Recomp");
    // An empty ROM path is enough, because CMakeLists.txt exists and stage B does not run.
    EXPECT_EQ(build(1, {}), BuildOutcome::ProjectFailed);
    const auto calls = read_record(record);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][1], "-S");
    EXPECT_NE(read_text(paths.project_dir[0] / "korvix_build.log").find("Exit code 1."), std::string::npos);
}

TEST_F(StandInTools, CmakeMissingFromThePathIsAFailingCommand) {
    char saved[32768];
    // The buffer holds the longest value Windows allows for a variable. n is the length without
    // the terminator, which the restore below uses.
    const DWORD n = GetEnvironmentVariableA("PATH", saved, sizeof(saved));
    SetEnvironmentVariableA("PATH", "C:\\windows\\system32");
    ToolRunner runner(root.dir / "log.txt");
    const bool ran = runner.run(cmake_commands(root.dir)[0]);
    // PATH belongs to the whole process, so it is restored before the checks and the later tests
    // find their tools again.
    SetEnvironmentVariableA("PATH", std::string(saved, n).c_str());
    EXPECT_FALSE(ran);
    EXPECT_NE(read_text(root.dir / "log.txt").find("cmake was not found on PATH."), std::string::npos);
    EXPECT_FALSE(fs::exists(record));
}

// The real korvix_cli recompiles ROMs of both games into folders whose names need quoting.
TEST_F(StandInTools, RealKorvixCliRecompilesBothGames) {
    paths.cli_path = KORVIX_CLI_EXE;
    for (int game : {1, 2}) {
        const GameSlot& slot = game_slot(game);
        SCOPED_TRACE(slot.cart_code);
        const fs::path rom = write_rom(paths.rom_dir / (std::string(slot.cart_code) + " & 50%.z64"), slot.cart_code);
        ASSERT_EQ(build(game, rom), BuildOutcome::Succeeded) << read_text(build_log_path(paths.project_dir[game_index(game)]));
        const fs::path project = paths.project_dir[game_index(game)];
        // The project name comes from the cart code, so this shows that the tool read the ROM it
        // was given.
        EXPECT_NE(read_text(project / "CMakeLists.txt").find(std::string("project(") + slot.cart_code + "_Recomp"),
                  std::string::npos);
        EXPECT_TRUE(fs::exists(paths.game_exe[game_index(game)]));
    }
}

}  // namespace
