/*
 * Writes the fixed files of a generated project: the context header with the inline memory access,
 * the runner with WinMain, and the CMake build script. The header goes out unchanged, while the
 * runner and the build script are format strings that receive the cartridge code in name form. The
 * build script is assembled line by line, because the compact form swaps one line and adds four
 * after another before the whole pattern is formatted. All three files go through write_text_file,
 * which stages the text and then commits it.
 */
#include <array>
#include <fstream>
#include <string>
#include <string_view>

#include "korvix/format.hpp"
#include "recompiler/code_emitter.hpp"
#include "staged_output.hpp"

namespace korvix {

namespace {

// Written byte for byte: not a format string, and the same for every ROM. The memory model keeps
// the N64's big-endian RDRAM image as is and swaps on the way in and out, so generated code sees
// native integers.
constexpr std::string_view kContextHeader = R"(#pragma once
#include "n64_runtime/runtime_core.hpp"
#include "n64_runtime/overlay_hub.hpp"
#include <bit>
#include <cmath>
#include <cstring>

namespace n64_rt {

// The access of the instruction at `site` (its address, bit 0 set in a branch delay slot: where
// an exception of the access is taken). KSEG0 and KSEG1 fold onto the physical address; the mapped
// segments land at 0x40000000 and above. An aligned access inside RDRAM is made here; every other
// one (mapped, misaligned, registers, save memory, cartridge) goes to the runtime.
template <typename T>
inline T mem_read(CpuContext& ctx, uint32_t vaddr, uint32_t site) {
    static uint32_t mem_pump_ctr = 0;
    if ((++mem_pump_ctr & 0x3FFFu) == 0) n64_rt::global_runtime().pump_window_events(vaddr);
    const uint32_t phys = (vaddr - 0x80000000u) & 0xDFFFFFFFu;
    constexpr int kWidthLog2 = std::countr_zero(sizeof(T));
    // Rotated by the access width, a misaligned address is far above the RDRAM limit.
    if (std::rotr(phys, kWidthLog2) <= (0x800000u - sizeof(T)) >> kWidthLog2 && ctx.rdram) {
        T val;
        std::memcpy(&val, ctx.rdram + phys, sizeof(T));
        if constexpr (sizeof(T) == 2) {
            val = static_cast<T>((static_cast<uint16_t>(val) >> 8) | (static_cast<uint16_t>(val) << 8));
        } else if constexpr (sizeof(T) == 4) {
            val = static_cast<T>(_byteswap_ulong(static_cast<uint32_t>(val)));
        } else if constexpr (sizeof(T) == 8) {
            val = static_cast<T>(_byteswap_uint64(static_cast<uint64_t>(val)));
        }
        return val;
    }
    return static_cast<T>(n64_rt::global_runtime().read_slow(ctx, vaddr, sizeof(T), site));
}

template <typename T>
inline void mem_write(CpuContext& ctx, uint32_t vaddr, T val, uint32_t site) {
    static uint32_t mem_pump_ctr = 0;
    if ((++mem_pump_ctr & 0x3FFFu) == 0) n64_rt::global_runtime().pump_window_events(vaddr);
    const uint32_t phys = (vaddr - 0x80000000u) & 0xDFFFFFFFu;
    constexpr int kWidthLog2 = std::countr_zero(sizeof(T));
    if (std::rotr(phys, kWidthLog2) <= (0x800000u - sizeof(T)) >> kWidthLog2 && ctx.rdram) {
        if constexpr (sizeof(T) == 2) {
            val = static_cast<T>((static_cast<uint16_t>(val) >> 8) | (static_cast<uint16_t>(val) << 8));
        } else if constexpr (sizeof(T) == 4) {
            val = static_cast<T>(_byteswap_ulong(static_cast<uint32_t>(val)));
        } else if constexpr (sizeof(T) == 8) {
            val = static_cast<T>(_byteswap_uint64(static_cast<uint64_t>(val)));
        }
        std::memcpy(ctx.rdram + phys, &val, sizeof(T));
        return;
    }
    n64_rt::global_runtime().write_slow(ctx, vaddr, static_cast<uint64_t>(val), sizeof(T), site);
}

void call_vaddr(CpuContext& ctx, uint32_t vaddr);
void invoke_libultra_hook(CpuContext& ctx, const char* symbol_name, uint32_t vaddr);

} // namespace n64_rt
)";

// Format string with one argument, the cartridge code in name form ({0}); literal braces doubled.
constexpr std::string_view kMainRunnerTemplate = R"(#include "korvix_ctx.hpp"
#include "n64_runtime/overlay_hub.hpp"
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <unordered_set>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <commdlg.h>
#pragma comment(lib, "comdlg32.lib")

extern const std::unordered_map<uint32_t, n64_rt::RecompFunc> kRecompFunctionTable;

namespace {{

constexpr const char* kTargetCartCode = "{0}";

// The four-character cartridge code at header offset 0x3B, or empty for a file that is no ROM.
std::string read_n64_cart_code(const std::filesystem::path& path) {{
    std::ifstream in(path, std::ios::binary);
    if (!in) return {{}};
    std::array<unsigned char, 64> header{{}};
    in.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
    if (in.gcount() < static_cast<std::streamsize>(header.size())) return {{}};
    const std::array<unsigned char, 4> magic = {{header[0], header[1], header[2], header[3]}};
    if (magic == std::array<unsigned char, 4>{{0x37, 0x80, 0x40, 0x12}}) {{
        for (size_t i = 0; i + 1 < header.size(); i += 2) std::swap(header[i], header[i + 1]);
    }} else if (magic == std::array<unsigned char, 4>{{0x40, 0x12, 0x37, 0x80}}) {{
        for (size_t i = 0; i + 3 < header.size(); i += 4) {{
            std::swap(header[i], header[i + 3]);
            std::swap(header[i + 1], header[i + 2]);
        }}
    }} else if (magic != std::array<unsigned char, 4>{{0x80, 0x37, 0x12, 0x40}}) {{
        return {{}};
    }}
    return std::string(reinterpret_cast<const char*>(header.data() + 0x3B), 4);
}}

bool is_n64_rom_ext(const std::filesystem::path& path) {{
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {{ return static_cast<char>(std::tolower(c)); }});
    return ext == ".z64" || ext == ".n64" || ext == ".v64";
}}

// File-system errors count as absence: the search never throws.
std::filesystem::path find_rom_auto(const std::filesystem::path& exe_dir) {{
    std::error_code ec;
    const std::vector<std::filesystem::path> dirs = {{
        exe_dir,
        std::filesystem::current_path(ec),
        exe_dir / ".." / ".." / ".." / "N64_ROMs",
        exe_dir / ".." / "N64_ROMs",
        exe_dir / "N64_ROMs",
    }};
    for (const auto& dir : dirs) {{
        std::error_code dir_ec;
        if (dir.empty() || !std::filesystem::is_directory(dir, dir_ec)) continue;
        std::filesystem::directory_iterator it(dir, dir_ec);
        for (const std::filesystem::directory_iterator end; !dir_ec && it != end; it.increment(dir_ec)) {{
            std::error_code entry_ec;
            if (!it->is_regular_file(entry_ec) || !is_n64_rom_ext(it->path())) continue;
            // kTargetCartCode is the code in name form: a byte other than a letter or digit is '_'.
            std::string code = read_n64_cart_code(it->path());
            for (char& c : code)
                if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) c = '_';
            if (code != kTargetCartCode) continue;
            std::filesystem::path found = std::filesystem::weakly_canonical(it->path(), entry_ec);
            return entry_ec ? it->path() : found;
        }}
    }}
    return {{}};
}}

std::filesystem::path pick_rom_dialog(const std::filesystem::path& initial_dir) {{
    char file[MAX_PATH] = {{}};
    const std::string initial = initial_dir.string();
    OPENFILENAMEA ofn{{}};
    ofn.lStructSize = sizeof(ofn);
    ofn.lpstrFilter = "N64 ROM Files (*.z64;*.n64;*.v64)\0*.z64;*.n64;*.v64\0All Files (*.*)\0*.*\0";
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrInitialDir = initial.empty() ? nullptr : initial.c_str();
    ofn.lpstrTitle = "Select N64 ROM";
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameA(&ofn)) return {{}};
    return std::filesystem::path(file);
}}

}} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {{
    const std::vector<std::string> args(__argv, __argv + __argc);
    if (std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--console") != args.end()) {{
        if (!AttachConsole(ATTACH_PARENT_PROCESS)) AllocConsole();
        FILE* stream = nullptr;
        freopen_s(&stream, "CONOUT$", "w", stdout);
        freopen_s(&stream, "CONOUT$", "w", stderr);
        freopen_s(&stream, "CONIN$", "r", stdin);
        if (HWND window = GetConsoleWindow()) ShowWindow(window, SW_SHOW);
    }}

    char module_name[MAX_PATH] = {{}};
    GetModuleFileNameA(nullptr, module_name, MAX_PATH);
    const std::filesystem::path exe_dir = std::filesystem::path(module_name).parent_path();

    std::filesystem::path rom_path;
    for (size_t i = 1; i < args.size(); ++i) {{
        if (args[i] != "--console") {{
            rom_path = args[i];
            break;
        }}
    }}
    if (rom_path.empty()) {{
        // Without a ROM on the command line the game runs from its own folder.
        std::error_code ec;
        if (!exe_dir.empty()) std::filesystem::current_path(exe_dir, ec);
        rom_path = find_rom_auto(exe_dir);
        if (rom_path.empty()) rom_path = pick_rom_dialog(exe_dir);
        if (rom_path.empty()) return 0;
    }}

    auto& runtime = n64_rt::global_runtime();
    if (!runtime.load_rom(rom_path.string())) {{
        std::cerr << "Failed to load ROM into 8MB RDRAM: " << rom_path.string() << "\n";
        return 1;
    }}
    runtime.register_function_table(kRecompFunctionTable);
    runtime.boot_and_run_entry();
    runtime.run_frame_loop();

    std::ofstream trace("runtime_trace.log");
    for (const auto& line : runtime.trace_log()) trace << line << "\n";
    trace.close();
    std::cout << "Execution finished. Trace entries: " << runtime.trace_log().size()
              << " | PI DMAs: " << runtime.dma_log().size() << "\n";
    return 0;
}}
)";

