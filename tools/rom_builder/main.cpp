// korvix_rombuild: writes a test ROM from a flat code binary and header fields.
//   korvix_rombuild -o out.z64 [--code code.bin] [--title T] [--cart NX2E] [--version N]
//                   [--entry 0x80000400] [--cic 6101|6102|6103|6105|6106|none]
//                   [--order z64|v64|n64] [--size BYTES] [--boot ipl3|filler]
//   korvix_rombuild -o out.z64 --blowup jal|prologue|branch|jumptable|farbranch:CODE_BYTES [header options]
//                   (a costly analysis shape, see blowup_shapes.hpp; replaces --code and --entry)
//   korvix_rombuild -o out.z64 --shape zerofill|datablock:CODE_BYTES [header options]
//                   (a boot segment costly to compile, see project_shapes.hpp)
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "blowup_shapes.hpp"
#include "project_shapes.hpp"
#include "rom_builder.hpp"

using namespace korvix;

namespace {

// A number with the base taken from its prefix; the whole text must be the number.
unsigned long long number(const std::string& option, const std::string& text, unsigned long long max) {
    // stoull gets base 0, so 0x10 reads as 16, 010 as octal 8 and 10 as ten. It stops at the first
    // character that doesn't fit and reports how many it took in used: for "12abc" that is 2 of 5,
    // which the check below rejects.
    size_t used = 0;
    unsigned long long value = 0;
    try {
        value = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
        // Text without digits, or a number too large for the type, throws. Setting used to 0 sends
        // both cases to the same error message as trailing junk.
        used = 0;
    }
    // A leading minus wraps around in stoull, so -1 becomes the largest unsigned long long and
    // fails the max test for the limits used here.
    if (used == 0 || used != text.size() || value > max)
        throw std::runtime_error("bad value '" + text + "' for " + option);
    return value;
}

// Keys must match exactly, including case. The result is returned by value, so it doesn't depend
// on the map.
template <typename Map>
typename Map::mapped_type lookup(const Map& map, const std::string& option, const std::string& value) {
    const auto it = map.find(value);
    if (it == map.end()) throw std::runtime_error("bad value '" + value + "' for " + option);
    return it->second;
}

}  // namespace

int main(int argc, char** argv) {
    tools::RomSpec spec;
    std::string out;
    static const std::map<std::string, CicVariant> kCics = {
        {"6101", CicVariant::Cic6101}, {"6102", CicVariant::Cic6102}, {"6103", CicVariant::Cic6103},
        {"6105", CicVariant::Cic6105}, {"6106", CicVariant::Cic6106}, {"none", CicVariant::Unknown}};
    static const std::map<std::string, tools::BootCode> kBoots = {{"ipl3", tools::BootCode::Ipl3},
                                                                  {"filler", tools::BootCode::Filler}};
    static const std::map<std::string, RomByteOrder> kOrders = {
        {"z64", RomByteOrder::BigEndian}, {"v64", RomByteOrder::ByteSwapped}, {"n64", RomByteOrder::LittleEndian}};
    try {
        // Arguments are consumed in pairs and applied in order, so when an option is repeated the
        // last one wins.
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            // This runs before the option name is looked at, so an unknown option in last place is
            // reported as lacking a value.
            if (i + 1 >= argc) throw std::runtime_error("missing value after " + arg);
            const std::string value = argv[++i];
            // The limit passed to number() is what keeps each narrowing cast below from losing
            // bits: 0xFF for the 8-bit version, 0xFFFFFFFF for the entry point.
            if (arg == "-o") out = value;
            else if (arg == "--code") spec.code = tools::read_file(value);
            else if (arg == "--title") spec.title = value;
            else if (arg == "--cart") spec.cart_code = value;
            else if (arg == "--version") spec.version = static_cast<uint8_t>(number(arg, value, 0xFF));
            else if (arg == "--entry") spec.entry_point = static_cast<uint32_t>(number(arg, value, 0xFFFFFFFFull));
            else if (arg == "--cic") spec.cic = lookup(kCics, arg, value);
            else if (arg == "--order") spec.byte_order = lookup(kOrders, arg, value);
            else if (arg == "--boot") spec.boot_code = lookup(kBoots, arg, value);
            else if (arg == "--blowup") {
                // The value is NAME:CODE_BYTES, for example jal:4096. Without a colon no row is
                // accepted, so known stays false and the value is rejected.
                const size_t colon = value.find(':');
                bool known = false;
                for (const tools::BlowupName& row : tools::kBlowupNames) {
                    if (value.substr(0, colon) != row.name || colon == std::string::npos) continue;
                    // The byte count is capped at 1 MiB (1 << 20). A bad count throws from
                    // number() and so names the option and the count alone.
                    const tools::RomSpec shaped = tools::blowup_rom(
                        row.shape, static_cast<uint32_t>(number(arg, value.substr(colon + 1), 1u << 20)));
                    // Copying just the code and entry point keeps the title, CIC and other header
                    // fields set by earlier options. A later --code or --entry still replaces what
                    // is set here.
                    spec.code = shaped.code;
                    spec.entry_point = shaped.entry_point;
                    known = true;
                }
                if (!known) throw std::runtime_error("bad value '" + value + "' for " + arg);
            } else if (arg == "--shape") {
                const size_t colon = value.find(':');
                bool known = false;
                for (const tools::ProjectShapeName& row : tools::kProjectShapeNames) {
                    if (value.substr(0, colon) != row.name || colon == std::string::npos) continue;
                    const tools::RomSpec shaped = tools::project_shape_rom(
                        row.shape, static_cast<uint32_t>(number(arg, value.substr(colon + 1), 1u << 20)));
                    // As with --blowup, the other header fields stay as the command line set them.
                    spec.code = shaped.code;
                    spec.entry_point = shaped.entry_point;
                    known = true;
                }
                if (!known) throw std::runtime_error("bad value '" + value + "' for " + arg);
            }
            else if (arg == "--size") spec.min_size = static_cast<size_t>(number(arg, value, 64ull << 20));
            else throw std::runtime_error("unknown option " + arg);
        }
        if (out.empty()) throw std::runtime_error("no output file (-o)");
        // The image is complete before write_file() opens the output, so a build that throws
        // leaves an existing file as it was.
        tools::write_file(out, tools::build_rom(spec));
    } catch (const std::exception& e) {
        std::cerr << "korvix_rombuild: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
