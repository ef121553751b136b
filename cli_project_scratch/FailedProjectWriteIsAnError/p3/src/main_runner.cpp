/*
 * Starts a recompiled N64 program as a Windows application. The ROM path comes from the command
 * line, else from a search of nearby folders that checks extension and cartridge code, else from a
 * file dialog. The ROM is then loaded into the global runtime, the function table is registered,
 * and the entry point and frame loop run. Once the loop returns, the runtime's trace is written to
 * a file.
 */
#include "korvix_ctx.hpp"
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

namespace {

// Checked only by the folder search; a path from the command line or the dialog is not compared
// with it.
constexpr const char* kTargetCartCode = "NCLE";

// The four-character cartridge code at header offset 0x3B, or empty for a file that is no ROM.
std::string read_n64_cart_code(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::array<unsigned char, 64> header{};
    in.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
    if (in.gcount() < static_cast<std::streamsize>(header.size())) return {};
    // A copy of the first four bytes, which tell the dump's byte order. The swaps below bring the
    // header to big-endian order, 80 37 12 40.
    const std::array<unsigned char, 4> magic = {header[0], header[1], header[2], header[3]};
    if (magic == std::array<unsigned char, 4>{0x37, 0x80, 0x40, 0x12}) {
        // Byte-swapped 16-bit units: 37 80 40 12 becomes 80 37 12 40.
        for (size_t i = 0; i + 1 < header.size(); i += 2) std::swap(header[i], header[i + 1]);
    } else if (magic == std::array<unsigned char, 4>{0x40, 0x12, 0x37, 0x80}) {
        // Little-endian words: reversing each group of four turns 40 12 37 80 into 80 37 12 40.
        for (size_t i = 0; i + 3 < header.size(); i += 4) {
            std::swap(header[i], header[i + 3]);
            std::swap(header[i + 1], header[i + 2]);
        }
    } else if (magic != std::array<unsigned char, 4>{0x80, 0x37, 0x12, 0x40}) {
        return {};
    }
    // Read only after the swaps, since they move these bytes too. 0x3B to 0x3E lies inside the 64
    // bytes read, and the explicit length means no terminator is needed.
    return std::string(reinterpret_cast<const char*>(header.data() + 0x3B), 4);
}

bool is_n64_rom_ext(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which a plain char above 0x7F can be.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".z64" || ext == ".n64" || ext == ".v64";
}

// File-system errors count as absence: the search never throws.
std::filesystem::path find_rom_auto(const std::filesystem::path& exe_dir) {
    std::error_code ec;
    // Searched in this order, and the first match wins. If current_path fails it yields an empty
    // path, which the loop skips.
    const std::vector<std::filesystem::path> dirs = {
        exe_dir,
        std::filesystem::current_path(ec),
        exe_dir / ".." / ".." / ".." / "N64_ROMs",
        exe_dir / ".." / "N64_ROMs",
        exe_dir / "N64_ROMs",
    };
    for (const auto& dir : dirs) {
        std::error_code dir_ec;
        if (dir.empty() || !std::filesystem::is_directory(dir, dir_ec)) continue;
        std::filesystem::directory_iterator it(dir, dir_ec);
        // The error_code form of increment is used because ++ may throw; an error ends the scan of
        // this folder and the next one is tried.
        for (const std::filesystem::directory_iterator end; !dir_ec && it != end; it.increment(dir_ec)) {
            std::error_code entry_ec;
            if (!it->is_regular_file(entry_ec) || !is_n64_rom_ext(it->path())) continue;
            if (read_n64_cart_code(it->path()) != kTargetCartCode) continue;
            std::filesystem::path found = std::filesystem::weakly_canonical(it->path(), entry_ec);
            // If the path can't be made canonical, the path as found is still usable.
            return entry_ec ? it->path() : found;
        }
    }
    return {};
}

std::filesystem::path pick_rom_dialog(const std::filesystem::path& initial_dir) {
    char file[MAX_PATH] = {};
    const std::string initial = initial_dir.string();
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof(ofn);
    // Pairs of label and pattern, each ended by a NUL. The list must end with two NULs; the
    // literal's own terminator supplies the second.
    ofn.lpstrFilter = "N64 ROM Files (*.z64;*.n64;*.v64)\0*.z64;*.n64;*.v64\0All Files (*.*)\0*.*\0";
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrInitialDir = initial.empty() ? nullptr : initial.c_str();
    ofn.lpstrTitle = "Select N64 ROM";
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    // Zero means cancelled or failed; both give an empty path, which WinMain takes as a request to
    // quit.
    if (!GetOpenFileNameA(&ofn)) return {};
    return std::filesystem::path(file);
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    const std::vector<std::string> args(__argv, __argv + __argc);
    if (std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--console") != args.end()) {
        // Uses the console of the launching process if it has one, else opens a new one. The
        // standard streams must then be reopened on it before output can appear there.
        if (!AttachConsole(ATTACH_PARENT_PROCESS)) AllocConsole();
        FILE* stream = nullptr;
        freopen_s(&stream, "CONOUT$", "w", stdout);
        freopen_s(&stream, "CONOUT$", "w", stderr);
        freopen_s(&stream, "CONIN$", "r", stdin);
        if (HWND window = GetConsoleWindow()) ShowWindow(window, SW_SHOW);
    }

    char module_name[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, module_name, MAX_PATH);
    const std::filesystem::path exe_dir = std::filesystem::path(module_name).parent_path();

    std::filesystem::path rom_path;
    // The first argument that is not --console is the ROM path; later ones are ignored.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] != "--console") {
            rom_path = args[i];
            break;
        }
    }
    if (rom_path.empty()) {
        // Without a ROM on the command line the game runs from its own folder.
        std::error_code ec;
        // Done only in this branch, so a relative path from the command line still resolves
        // against the caller's folder.
        if (!exe_dir.empty()) std::filesystem::current_path(exe_dir, ec);
        rom_path = find_rom_auto(exe_dir);
        if (rom_path.empty()) rom_path = pick_rom_dialog(exe_dir);
        // Cancelling the dialog is a normal exit, not an error.
        if (rom_path.empty()) return 0;
    }

    auto& runtime = n64_rt::global_runtime();
    if (!runtime.load_rom(rom_path.string())) {
        std::cerr << "Failed to load ROM into 8MB RDRAM: " << rom_path.string() << "\n";
        return 1;
    }
    // Must come before booting, so that the entry point can find its recompiled function.
    runtime.register_function_table(kRecompFunctionTable);
    runtime.boot_and_run_entry();
    runtime.run_frame_loop();

    // A relative name, so it lands in the current folder and replaces the trace of an earlier run.
    // It is reached only after the frame loop returns.
    std::ofstream trace("runtime_trace.log");
    for (const auto& line : runtime.trace_log()) trace << line << "\n";
    trace.close();
    std::cout << "Execution finished. Trace entries: " << runtime.trace_log().size()
              << " | PI DMAs: " << runtime.dma_log().size() << "\n";
    return 0;
}
