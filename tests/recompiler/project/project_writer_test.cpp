/*
 * Drives CodeEmitter over a seven-word ROM holding three tiny functions and checks what lands on
 * disk: exact file text, timestamps, log entries and thrown errors. A test fills `map`, and
 * `matches` when it wants a hook, builds an emitter on the fixture's members, emits into its
 * scratch folder and reads the files back. Translated text is taken from the emitter itself, so
 * what is pinned here is how files are put together, replaced or refused. emit_project covers the
 * whole project and emit_overlay one source file; a test that changes the map afterwards builds a
 * new emitter before emitting again.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "korvix/format.hpp"
#include "project_test_support.hpp"
#include "recompiler/code_emitter.hpp"

namespace korvix::project_test {
namespace {

// 0x80000400: addiu v0,zero,1; jr ra; nop   0x8000040C: jr ra; addiu v0,zero,2   0x80000414: jr ra; nop
const std::vector<uint32_t> kCode = {0x24020001, 0x03E00008, 0x00000000, 0x03E00008, 0x24020002, 0x03E00008, 0x00000000};

// Counts hits that do not overlap, since the search resumes behind each one. `piece` must not be
// empty: an empty string is found where the search stands, and the loop would not advance.
size_t count_of(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
}

// One small ROM, an empty map and an empty log per test. GoogleTest builds a new fixture object
// for each test, so nothing added to the map, the matches or the log carries over.
class ProjectWriterTest : public ::testing::Test {
protected:
    // The folder is emptied first, so a file found in it later was written by the running test.
    // The boot range is the seven words: 7 * 4 = 0x1C bytes, from 0x80000400 up to but not
    // including 0x8000041C.
    void SetUp() override {
        dir = scratch_dir();
        rom = make_rom(kCode);
        map.boot_start = rom.entry_point;
        map.boot_end = rom.entry_point + static_cast<uint32_t>(kCode.size() * 4);
    }

    // `end` is exclusive: the function at 0x80000400 with three words ends at 0x8000040C. A second
    // call with the same start replaces the first record. The ROM offset follows from the start,
    // so 0x8000040C lies at 0x100C.
    void add(uint32_t start, uint32_t end, const std::string& name) {
        map.functions[start] = make_function(rom, start, end, name);
    }

    // What emit_function gives for each function, in address order, with its own counters.
    std::vector<std::string> bodies(const CodeEmitter& emitter) const {
        EmitStats scratch;
        std::vector<std::string> out;
        // For a hooked function this yields the stub alone; a test with a hook has to add the
        // lifted body itself.
        for (const auto& [start, f] : map.functions) out.push_back(emitter.emit_function(f, scratch));
        return out;
    }

    fs::path dir;
    RomImage rom;
    FunctionMap map;
    // Emitters append here. A project that was written completely adds one summary entry, and a
    // failed one adds none, so tests clear it or use another log before counting.
    FaultLog log;
    // Ties a libultra name to a function by start address. A test pushes its match before it
    // builds the emitter.
    std::vector<LibultraMatch> matches;
};

// With no functions the project must still be complete, because the segment and the manifest are
// sources of the build even when they hold only their fixed text.
TEST_F(ProjectWriterTest, EmptyMapStillWritesAllFiveFiles) {
    CodeEmitter emitter(rom, map, matches, log);
    const EmitStats stats = emitter.emit_project(dir);
    // One sum covers all four counters: it is zero only when each of them is.
    EXPECT_EQ(stats.functions_emitted + stats.libultra_hooks + stats.instructions_emitted + stats.unhandled_op_comments, 0u);
    for (const char* file : {"korvix_ctx.hpp", "CMakeLists.txt", "src/main_runner.cpp"}) EXPECT_TRUE(fs::exists(dir / file)) << file;
    EXPECT_EQ(read_text(dir / "src/boot_segment_00.cpp"), "#include \"korvix_ctx.hpp\"\n\n");
    EXPECT_EQ(read_text(dir / "src/recomp_manifest.cpp"),
              "#include \"korvix_ctx.hpp\"\n#include <unordered_map>\n\n"
              "\nstruct RecompEntry { uint32_t vaddr; n64_rt::RecompFunc fn; };\n"
              "static const RecompEntry kRecompEntries[] = {\n"
              "};\n\n"
              "extern const std::unordered_map<uint32_t, n64_rt::RecompFunc> kRecompFunctionTable = []() {\n"
              "    std::unordered_map<uint32_t, n64_rt::RecompFunc> m;\n"
              "    m.reserve(sizeof(kRecompEntries) / sizeof(kRecompEntries[0]));\n"
              "    for (const auto& e : kRecompEntries) m.emplace(e.vaddr, e.fn);\n"
              "    return m;\n"
              "}();\n");
    // Stops the test before entries[0] is read from an empty log.
    ASSERT_EQ(log.entries.size(), 1u);
    const FaultEntry& e = log.entries[0];
    EXPECT_EQ(e.severity, Severity::Info);
    EXPECT_EQ(e.category, "CPP_EMIT");
    EXPECT_EQ(e.vaddr, map.boot_start);
    // Code starts 0x1000 bytes into an N64 ROM, so this is the offset that belongs to boot_start.
    // The entry describes the whole run, not an instruction, hence the zero word below.
    EXPECT_EQ(e.rom_offset, 0x1000u);
    EXPECT_EQ(e.word, 0u);
    EXPECT_EQ(e.details, "Emitted 0 C++20 functions (0 libultra hooks, 0 instructions).");
}

TEST_F(ProjectWriterTest, ManifestAndSegmentOfSmallRom) {
    // Inserted out of order, one renamed as libultra identification does.
    add(0x80000414, 0x8000041C, "func_80000414");
    add(0x80000400, 0x8000040C, "func_80000400");
    add(0x8000040C, 0x80000414, "osSendMesg_8000040C");
    CodeEmitter emitter(rom, map, matches, log);
    // Taken from the emitter before the project is written, so a change in how an instruction is
    // translated does not break this test; order, separators and the manifest's text do.
    const std::vector<std::string> expected_bodies = bodies(emitter);
    const EmitStats stats = emitter.emit_project(dir);

    EXPECT_EQ(stats.functions_emitted, 3u);
    // Only a bound: one function bears a libultra name but `matches` is empty, and this test
    // leaves open whether that makes a hook. The log text below is therefore built from the
    // returned counters.
    EXPECT_LE(stats.libultra_hooks, stats.functions_emitted);
    // Functions appear by address although they were added in another order. Names carry
    // upper-case digits and table addresses lower-case ones, 8000040C against 0x8000040cu, and the
    // comparison is exact in both. The declarations come first because the table takes the address
    // of functions defined in the segment file.
    EXPECT_EQ(read_text(dir / "src/recomp_manifest.cpp"),
              "#include \"korvix_ctx.hpp\"\n#include <unordered_map>\n\n"
              "void func_80000400(n64_rt::CpuContext& ctx);\n"
              "void osSendMesg_8000040C(n64_rt::CpuContext& ctx);\n"
              "void func_80000414(n64_rt::CpuContext& ctx);\n"
              "\nstruct RecompEntry { uint32_t vaddr; n64_rt::RecompFunc fn; };\n"
              "static const RecompEntry kRecompEntries[] = {\n"
              "    { 0x80000400u, &func_80000400 },\n"
              "    { 0x8000040cu, &osSendMesg_8000040C },\n"
              "    { 0x80000414u, &func_80000414 },\n"
              "};\n\n"
              "extern const std::unordered_map<uint32_t, n64_rt::RecompFunc> kRecompFunctionTable = []() {\n"
              "    std::unordered_map<uint32_t, n64_rt::RecompFunc> m;\n"
              "    m.reserve(sizeof(kRecompEntries) / sizeof(kRecompEntries[0]));\n"
              "    for (const auto& e : kRecompEntries) m.emplace(e.vaddr, e.fn);\n"
              "    return m;\n"
              "}();\n");
    // Each body is followed by one more newline, the last one included, so the file ends with it.
    std::string segment = "#include \"korvix_ctx.hpp\"\n\n";
    for (const std::string& body : expected_bodies) segment += body + "\n";
    EXPECT_EQ(read_text(dir / "src/boot_segment_00.cpp"), segment);

    // back() on an empty vector is undefined, so the test must stop here if nothing was logged.
    ASSERT_FALSE(log.entries.empty());
    EXPECT_EQ(log.entries.back().details,
              format("Emitted 3 C++20 functions ({} libultra hooks, {} instructions).", stats.libultra_hooks,
                     stats.instructions_emitted));
}

// A hooked function: its stub where any function would be, its lifted body and registration right
// after, counted once as a function and once as a hook; its instructions are counted as emitted.
TEST_F(ProjectWriterTest, HookedFunctionKeepsItsLiftedBodyInBothWriters) {
    add(0x80000400, 0x8000040C, "func_80000400");
    add(0x8000040C, 0x80000414, "osRecvMesg_8000040C");
    // The address equals the start of the second function; that is what turns it into a hook.
    matches.push_back({0x8000040C, "osRecvMesg", "Dequeues OSMesg from OSMesgQueue (+0x08/0C/10/14)"});
    CodeEmitter emitter(rom, map, matches, log);
    const std::vector<std::string> expected_bodies = bodies(emitter);
    EmitStats scratch;
    std::string lifted;
    // Counted into `scratch`, so building the expected text leaves the counters checked below
    // alone.
    ASSERT_TRUE(emitter.emit_lifted_body_to(lifted, map.functions.at(0x8000040C), scratch));
    // The order is stub, then lifted body, directly behind each other. The same string is expected
    // in the segment file and in the overlay, which keeps the two writers in step.
    const std::string functions = expected_bodies[0] + "\n" + expected_bodies[1] + "\n" + lifted + "\n";
    // The suffix gives the lifted code a name beside the stub's, as both stand for the same
    // address.
    EXPECT_NE(lifted.find("void osRecvMesg_8000040C_body(n64_rt::CpuContext& ctx) {\n    ctx.r[0] = 0;\n"),
              std::string::npos);

    const EmitStats stats = emitter.emit_project(dir);
    EXPECT_EQ(read_text(dir / "src/boot_segment_00.cpp"), "#include \"korvix_ctx.hpp\"\n\n" + functions);
    EXPECT_EQ(stats.functions_emitted, 2u);
    EXPECT_EQ(stats.libultra_hooks, 1u);
    EXPECT_EQ(stats.instructions_emitted, 2u);  // the two addiu: the stub has none, the body the one at 410
    const std::string manifest = read_text(dir / "src/recomp_manifest.cpp");
    EXPECT_NE(manifest.find("    { 0x8000040cu, &osRecvMesg_8000040C },\n"), std::string::npos);
    // The table leads to the stub only. The lifted body is reached through its registration, so a
    // call by address still goes through the hook.
    EXPECT_EQ(manifest.find("_body"), std::string::npos);
    EXPECT_EQ(log.entries.back().details, "Emitted 2 C++20 functions (1 libultra hooks, 2 instructions).");

    const EmitStats overlay = emitter.emit_overlay(dir, 0x80300000);
    // An overlay fills a table that already exists. Assigning by key replaces an entry at the same
    // address, whereas the manifest's emplace would keep the older one.
    EXPECT_EQ(read_text(dir / "src/overlay_80300000.cpp"),
              "#include \"recomp_runtime.hpp\"\n\nnamespace korvix {\n\n" + functions +
                  "void register_overlay_80300000(std::unordered_map<uint32_t, n64_rt::RecompFunc>& table) {\n"
                  "    table[0x80000400u] = &func_80000400;\n"
                  "    table[0x8000040cu] = &osRecvMesg_8000040C;\n"
                  "}\n\n} // namespace korvix\n");
    EXPECT_EQ(overlay.libultra_hooks, 1u);
    // Counters start anew with each emission: the same emitter reports 2 again here, not 4.
    EXPECT_EQ(overlay.instructions_emitted, stats.instructions_emitted);
}

TEST_F(ProjectWriterTest, EmittingAgainReplacesFilesAndKeepsOverlaySources) {
    add(0x80000400, 0x8000040C, "func_80000400");
    add(0x8000040C, 0x80000414, "func_8000040C");
    {
        // This emitter is gone before the map shrinks, so the second run shares only the files on
        // disk with the first.
        CodeEmitter emitter(rom, map, matches, log);
        emitter.emit_project(dir);
        emitter.emit_overlay(dir, 0x80300000);
    }
    map.functions.erase(0x8000040C);
    CodeEmitter emitter(rom, map, matches, log);
    const EmitStats stats = emitter.emit_project(dir);
    EXPECT_EQ(stats.functions_emitted, 1u);
    const std::string manifest = read_text(dir / "src/recomp_manifest.cpp");
    EXPECT_EQ(manifest.find("func_8000040C"), std::string::npos);
    EXPECT_NE(manifest.find("{ 0x80000400u, &func_80000400 },"), std::string::npos);
    // The project writer replaces its own files and does not clear src, so an overlay emitted
    // earlier survives, even though it still names the function erased from the map.
    EXPECT_TRUE(fs::exists(dir / "src/overlay_80300000.cpp"));
}

// The compact form: functions whose code overlaps share one body, entered at each start through a
// function of the start's name; every instruction address appears once; a hooked function keeps
// its stub and gets the shared body as its lifted body.
TEST_F(ProjectWriterTest, CompactFormEmitsEachInstructionOnce) {
    add(0x80000400, 0x8000040C, "func_80000400");
    add(0x80000404, 0x8000040C, "func_80000404");  // inside the first
    add(0x8000040C, 0x80000414, "osRecvMesg_8000040C");
    add(0x80000414, 0x8000041C, "func_80000414");
    matches.push_back({0x8000040C, "osRecvMesg", "Dequeues OSMesg from OSMesgQueue (+0x08/0C/10/14)"});
    CodeEmitter emitter(rom, map, matches, log);
    // Has to be set before emitting; it selects the shared bodies for the whole project.
    emitter.compact = true;
    const EmitStats stats = emitter.emit_project(dir);
    EXPECT_EQ(stats.functions_emitted, 4u);
    EXPECT_EQ(stats.libultra_hooks, 1u);
    // The words shared by the first two functions are a jr ra and its slot, with no addiu among
    // them, so that each word appears once is shown by the marker loop below.
    EXPECT_EQ(stats.instructions_emitted, 2u);  // the two addiu, once each
    const std::string segment = read_text(dir / "src/boot_segment_00.cpp");
    // This little code fits in one part, so the searches below need to look in one file only.
    EXPECT_FALSE(fs::exists(dir / "src/boot_segment_01.cpp"));
    for (uint32_t word = 0; word < kCode.size(); ++word) {
        const uint32_t vaddr = 0x80000400 + 4 * word;
        // Delay slots are inside their jump's text; every other word has its marker once.
        const bool slot = word == 2 || word == 4 || word == 6;
        // A word is marked by a label if something jumps to it, otherwise by a comment with its
        // address, so the two counts are added. Word 1, 0x80000404, has the label because the
        // entry switch jumps there: 1 + 0. Word 2 is the slot of that jr ra: 0 + 0.
        const size_t markers =
            count_of(segment, format("L_{:08X}:;\n", vaddr)) + count_of(segment, format("// {:08X}\n", vaddr));
        EXPECT_EQ(markers, slot ? 0u : 1u) << format("{:#x}", vaddr);
    }
    // The shared body is named after its lowest start. That start needs no case: it takes the
    // default and falls into the first instruction. Each further start gets a case that jumps to
    // its label.
    EXPECT_NE(segment.find("static void code_80000400(n64_rt::CpuContext& ctx, uint32_t entry) {\n    ctx.r[0] = 0;\n"
                           "    switch (entry) {\n        case 0x80000404u: goto L_80000404;\n        default: break;\n"
                           "    }\n"),
              std::string::npos)
        << segment;
    // Each entry passes its own start to the shared body: func_80000404 calls code_80000400 with
    // 0x80000404. The hook's stub does not call the body; only the `_body` function does, and that
    // one is registered.
    const char* const entries[] = {
        "void func_80000400(n64_rt::CpuContext& ctx) { code_80000400(ctx, 0x80000400u); }\n",
        "void func_80000404(n64_rt::CpuContext& ctx) { code_80000400(ctx, 0x80000404u); }\n",
        "void osRecvMesg_8000040C(n64_rt::CpuContext& ctx) {\n    n64_rt::invoke_libultra_hook(ctx, \"osRecvMesg\", "
        "0x8000040cu);\n}\n"
        "void osRecvMesg_8000040C_body(n64_rt::CpuContext& ctx) { code_8000040C(ctx, 0x8000040cu); }\n"
        "static const n64_rt::LibultraBody osRecvMesg_8000040C_body_registration(0x8000040cu, "
        "&osRecvMesg_8000040C_body);\n",
        "void func_80000414(n64_rt::CpuContext& ctx) { code_80000414(ctx, 0x80000414u); }\n",
    };
    for (const char* text : entries) EXPECT_NE(segment.find(text), std::string::npos) << text;
    // The runtime's table is the default form's: the functions by start, the stub for the hook.
    CodeEmitter plain(rom, map, matches, log);
    // Written to a folder of its own, so both manifests exist at once and can be compared byte for
    // byte.
    plain.emit_project(dir / "default");
    EXPECT_EQ(read_text(dir / "src/recomp_manifest.cpp"), read_text(dir / "default/src/recomp_manifest.cpp"));
    // The build script globs the parts again when they change and precompiles the context header.
    const std::string cmake = read_text(dir / "CMakeLists.txt");
    // NX2E is the cart code that make_rom uses unless told otherwise.
    EXPECT_NE(cmake.find("file(GLOB RECOMP_SOURCES CONFIGURE_DEPENDS \"src/*.cpp\")\n"
                         "add_executable(NX2E_Recomp ${RECOMP_SOURCES})\n"
                         "option(KORVIX_PRECOMPILE_CONTEXT \"precompile korvix_ctx.hpp for the segment parts\" ON)\n"
                         "if(KORVIX_PRECOMPILE_CONTEXT)\n"
                         "  target_precompile_headers(NX2E_Recomp PRIVATE korvix_ctx.hpp)\nendif()\n"),
              std::string::npos)
        << cmake;
    EXPECT_EQ(read_text(dir / "default/CMakeLists.txt").find("CONFIGURE_DEPENDS"), std::string::npos);
}

// A second run that writes the same text leaves every file as it was, times included, so a build
// redoes nothing; a changed map replaces only the files whose text changed.
TEST_F(ProjectWriterTest, IdenticalFilesAreLeftUntouched) {
    add(0x80000400, 0x8000040C, "func_80000400");
    add(0x8000040C, 0x80000414, "func_8000040C");
    const std::vector<std::string> files = {"korvix_ctx.hpp", "CMakeLists.txt", "src/main_runner.cpp",
                                            "src/recomp_manifest.cpp", "src/boot_segment_00.cpp"};
    CodeEmitter(rom, map, matches, log).emit_project(dir);
    // The times as the file system stores them (Windows keeps 100 ns steps).
    std::map<std::string, fs::file_time_type> old_time;
    for (const std::string& f : files) {
        // Moved back a day, so a rewrite shows as a different time even where the file system
        // keeps coarse timestamps.
        fs::last_write_time(dir / f, fs::file_time_type::clock::now() - std::chrono::hours(24));
        old_time[f] = fs::last_write_time(dir / f);
    }

    CodeEmitter(rom, map, matches, log).emit_project(dir);
    for (const std::string& f : files) EXPECT_EQ(fs::last_write_time(dir / f), old_time[f]) << f;
    // Skipping an unchanged file must also leave no staging file behind.
    for (const auto& entry : fs::directory_iterator(dir / "src"))
        EXPECT_NE(entry.path().extension(), ".partial") << entry.path();

    map.functions.erase(0x8000040C);
    CodeEmitter(rom, map, matches, log).emit_project(dir);
    for (const std::string& f : files) {
        // Only these two hold text that depends on the functions. The comparison below works both
        // ways: they must get a new time, and the other three must keep the old one.
        const bool changed = f == "src/recomp_manifest.cpp" || f == "src/boot_segment_00.cpp";
        EXPECT_EQ(fs::last_write_time(dir / f) != old_time[f], changed) << f;
    }
    EXPECT_EQ(read_text(dir / "src/recomp_manifest.cpp").find("func_8000040C"), std::string::npos);
}

// A file that cannot be created or written is an error naming it, never a silent success.
TEST_F(ProjectWriterTest, UnwritableProjectFileRaisesNamingTheFile) {
    add(0x80000400, 0x8000040C, "func_80000400");
    for (const char* blocked : {"korvix_ctx.hpp", "src/main_runner.cpp", "CMakeLists.txt", "src/recomp_manifest.cpp",
                                "src/boot_segment_00.cpp"}) {
        SCOPED_TRACE(blocked);
        // Each case gets its own project folder, named after the file: src/main_runner.cpp gives
        // main_runner. Otherwise the directory blocking one file would also fail the cases after
        // it.
        const fs::path project = dir / fs::path(blocked).filename().replace_extension("");
        fs::create_directories(project / blocked);  // a directory where the file must go
        FaultLog fresh;
        CodeEmitter emitter(rom, map, matches, fresh);
        // Caught by hand instead of with EXPECT_THROW because the path inside the error is checked
        // too; reaching ADD_FAILURE means nothing was thrown.
        try {
            emitter.emit_project(project);
            ADD_FAILURE() << "no error";
        } catch (const ProjectWriteError& e) {
            EXPECT_EQ(e.path, project / blocked);
            EXPECT_NE(std::string(e.what()).find(fs::path(blocked).filename().string()), std::string::npos);
        }
        EXPECT_TRUE(fresh.entries.empty()) << "a failed emission must not log success";
    }
}

TEST_F(ProjectWriterTest, ProjectDirectoryThatCannotBeCreatedRaises) {
    { std::ofstream(dir / "plain_file") << "x"; }
    CodeEmitter emitter(rom, map, matches, log);
    try {
        // The parent is a regular file, so no directory can be made below it. This surfaces as the
        // standard filesystem_error, not as ProjectWriteError, which is for single files.
        emitter.emit_project(dir / "plain_file" / "project");
        ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& e) {
        EXPECT_NE(std::string(e.what()).find("create_directories"), std::string::npos) << e.what();
    }
    EXPECT_THROW(emitter.emit_overlay(dir / "plain_file" / "project", 0x80300000), fs::filesystem_error);
    EXPECT_TRUE(log.entries.empty());
}

#ifdef __linux__
// Opening succeeds, writing fails: the case a full disk gives.
TEST_F(ProjectWriterTest, WriteErrorAfterOpenRaises) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    add(0x80000400, 0x8000040C, "func_80000400");
    // Every file is written beside its name first and moved into place once complete.
    for (const char* full : {"korvix_ctx.hpp.partial", "CMakeLists.txt.partial", "src/boot_segment_00.cpp.partial",
                             "src/recomp_manifest.cpp.partial", "src/main_runner.cpp.partial"}) {
        SCOPED_TRACE(full);
        // Two extensions come off: korvix_ctx.hpp.partial becomes korvix_ctx.hpp, then korvix_ctx.
        const fs::path project = dir / fs::path(full).filename().replace_extension("").replace_extension("");
        fs::create_directories(project / "src");
        // The link sits at the staging name, so opening it reaches the device, which accepts the
        // open and refuses every write. Buffered output may report this only when it is flushed or
        // closed.
        fs::create_symlink("/dev/full", project / full);
        CodeEmitter emitter(rom, map, matches, log);
        EXPECT_THROW(emitter.emit_project(project), ProjectWriteError);
    }
    fs::create_directories(dir / "ovl" / "src");
    fs::create_symlink("/dev/full", dir / "ovl/src/overlay_80300000.cpp.partial");
    CodeEmitter emitter(rom, map, matches, log);
    EXPECT_THROW(emitter.emit_overlay(dir / "ovl", 0x80300000), ProjectWriteError);
}
#endif

// The limit counts the generated text of the segment file and the manifest. At the limit the
// project is written; one byte under it nothing of an earlier project is replaced, no staging file
// stays behind, and directories made for the run are gone again.
TEST_F(ProjectWriterTest, OutputLimitIsCheckedBeforeAnyFileIsReplaced) {
    add(0x80000400, 0x8000040C, "func_80000400");
    add(0x8000040C, 0x80000414, "func_8000040C");
    add(0x80000414, 0x8000041C, "func_80000414");
    const char* kFiles[] = {"korvix_ctx.hpp", "CMakeLists.txt", "src/main_runner.cpp", "src/recomp_manifest.cpp",
                            "src/boot_segment_00.cpp", "src/overlay_80300000.cpp"};
    CodeEmitter emitter(rom, map, matches, log);
    emitter.emit_project(dir / "sized");
    // Measured on a run that is known to succeed. read_text drops the \r of text-mode files, so
    // the sum is the size of the generated text on Windows as well.
    const uint64_t exact =
        read_text(dir / "sized/src/boot_segment_00.cpp").size() + read_text(dir / "sized/src/recomp_manifest.cpp").size();

    // The limit is inclusive: output of exactly this size passes.
    emitter.output_limit = exact;
    log.entries.clear();
    emitter.emit_project(dir / "at_limit");
    EXPECT_EQ(read_text(dir / "at_limit/src/boot_segment_00.cpp"), read_text(dir / "sized/src/boot_segment_00.cpp"));
    EXPECT_EQ(log.entries.size(), 1u);

    // Each file gets a text of its own, so a replaced one cannot go unnoticed. The overlay is in
    // the list although emit_project does not write it.
    for (const char* file : kFiles) {
        fs::create_directories((dir / "earlier" / file).parent_path());
        std::ofstream(dir / "earlier" / file) << "earlier " << file;
    }
    emitter.output_limit = exact - 1;
    log.entries.clear();
    try {
        emitter.emit_project(dir / "earlier");
        ADD_FAILURE() << "no limit error";
    } catch (const OutputLimitError& e) {
        EXPECT_EQ(e.limit, exact - 1);
    }
    for (const char* file : kFiles) EXPECT_EQ(read_text(dir / "earlier" / file), std::string("earlier ") + file);
    // The four are the runner, the manifest, the segment and the overlay; the header and the build
    // script lie one level up. A staging file left behind would make five.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "earlier/src"), fs::directory_iterator()), 4);
    EXPECT_TRUE(log.entries.empty());

    // Neither level existed before, so both have to be removed again, not just the inner one.
    EXPECT_THROW(emitter.emit_project(dir / "fresh" / "deeper"), OutputLimitError);
    EXPECT_FALSE(fs::exists(dir / "fresh"));

    // Zero is a real limit that no output can meet; it does not mean unlimited.
    emitter.output_limit = 0;
    EXPECT_THROW(emitter.emit_overlay(dir / "earlier", 0x80300000), OutputLimitError);
    EXPECT_EQ(read_text(dir / "earlier/src/overlay_80300000.cpp"), "earlier src/overlay_80300000.cpp");
}

// Same fixture under another suite name, which also gives these tests scratch folders of their
// own.
class OverlayWriterTest : public ProjectWriterTest {};

TEST_F(OverlayWriterTest, OutputLimitCountsTheWholeFile) {
    add(0x80000400, 0x8000040C, "func_80000400");
    CodeEmitter emitter(rom, map, matches, log);
    emitter.emit_overlay(dir / "sized", 0x80300000);
    // An overlay has no manifest, so the limit applies to this one file, with its include,
    // namespace and registration function counted in.
    const uint64_t exact = read_text(dir / "sized/src/overlay_80300000.cpp").size();
    emitter.output_limit = exact;
    EXPECT_NO_THROW(emitter.emit_overlay(dir / "at_limit", 0x80300000));
    emitter.output_limit = exact - 1;
    EXPECT_THROW(emitter.emit_overlay(dir / "under", 0x80300000), OutputLimitError);
    EXPECT_FALSE(fs::exists(dir / "under"));
}

TEST_F(OverlayWriterTest, SourceFileLayout) {
    add(0x80000414, 0x8000041C, "func_80000414");
    add(0x80000400, 0x8000040C, "func_80000400");
    CodeEmitter emitter(rom, map, matches, log);
    const std::vector<std::string> expected_bodies = bodies(emitter);
    // The address contains letters to show their case: the file name and the registration function
    // use lower-case digits, while function names use upper-case ones.
    const EmitStats stats = emitter.emit_overlay(dir, 0x80ABC000);
    EXPECT_EQ(stats.functions_emitted, 2u);
    EXPECT_EQ(stats.libultra_hooks, 0u);
    std::string expected = "#include \"recomp_runtime.hpp\"\n\nnamespace korvix {\n\n";
    for (const std::string& body : expected_bodies) expected += body + "\n";
    expected +=
        "void register_overlay_80abc000(std::unordered_map<uint32_t, n64_rt::RecompFunc>& table) {\n"
        "    table[0x80000400u] = &func_80000400;\n"
        "    table[0x80000414u] = &func_80000414;\n"
        "}\n\n} // namespace korvix\n";
    EXPECT_EQ(read_text(dir / "src/overlay_80abc000.cpp"), expected);
    EXPECT_TRUE(log.entries.empty()) << "overlay emission writes no log entry";
    // An overlay is a single source added to a project and brings none of the project's common
    // files.
    EXPECT_FALSE(fs::exists(dir / "korvix_ctx.hpp"));
}

TEST_F(OverlayWriterTest, EmptyOverlayAndTwoSideBySide) {
    CodeEmitter empty(rom, map, matches, log);
    // A small address shows the padding: 0x10 becomes 00000010, eight digits, in both the file
    // name and the function name.
    const EmitStats none = empty.emit_overlay(dir, 0x00000010);
    EXPECT_EQ(none.functions_emitted + none.instructions_emitted, 0u);
    EXPECT_EQ(read_text(dir / "src/overlay_00000010.cpp"),
              "#include \"recomp_runtime.hpp\"\n\nnamespace korvix {\n\n"
              "void register_overlay_00000010(std::unordered_map<uint32_t, n64_rt::RecompFunc>& table) {\n"
              "}\n\n} // namespace korvix\n");

    add(0x80000400, 0x8000040C, "func_80000400");
    CodeEmitter emitter(rom, map, matches, log);
    emitter.emit_overlay(dir, 0x80300000);
    // The second address must go to a file of its own and leave the first in place, so both are
    // read afterwards.
    emitter.emit_overlay(dir, 0x80400000);
    EXPECT_NE(read_text(dir / "src/overlay_80300000.cpp").find("void register_overlay_80300000("), std::string::npos);
    EXPECT_NE(read_text(dir / "src/overlay_80400000.cpp").find("void register_overlay_80400000("), std::string::npos);
    // The same address again replaces the file.
    map.functions.clear();
    CodeEmitter again(rom, map, matches, log);
    again.emit_overlay(dir, 0x80300000);
    // The function was in the earlier text, so its absence shows that the file was replaced, not
    // appended to or kept.
    EXPECT_EQ(read_text(dir / "src/overlay_80300000.cpp").find("func_80000400"), std::string::npos);
}

}  // namespace
}  // namespace korvix::project_test