// Format string with one argument ({0}, four times); literal braces doubled.
constexpr std::array<std::string_view, 37> kCMakeListsTemplate = {
    "cmake_minimum_required(VERSION 3.24)",
    "project({0}_Recomp LANGUAGES CXX)",
    "",
    "set(CMAKE_CXX_STANDARD 20)",
    "set(CMAKE_CXX_STANDARD_REQUIRED ON)",
    "",
    "set(TOOLKIT_DIR \"${{CMAKE_CURRENT_SOURCE_DIR}}/../Tessaro\" CACHE PATH \"the toolkit (Tessaro) folder\")",
    "include_directories(\"${{TOOLKIT_DIR}}/include\" .)",
    "",
    "add_library(n64_rom_analyzer STATIC",
    "    \"${{TOOLKIT_DIR}}/src/n64_analyzer/rom_loader.cpp\"",
    "    \"${{TOOLKIT_DIR}}/src/n64_analyzer/vr4300_decoder.cpp\"",
    "    \"${{TOOLKIT_DIR}}/src/n64_analyzer/fault_logger.cpp\"",
    "    \"${{TOOLKIT_DIR}}/src/n64_analyzer/code_analyzer.cpp\"",
    "    \"${{TOOLKIT_DIR}}/src/n64_analyzer/zlib_inflate.cpp\"",
    "    \"${{TOOLKIT_DIR}}/src/n64_analyzer/overlay_scanner.cpp\"",
    "    \"${{TOOLKIT_DIR}}/src/n64_analyzer/libultra_detector.cpp\"",
    ")",
    "",
    "add_library(n64_native_runtime STATIC",
    "    \"${{TOOLKIT_DIR}}/src/n64_runtime/runtime_core.cpp\"",
    "    \"${{TOOLKIT_DIR}}/src/n64_runtime/os_scheduler.cpp\"",
    "    \"${{TOOLKIT_DIR}}/src/n64_runtime/os_events.cpp\"",
    "    \"${{TOOLKIT_DIR}}/src/n64_runtime/win32_display.cpp\"",
    "    \"${{TOOLKIT_DIR}}/src/n64_runtime/f3dex2_renderer.cpp\"",
    "    \"${{TOOLKIT_DIR}}/src/n64_runtime/n64_audio.cpp\"",
    "    \"${{TOOLKIT_DIR}}/src/n64_runtime/save_pak.cpp\"",
    "    \"${{TOOLKIT_DIR}}/src/n64_runtime/audio_hub.cpp\"",
    "    \"${{TOOLKIT_DIR}}/src/n64_runtime/cartridge_hub.cpp\"",
    "    \"${{TOOLKIT_DIR}}/src/n64_runtime/overlay_hub.cpp\"",
    ")",
    "target_link_libraries(n64_native_runtime PUBLIC n64_rom_analyzer)",
    "",
    "file(GLOB RECOMP_SOURCES \"src/*.cpp\")",
    "add_executable({0}_Recomp ${{RECOMP_SOURCES}})",
    "target_link_libraries({0}_Recomp PRIVATE n64_native_runtime user32 gdi32 winmm hid comdlg32 d3d11 dxgi d3dcompiler)",
    "set_target_properties({0}_Recomp PROPERTIES WIN32_EXECUTABLE TRUE)",
};

