// Writes a ROM whose entry function walks through a long run of zero words (nops), as boot code
// followed by zero-fill does: a prologue, the nops, a branch back to the start, and a return.
//   nop_run_rom <out.z64> <nop count>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "rom_builder.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: nop_run_rom <out.z64> <nop count>\n";
        return 2;
    }
    const auto nops = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0));
    std::vector<uint32_t> words = {0x27bdfff0};  // addiu sp,sp,-16
    words.resize(words.size() + nops, 0);
    // The run sits inside a loop, as real code around zero-fill does: beqz a0 to the return,
    // else j back to the entry (a jump, so that the run may exceed a branch's reach).
    words.insert(words.end(), {0x10800003, 0x00000000, 0x08000100, 0x00000000, 0x03e00008, 0x27bd0010});
    korvix::tools::RomSpec spec;
    spec.code = korvix::tools::words_to_bytes(words);
    korvix::tools::write_file(argv[1], korvix::tools::build_rom(spec));
    return 0;
}
