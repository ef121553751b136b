// korvix_rspasm: assembles RSP microcode sources into a C file for test programs.
//   korvix_rspasm -o out.c NAME=source.rsp [NAME=source.rsp ...]
// For each NAME the file defines rsp_NAME_imem and rsp_NAME_dmem (8-byte aligned, for SP DMA)
// with their sizes rsp_NAME_imem_size and rsp_NAME_dmem_size in bytes.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "rsp_assembler.hpp"

namespace {

// Emits one array and its size constant as C text, 16 decimal bytes to a row. The name goes into
// the C identifiers unchanged, so it has to be valid there.
void write_array(std::ostream& out, const std::string& name, const std::vector<uint8_t>& bytes) {
    out << "const unsigned char " << name << "[] __attribute__((aligned(8))) = {";
    for (size_t i = 0; i < bytes.size(); ++i) out << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(bytes[i]) << ",";
    // Standard C has no empty array initializer, so an empty section gets one zero byte. The size
    // constant below still says 0, which is what users must go by.
    if (bytes.empty()) out << "0";
    out << "\n};\nconst unsigned int " << name << "_size = " << bytes.size() << ";\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::string out_path;
    std::vector<std::pair<std::string, std::string>> sources;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A final -o without a path doesn't match here, has no equals sign either, and ends in the
        // usage message.
        if (arg == "-o" && i + 1 < argc) {
            out_path = argv[++i];
        } else if (const size_t eq = arg.find('='); eq != std::string::npos && eq > 0) {
            // The split is at the first equals sign, so a path may contain more of them. Requiring
            // eq > 0 rules out an empty NAME.
            sources.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
        } else {
            std::cerr << "korvix_rspasm: usage: korvix_rspasm -o out.c NAME=source.rsp ...\n";
            return 1;
        }
    }
    if (out_path.empty() || sources.empty()) {
        std::cerr << "korvix_rspasm: usage: korvix_rspasm -o out.c NAME=source.rsp ...\n";
        return 1;
    }
    // All output is collected in memory first. The file is opened after every source has
    // assembled, so an error in any of them leaves an existing output untouched.
    std::ostringstream text;
    text << "/* Written by korvix_rspasm: RSP microcode for a test program. */\n";
    for (const auto& [name, path] : sources) {
        std::ifstream in(path);
        if (!in) {
            std::cerr << "korvix_rspasm: cannot read " << path << "\n";
            return 1;
        }
        std::ostringstream source;
        source << in.rdbuf();
        try {
            const korvix::tools::RspProgram p = korvix::tools::assemble_rsp(source.str());
            // IMEM words are written out most significant byte first, the big-endian order the
            // console reads: 0x27BDFFF0 becomes 39, 189, 255, 240.
            std::vector<uint8_t> imem;
            for (uint32_t w : p.imem)
                for (int k = 3; k >= 0; --k) imem.push_back(static_cast<uint8_t>(w >> (8 * k)));
            text << "/* " << path << " */\n";
            write_array(text, "rsp_" + name + "_imem", imem);
            write_array(text, "rsp_" + name + "_dmem", p.dmem);
        } catch (const std::exception& e) {
            std::cerr << "korvix_rspasm: " << path << ": " << e.what() << "\n";
            return 1;
        }
    }
    std::ofstream out(out_path, std::ios::trunc);
    out << text.str();
    // A failed open also leaves the stream in a failed state, so a path that can't be opened is
    // reported here too.
    if (!out) {
        std::cerr << "korvix_rspasm: cannot write " << out_path << "\n";
        return 1;
    }
    return 0;
}
