/*
 * Runs the code emitter for a given cartridge code and compares the text of the generated context
 * header, runner source and build script with expectations spelled out here. Each test gets its
 * files through one helper, which writes them into a scratch folder and reads them back whole. The
 * build script is matched line for line. The header and runner are matched by fixed opening lines,
 * by lines that must follow one another, and by fragments that may stand anywhere. A change to the
 * emitted text therefore needs the matching change in these expectations.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "project_test_support.hpp"
#include "recompiler/code_emitter.hpp"

namespace korvix::project_test {
namespace {

// The three generated files as whole texts. write_for fills this by position, so the field order
// must match its return statement.
struct Written {
    std::string context;
    std::string runner;
    std::string cmake;
};

// Emits with an empty function map and no library matches, so between calls only the cartridge
// code and the target folder differ.
Written write_for(const std::string& cart_code, const fs::path& dir) {
    const RomImage rom = make_rom({0x03E00008, 0}, cart_code);
    FunctionMap map;
    FaultLog log;
    const std::vector<LibultraMatch> none;
    CodeEmitter emitter(rom, map, none, log);
    // Creates `dir` as well as its src folder, so both exist before the emitter writes the runner
    // into src and the other two files beside it.
    fs::create_directories(dir / "src");
    emitter.write_context_and_runner(dir);
    emitter.write_cmake_lists(dir);
    // EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a function
    // returning void.
    EXPECT_TRUE(log.entries.empty());
    return {read_text(dir / "korvix_ctx.hpp"), read_text(dir / "src/main_runner.cpp"), read_text(dir / "CMakeLists.txt")};
}

// The build script line by line, after formatting (doubled braces become single ones).
const std::vector<std::string> kBuildScript = {
    "cmake_minimum_required(VERSION 3.24)",
    "project(@_Recomp LANGUAGES CXX)",
    "",
    "set(CMAKE_CXX_STANDARD 20)",
    "set(CMAKE_CXX_STANDARD_REQUIRED ON)",
    "",
    "set(TOOLKIT_DIR \"${CMAKE_CURRENT_SOURCE_DIR}/../Tessaro\" CACHE PATH \"the toolkit (Tessaro) folder\")",
    "include_directories(\"${TOOLKIT_DIR}/include\" .)",
    "",
    "add_library(n64_rom_analyzer STATIC",
    "    \"${TOOLKIT_DIR}/src/n64_analyzer/rom_loader.cpp\"",
    "    \"${TOOLKIT_DIR}/src/n64_analyzer/vr4300_decoder.cpp\"",
    "    \"${TOOLKIT_DIR}/src/n64_analyzer/fault_logger.cpp\"",
    "    \"${TOOLKIT_DIR}/src/n64_analyzer/code_analyzer.cpp\"",
    "    \"${TOOLKIT_DIR}/src/n64_analyzer/zlib_inflate.cpp\"",
    "    \"${TOOLKIT_DIR}/src/n64_analyzer/overlay_scanner.cpp\"",
    "    \"${TOOLKIT_DIR}/src/n64_analyzer/libultra_detector.cpp\"",
    ")",
    "",
    "add_library(n64_native_runtime STATIC",
    "    \"${TOOLKIT_DIR}/src/n64_runtime/runtime_core.cpp\"",
    "    \"${TOOLKIT_DIR}/src/n64_runtime/os_scheduler.cpp\"",
    "    \"${TOOLKIT_DIR}/src/n64_runtime/os_events.cpp\"",
    "    \"${TOOLKIT_DIR}/src/n64_runtime/win32_display.cpp\"",
    "    \"${TOOLKIT_DIR}/src/n64_runtime/f3dex2_renderer.cpp\"",
    "    \"${TOOLKIT_DIR}/src/n64_runtime/n64_audio.cpp\"",
    "    \"${TOOLKIT_DIR}/src/n64_runtime/save_pak.cpp\"",
    "    \"${TOOLKIT_DIR}/src/n64_runtime/audio_hub.cpp\"",
    "    \"${TOOLKIT_DIR}/src/n64_runtime/cartridge_hub.cpp\"",
    "    \"${TOOLKIT_DIR}/src/n64_runtime/overlay_hub.cpp\"",
    ")",
    "target_link_libraries(n64_native_runtime PUBLIC n64_rom_analyzer)",
    "",
    "file(GLOB RECOMP_SOURCES \"src/*.cpp\")",
    "add_executable(@_Recomp ${RECOMP_SOURCES})",
    "target_link_libraries(@_Recomp PRIVATE n64_native_runtime user32 gdi32 winmm hid comdlg32 d3d11 dxgi d3dcompiler)",
    "set_target_properties(@_Recomp PROPERTIES WIN32_EXECUTABLE TRUE)",
};

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// replaced again. `from` must not be empty: an empty string matches at every position and the loop
// would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
    return text;
}

// Lines that must appear in this order (other lines may stand between them).
void expect_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    // Kept across all wanted lines and only moved forward, which is what enforces the order.
    size_t at = 0;
    for (const std::string& w : wanted) {
        while (at < lines.size() && lines[at] != w) ++at;
        // On failure this leaves only this helper. The calling test goes on with its later checks.
        ASSERT_LT(at, lines.size()) << "missing or out of order: " << w;
        // Steps past the matched line, so a line wanted twice must occur twice. The two "template
        // <typename T>" entries of the header test rely on this.
        ++at;
    }
}

// Each '@' in the expected script stands for the name form of the code. For "N-3{" the project
// line becomes "project(N_3__Recomp LANGUAGES CXX)": one underscore comes from the brace, the next
// from the suffix.
TEST(ProjectTemplates, BuildScriptLineByLine) {
    const fs::path dir = scratch_dir();
    // The cartridge code in name form: characters other than letters and digits become '_'.
    const struct {
        const char* code;
        const char* name;
    } cases[] = {{"NX2E", "NX2E"}, {"N-3{", "N_3_"}};
    for (const auto& c : cases) {
        // The folder uses the name form, so each case has its own output and the path holds no
        // special characters from the code.
        const Written w = write_for(c.code, dir / c.name);
        const std::vector<std::string> lines = lines_of(w.cmake);
        // Fatal on purpose: the loop below indexes the expected script with the same counter and
        // would run past its end if the output were longer.
        ASSERT_EQ(lines.size(), kBuildScript.size()) << c.code;
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i], replace_all(kBuildScript[i], "@", c.name)) << "line " << i + 1;
        // Checked on the raw text, since the split lines no longer show whether the last one ended
        // in a newline.
        EXPECT_EQ(w.cmake.back(), '\n');
    }
}

// Emits the header for two unrelated codes and expects identical text, so nothing derived from the
// cartridge may enter it.
TEST(ProjectTemplates, ContextHeaderIsFixedText) {
    const fs::path dir = scratch_dir();
    const Written a = write_for("NX2E", dir / "a");
    const Written b = write_for("ZZ9!", dir / "b");
    EXPECT_EQ(a.context, b.context);
    // Because both texts are equal, searching one covers the other. Only the first three
    // characters are sought, as they are the same in the raw code and in its name form, where '!'
    // turns into '_'.
    EXPECT_EQ(a.context.find("ZZ9"), std::string::npos);
    EXPECT_EQ(a.context.back(), '\n');
    const std::vector<std::string> lines = lines_of(a.context);
    const std::vector<std::string> head = {"#pragma once",
                                           "#include \"n64_runtime/runtime_core.hpp\"",
                                           "#include \"n64_runtime/overlay_hub.hpp\"",
                                           "#include <bit>",
                                           "#include <cmath>",
                                           "#include <cstring>",
                                           "",
                                           "namespace n64_rt {",
                                           ""};
    // Guards the indexing below, and also the tail check further down: with at least nine lines,
    // subtracting the six tail lines cannot wrap below zero.
    ASSERT_GE(lines.size(), head.size());
    for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]) << "line " << i + 1;
    // Both functions take the access's site; the phys line folds KSEG0 and KSEG1 and puts the
    // mapped segments above 0x40000000.
    expect_in_order(
        lines,
        {"template <typename T>", "inline T mem_read(CpuContext& ctx, uint32_t vaddr, uint32_t site) {",
         "    static uint32_t mem_pump_ctr = 0;",
         "    if ((++mem_pump_ctr & 0x3FFFu) == 0) n64_rt::global_runtime().pump_window_events(vaddr);",
         "    const uint32_t phys = (vaddr - 0x80000000u) & 0xDFFFFFFFu;",
         "    return static_cast<T>(n64_rt::global_runtime().read_slow(ctx, vaddr, sizeof(T), site));", "}", "",
         "template <typename T>", "inline void mem_write(CpuContext& ctx, uint32_t vaddr, T val, uint32_t site) {",
         "    static uint32_t mem_pump_ctr = 0;",
         "    if ((++mem_pump_ctr & 0x3FFFu) == 0) n64_rt::global_runtime().pump_window_events(vaddr);",
         "    const uint32_t phys = (vaddr - 0x80000000u) & 0xDFFFFFFFu;",
         "    n64_rt::global_runtime().write_slow(ctx, vaddr, static_cast<uint64_t>(val), sizeof(T), site);"});
    // Compared from the end backwards, so the functions in between can grow without shifting these
    // lines.
    const std::vector<std::string> tail = {"}",
                                           "",
                                           "void call_vaddr(CpuContext& ctx, uint32_t vaddr);",
                                           "void invoke_libultra_hook(CpuContext& ctx, const char* symbol_name, uint32_t vaddr);",
                                           "",
                                           "} // namespace n64_rt"};
    for (size_t i = 0; i < tail.size(); ++i) EXPECT_EQ(lines[lines.size() - tail.size() + i], tail[i]);
    // The rotate tests alignment and range in one comparison, as misplaced low bits move to the
    // top and make the value huge. With a four-byte T and a shift of 2 the limit is 0x7FFFFC >> 2
    // = 0x1FFFFF: phys 0x7FFFFC rotates to 0x1FFFFF and passes, while phys 2 rotates to 0x80000000
    // and fails.
    for (const char* piece :
         {"if (std::rotr(phys, kWidthLog2) <= (0x800000u - sizeof(T)) >> kWidthLog2 && ctx.rdram) {",
          "(static_cast<uint16_t>(val) >> 8) | (static_cast<uint16_t>(val) << 8)",
          "_byteswap_ulong(static_cast<uint32_t>(val))", "_byteswap_uint64(static_cast<uint64_t>(val))", "std::memcpy",
          "ctx.rdram + phys"})
        EXPECT_NE(a.context.find(piece), std::string::npos) << piece;
}

// An overlay built outside a project gets its memory functions from the runtime's overlay header;
// that copy must be the context header's text, or lifted overlays and boot code would disagree.
TEST(ProjectTemplates, OverlayHeaderCopiesTheMemoryFunctions) {
    const Written w = write_for("NX2E", scratch_dir());
    const size_t from = w.context.find("// The access of the instruction at `site`");
    // The leading newline keeps the match at the start of a line and ends the slice just before
    // the declaration.
    const size_t to = w.context.find("\nvoid call_vaddr(");
    // Both markers must be found before slicing, because substr throws when its start is npos.
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    const std::string functions = w.context.substr(from, to - from);
    // A byte-for-byte search, so even a difference in spacing or comments between the two copies
    // fails.
    EXPECT_NE(read_text(fs::path(KORVIX_SOURCE_DIR) / "include/recomp_runtime.hpp").find(functions), std::string::npos);
}

TEST(ProjectTemplates, RunnerSectionsAndItsOneField) {
    const fs::path dir = scratch_dir();
    const Written w = write_for("NX3E", dir);
    const std::vector<std::string> lines = lines_of(w.runner);
    EXPECT_EQ(w.runner.back(), '\n');
    const std::vector<std::string> head = {
        "#include \"korvix_ctx.hpp\"", "#include \"n64_runtime/overlay_hub.hpp\"", "#include <algorithm>", "#include <array>",
        "#include <cctype>", "#include <cstdio>", "#include <cstdlib>", "#include <filesystem>", "#include <fstream>",
        "#include <iostream>", "#include <string>", "#include <unordered_set>", "#include <vector>", "",
        "#ifndef NOMINMAX", "#define NOMINMAX", "#endif", "#ifndef WIN32_LEAN_AND_MEAN", "#define WIN32_LEAN_AND_MEAN",
        "#endif", "#include <windows.h>", "#include <commdlg.h>", "#pragma comment(lib, \"comdlg32.lib\")", "",
        "extern const std::unordered_map<uint32_t, n64_rt::RecompFunc> kRecompFunctionTable;"};
    ASSERT_GE(lines.size(), head.size());
    for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]) << "line " << i + 1;
    expect_in_order(lines, {"namespace {", "constexpr const char* kTargetCartCode = \"NX3E\";", "} // namespace",
                            "int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {"});
    // The four helpers, in this order, inside the anonymous namespace.
    size_t last = w.runner.find("namespace {");
    // The leading space and the open parenthesis pin the whole function name. The first occurrence
    // in the file is the one that counts.
    for (const char* fn : {" read_n64_cart_code(", " is_n64_rom_ext(", " find_rom_auto(", " pick_rom_dialog("}) {
        const size_t at = w.runner.find(fn);
        // A missing helper yields npos, the largest size_t, and passes this check. It is caught
        // one step later, by the next helper's comparison or by the one after the loop, since
        // nothing is greater than npos.
        EXPECT_GT(at, last) << fn;
        last = at;
    }
    EXPECT_LT(last, w.runner.find("} // namespace"));
    // The one field is the cartridge code; every other brace came from a doubled pair.
    size_t codes = 0;
    // Counts every occurrence in the whole runner, so a second use of the code, even in a comment
    // or message, fails the test.
    for (size_t at = w.runner.find("NX3E"); at != std::string::npos; at = w.runner.find("NX3E", at + 1)) ++codes;
    EXPECT_EQ(codes, 1u);
    // A doubled brace left in the output would mean that text skipped formatting. It also means
    // the runner cannot use nested braces written side by side.
    EXPECT_EQ(w.runner.find("{{"), std::string::npos);
    EXPECT_EQ(w.runner.find("}}"), std::string::npos);
    // These are pieces of source text: "\\0" here is a backslash and a zero as they appear in the
    // runner, not a NUL that would cut the search string short.
    for (const char* text : {"\"N64 ROM Files (*.z64;*.n64;*.v64)\\0*.z64;*.n64;*.v64\\0All Files (*.*)\\0*.*\\0\"",
                             "\"Select N64 ROM\"", "OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR",
                             "\"Failed to load ROM into 8MB RDRAM: \"", "\"runtime_trace.log\"",
                             "\"Execution finished. Trace entries: \"", "\" | PI DMAs: \"", "\"--console\"", "\"CONOUT$\"",
                             "\"CONIN$\"", "\"N64_ROMs\""})
        EXPECT_NE(w.runner.find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace korvix::project_test