// Text mode on purpose: the generated project is a Windows build tree. A file that already holds
// this text is left as it is, its time too, so a build does not start over.
void write_text_file(const std::filesystem::path& file, std::string_view text) {
    // The limit is off and the starting count is zero, so these files are not measured against
    // output_limit as the overlay source is.
    StagedOutput out(file, kNoOutputLimit, 0);
    out.put(text);
    // The text reaches its final place here, so the whole of it has to be put before.
    out.commit();
}

// The compact form's build script differs in two places: the sources are globbed again when the
// set of segment parts changes, and the context header every part includes is precompiled.
constexpr std::string_view kGlobLine = "file(GLOB RECOMP_SOURCES \"src/*.cpp\")";
// CONFIGURE_DEPENDS makes the build check the glob again: when a run goes from three parts to
// four, boot_segment_03.cpp joins the sources without a manual configure step. With the plain glob
// the build would keep the old list until the next configure, missing new parts and still naming
// removed ones.
constexpr std::string_view kCompactGlobLine = "file(GLOB RECOMP_SOURCES CONFIGURE_DEPENDS \"src/*.cpp\")";
// Serves as a search key, not as output: it must equal the line in kCMakeListsTemplate character
// for character, doubled braces included. If the two drift apart, the precompile lines are left
// out without an error.
constexpr std::string_view kExecutableLine = "add_executable({0}_Recomp ${{RECOMP_SOURCES}})";
constexpr std::array<std::string_view, 4> kCompactPrecompileLines = {
    "option(KORVIX_PRECOMPILE_CONTEXT \"precompile korvix_ctx.hpp for the segment parts\" ON)",
    "if(KORVIX_PRECOMPILE_CONTEXT)",
    "  target_precompile_headers({0}_Recomp PRIVATE korvix_ctx.hpp)",
    "endif()",
};

}  // namespace

