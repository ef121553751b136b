// Writes the generated context header, runner and build script for a cartridge code into a folder,
// so the build can compile them as a game build would.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "recompiler/code_emitter.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: write_project_templates <dir> <cart code>\n", stderr);
        return 2;
    }
    korvix::RomImage rom;
    rom.cart_code = argv[2];
    korvix::FunctionMap map;
    korvix::FaultLog log;
    const std::vector<korvix::LibultraMatch> none;
    korvix::CodeEmitter emitter(rom, map, none, log);
    std::filesystem::create_directories(std::filesystem::path(argv[1]) / "src");
    emitter.write_context_and_runner(argv[1]);
    emitter.write_cmake_lists(argv[1]);
    return 0;
}
