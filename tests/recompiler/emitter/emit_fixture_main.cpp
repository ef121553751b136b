// Emits every function of a MIPS fixture (flat image + `nm -n` symbols, linked at 0x80000400)
// into one C++ file over the minimal context of mini_context.hpp.
//   Global text symbols start functions; a function ends at the next symbol that is not a local
//   text label. Local labels named case_* are the function's jump-table targets; functions whose
//   name starts with "os" are treated as identified libultra functions (stub and lifted body).
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "korvix/format.hpp"
#include "recompiler/code_emitter.hpp"
#include "rom_builder.hpp"

using namespace korvix;

namespace {

constexpr uint32_t kEntry = 0x80000400;

struct Symbol {
    uint32_t vaddr;
    char type;
    std::string name;
};

std::vector<Symbol> read_symbols(const std::string& path) {
    std::ifstream in(path);
    std::vector<Symbol> symbols;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (!(fields >> address >> type >> name)) continue;
        symbols.push_back({static_cast<uint32_t>(std::stoul(address, nullptr, 16)), type[0], name});
    }
    return symbols;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: emitter_fixture_gen <image.bin> <image.sym> <out.cpp>\n";
        return 2;
    }
    tools::RomSpec spec;
    spec.entry_point = kEntry;
    spec.code = tools::read_file(argv[1]);
    RomImage rom;
    rom.bytes = tools::build_rom(spec);
    rom.parse_header();

    const std::vector<Symbol> symbols = read_symbols(argv[2]);
    FunctionMap map;
    std::vector<LibultraMatch> matches;
    std::map<uint32_t, std::string> symbol_of;
    for (size_t i = 0; i < symbols.size(); ++i) {
        if (symbols[i].type != 'T') continue;
        FunctionInfo f;
        f.start = symbols[i].vaddr;
        f.rom_offset = 0x1000 + (f.start - kEntry);
        f.name = format("func_{:08X}", f.start);
        f.end = static_cast<uint32_t>(kEntry + spec.code.size());
        for (size_t j = i + 1; j < symbols.size(); ++j) {
            if (symbols[j].type == 't' && symbols[j].name.starts_with("case_")) {
                f.jump_table_targets.push_back(symbols[j].vaddr);
                continue;
            }
            if (symbols[j].type == 't') continue;
            f.end = symbols[j].vaddr;
            break;
        }
        if (symbols[i].name.starts_with("os")) matches.push_back({f.start, symbols[i].name, "fixture hook"});
        symbol_of[f.start] = symbols[i].name;
        map.functions[f.start] = f;
    }

    FaultLog log;
    const CodeEmitter emitter(rom, map, matches, log);
    EmitStats stats;
    std::string out = "// Generated from the every_template fixture.\n#include \"mini_context.hpp\"\n\n";
    for (const auto& [start, f] : map.functions) {
        out += emitter.emit_function(f, stats);
        out += '\n';
        if (emitter.emit_lifted_body_to(out, f, stats)) out += '\n';
        ++stats.functions_emitted;
    }
    out += "const GeneratedFunction kGeneratedFunctions[] = {\n";
    for (const auto& [start, f] : map.functions) format_to(out, "    {{\"{}\", {:#010x}u, &{}}},\n", symbol_of[start], start, f.name);
    out += "};\nconst size_t kGeneratedFunctionCount = sizeof(kGeneratedFunctions) / sizeof(kGeneratedFunctions[0]);\n";
    format_to(out, "const uint64_t kGeneratedStats[4] = {{{}u, {}u, {}u, {}u}};\n", stats.functions_emitted,
              stats.libultra_hooks, stats.instructions_emitted, stats.unhandled_op_comments);

    std::ofstream file(argv[3], std::ios::trunc);
    file << out;
    return file ? 0 : 1;
}