void CodeEmitter::write_context_and_runner(const std::filesystem::path& project_dir) const {
    // Must not pass through format, since its braces are single. In its RDRAM test 0x80001000 and
    // 0xA0001000 both become 0x1000, while the mapped 0xC0000000 becomes 0x40000000 and fails the
    // limit. For a four-byte access the limit is 0x1FFFFF: physical 0x7FFFFC rotates to exactly
    // that and passes, but the misaligned 0x1002 rotates to 0x80000400 and goes to the runtime.
    // Window events are pumped on every 16384th access, counted separately for reads, for writes
    // and for each access type.
    write_text_file(project_dir / "korvix_ctx.hpp", kContextHeader);
    // The code ends up in kTargetCartCode and steers only the folder search: a ROM named on the
    // command line or picked in the dialog is loaded without that comparison. The search puts each
    // file's code in name form too, so the bytes 'N', 0, 'A', 'E' match N_AE. Before the code is
    // read, the header is brought into big-endian order: 37 80 40 12 is swapped in pairs and 40 12
    // 37 80 reversed in fours, both giving 80 37 12 40.
    write_text_file(project_dir / "src" / "main_runner.cpp", format(kMainRunnerTemplate, rom.cart_code_name()));
}

// The compact flag chooses between two scripts built from the same table; without it the table's
// lines go into the pattern as they stand.
void CodeEmitter::write_cmake_lists(const std::filesystem::path& project_dir) const {
    // Collected as one pattern first, since the cartridge code and the doubled braces are resolved
    // by a single format call at the end.
    std::string pattern;
    for (std::string_view line : kCMakeListsTemplate) {
        // The comparison is by content and happens before formatting, so kGlobLine has to match
        // the table's text as written there. Replacing the line in place keeps the glob ahead of
        // add_executable, which reads RECOMP_SOURCES.
        pattern.append(compact && line == kGlobLine ? kCompactGlobLine : line);
        // Table lines carry no line end of their own; an empty entry thus becomes a blank line.
        pattern.push_back('\n');
        // The executable line itself has been appended by now, so the extra lines follow it and
        // the target exists when target_precompile_headers names it.
        if (compact && line == kExecutableLine) {
            for (std::string_view extra : kCompactPrecompileLines) {
                pattern.append(extra);
                pattern.push_back('\n');
            }
        }
    }
    // For a code of NABE, {0}_Recomp turns into NABE_Recomp and ${{RECOMP_SOURCES}} into
    // ${RECOMP_SOURCES}. The name form replaces bytes other than letters and digits with
    // underscores, which keeps the result usable as a CMake target name. The compact form uses the
    // argument a fifth time, in its precompile line.
    write_text_file(project_dir / "CMakeLists.txt", format(pattern, rom.cart_code_name()));
}

}  // namespace korvix
