// The native entry point of a generated project, in place of its Windows runner (main_runner.cpp):
// the same ROM argument, ROM search, messages and trace file, with no file dialog; finding no ROM
// ends it with exit code 1, and a ROM that does not load is named with the reason.
// A window shows the VI picture when the build found SDL2 and a display answers; otherwise, or
// with --headless, the program runs without one. Frame capture works either way (see
// n64_runtime/frame_capture.hpp).
//   <CODE>_Recomp [--headless] [--console] [rom]
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "korvix/format.hpp"
#include "n64_analyzer/rom_loader.hpp"
#include "n64_runtime/runtime_core.hpp"
#include "n64_runtime/vi_device.hpp"
#include "rom_search.hpp"

#ifdef KORVIX_WITH_SDL2
#include <SDL.h>
#endif

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

extern const std::unordered_map<uint32_t, n64_rt::RecompFunc> kRecompFunctionTable;

namespace {

constexpr const char* kTargetCartCode = KORVIX_TARGET_CART_CODE;
// Said when the window was wanted but cannot be: a game runs until it is stopped, and a silent
// program that never ends looks hung.
void say_headless(const char* why) {
    std::cerr << "No window: " << why << "; running headless. Ctrl+C or KORVIX_STOP_AFTER_FIELD=<field> stops "
              << "the program; --headless runs without this note.\n";
}

std::filesystem::path executable_path(const char* argv0) {
    std::error_code ec;
#if defined(__APPLE__)
    char buffer[4096];
    uint32_t size = sizeof(buffer);
    if (_NSGetExecutablePath(buffer, &size) == 0) return std::filesystem::weakly_canonical(buffer, ec);
#else
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return self;
#endif
    return std::filesystem::absolute(argv0 ? argv0 : "", ec);
}

void run_program(n64_rt::Runtime& runtime) {
    runtime.boot_and_run_entry();
    runtime.run_frame_loop();
}

#ifdef KORVIX_WITH_SDL2
// An SDL key as the keyboard mapping names keys (Windows virtual-key codes: letters as upper-case
// ASCII), or 0.
uint32_t host_key(SDL_Keycode key) {
    switch (key) {
    case SDLK_LEFT: return n64_rt::key::kLeft;
    case SDLK_RIGHT: return n64_rt::key::kRight;
    case SDLK_UP: return n64_rt::key::kUp;
    case SDLK_DOWN: return n64_rt::key::kDown;
    case SDLK_RETURN: return n64_rt::key::kEnter;
    default: return key >= SDLK_a && key <= SDLK_z ? static_cast<uint32_t>('A' + (key - SDLK_a)) : 0;
    }
}

// Runs the program on a thread of its own and shows the VI picture on this one until the program
// ends; closing the window or pressing Esc stops it, other keys are controller 1 (the keyboard
// mapping of n64_runtime/controller_input.hpp). False (nothing run) when no display answers.
bool run_with_window(n64_rt::Runtime& runtime) {
#if !defined(__APPLE__)
    // SDL would fall back to a driver nobody sees (offscreen, the console's KMS) without a desktop.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!(x11 && *x11) && !(wayland && *wayland)) return false;
#endif
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
    std::atomic<bool> finished{false};
    bool closed = false;
    runtime.set_wall_clock_pacing(true);  // a window will show the picture: fields at their pace
    std::thread program([&] {
        run_program(runtime);
        finished = true;
    });
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    uint32_t tex_width = 0, tex_height = 0;
    while (!finished) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT || (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE)) {
                closed = true;
                runtime.request_stop();
            } else if ((event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) && !event.key.repeat) {
                if (const uint32_t key = host_key(event.key.keysym.sym))
                    runtime.controllers().key_event(key, event.type == SDL_KEYDOWN);
            } else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                runtime.controllers().release_keys();
            }
        }
        const n64_rt::ViFrame frame = n64_rt::shown_frame(runtime.rdram(), runtime.vi().shown_state());
        if (!frame.pixels.empty() && !closed) {
            if (!window) {
                window = SDL_CreateWindow("Tessaro", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          static_cast<int>(frame.width * 2), static_cast<int>(frame.height * 2),
                                          SDL_WINDOW_RESIZABLE);
                if (window) renderer = SDL_CreateRenderer(window, -1, 0);
            }
            if (renderer && (frame.width != tex_width || frame.height != tex_height)) {
                if (texture) SDL_DestroyTexture(texture);
                // 0x00RRGGBB words are SDL's RGB888 (XRGB8888).
                texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                            static_cast<int>(frame.width), static_cast<int>(frame.height));
                tex_width = frame.width;
                tex_height = frame.height;
            }
            if (texture) {
                SDL_UpdateTexture(texture, nullptr, frame.pixels.data(), static_cast<int>(frame.width * 4));
                SDL_RenderClear(renderer);
                SDL_RenderCopy(renderer, texture, nullptr, nullptr);
                SDL_RenderPresent(renderer);
            }
        }
        SDL_Delay(16);
    }
    program.join();
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    // Traced only now: the trace belongs to the program thread while the program runs.
    if (tex_width != 0) {
        runtime.trace(korvix::format("Display: the window showed the {}x{} picture", tex_width, tex_height));
    }
    if (closed) runtime.trace("Display: window closed, program stopped");
    return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    bool headless = false;
    std::filesystem::path rom_path;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--headless") {
            headless = true;
        } else if (args[i] != "--console" && rom_path.empty()) {
            rom_path = args[i];
        }
    }
    const std::filesystem::path exe_dir = executable_path(argc > 0 ? argv[0] : nullptr).parent_path();

    if (rom_path.empty()) {
        // Without a ROM on the command line the game runs from its own folder.
        std::error_code ec;
        if (!exe_dir.empty()) std::filesystem::current_path(exe_dir, ec);
        rom_path = korvix::native::find_rom_auto(exe_dir, kTargetCartCode);
        if (rom_path.empty()) {
            // There is no file dialog here: finding nothing is a failure, said as such.
            std::cerr << "No ROM of cartridge " << kTargetCartCode << " found beside " << exe_dir.string()
                      << ", in the current folder or in an N64_ROMs folder near it; give its path: "
                      << (args.empty() ? std::string("runner") : args[0]) << " <rom>\n";
            return 1;
        }
    }

    auto& runtime = n64_rt::global_runtime();
    if (!runtime.load_rom(rom_path.string())) {
        korvix::RomLoadProblem problem;
        korvix::load_rom_file(rom_path, problem);
        std::cerr << "Failed to load ROM into 8MB RDRAM: " << rom_path.string() << "\n"
                  << rom_path.string() << ": " << korvix::rom_load_reason(problem) << "\n";
        return 1;
    }
    runtime.register_function_table(kRecompFunctionTable);
    bool ran = false;
#ifdef KORVIX_WITH_SDL2
    if (!headless) {
        ran = run_with_window(runtime);
        if (!ran) say_headless("no display answers (DISPLAY and WAYLAND_DISPLAY are unset, or SDL could not start)");
    }
#else
    if (!headless) say_headless("this runner was built without SDL2");
#endif
    if (!ran) run_program(runtime);

    std::ofstream trace("runtime_trace.log");
    for (const auto& line : runtime.trace_log()) trace << line << "\n";
    trace.close();
    std::cout << "Execution finished. Trace entries: " << runtime.trace_log().size()
              << " | PI DMAs: " << runtime.dma_log().size() << "\n";
    return 0;
}
