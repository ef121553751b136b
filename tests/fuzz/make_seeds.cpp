// Writes the seed corpora of the fuzz targets, one folder per target, from our own material: the
// bundled demo ROM's boot code, small hand-written MIPS sequences built into ROMs by the test ROM
// builder, settings files written by the launcher's writer, streams compressed by zlib, and our
// own RSP microcode assembled.
//   fuzz_seeds <out_dir> <demo.z64> [microcode.rsp ...]
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "launcher_settings.hpp"
#include "n64_analyzer/rom_loader.hpp"
#include "rom_builder.hpp"
#include "rsp_assembler.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvix;
using Bytes = std::vector<uint8_t>;

// Short MIPS sequences (words as GNU as assembles them) for the shapes discovery cares about.
const std::vector<std::vector<uint32_t>> kCodeShapes = {
    // addiu sp; sw ra; jal; nop; lw ra; jr ra; addiu sp  +  the callee: jr ra; nop
    {0x27bdffe8, 0xafbf0014, 0x0c000108, 0x00000000, 0x8fbf0014, 0x03e00008, 0x27bd0018, 0x00000000, 0x03e00008,
     0x00000000},
    // a loop: beq forward, bnel backward, j inside, jr ra
    {0x10850002, 0x24020001, 0x24420001, 0x5480fffe, 0x24030002, 0x08000100, 0x00000000, 0x03e00008, 0x00000000},
    // a jump table: lui/addiu base, sll, addu, lw, jr; three cases; the table
    {0x3c018000, 0x24210440, 0x00042080, 0x00240821, 0x8c280000, 0x01000008, 0x00000000, 0x03e00008, 0x2402000a,
     0x03e00008, 0x2402000b, 0x03e00008, 0x2402000c, 0x00000000, 0x00000000, 0x00000000, 0x8000041c, 0x80000424,
     0x8000042c},
    // cop0 status, eret, a PI register write (libultra-like facts)
    {0x40026000, 0x3c01a460, 0xac240010, 0x40826000, 0x42000018, 0x00000000},
};

void write(const fs::path& file, const Bytes& bytes) { tools::write_file(file, bytes); }
void write(const fs::path& file, const std::string& text) { write(file, Bytes(text.begin(), text.end())); }

Bytes deflate(const std::string& text, int level, int window_bits, int strategy) {
    z_stream s{};
    deflateInit2(&s, level, Z_DEFLATED, window_bits, 9, strategy);
    Bytes out(deflateBound(&s, text.size()));
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    s.avail_in = static_cast<uInt>(text.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: fuzz_seeds <out_dir> <demo.z64> [microcode.rsp ...]\n";
        return 2;
    }
    const fs::path out = argv[1];
    const std::optional<RomImage> demo = load_rom_file(argv[2]);
    if (!demo) {
        std::cerr << "fuzz_seeds: cannot load " << argv[2] << "\n";
        return 1;
    }
    const Bytes demo_code(demo->bytes.begin() + kBootCodeOffset, demo->bytes.end());
    std::vector<Bytes> codes = {demo_code};
    for (const auto& words : kCodeShapes) codes.push_back(tools::words_to_bytes(words));

    // ROM pipeline: built form (even first byte: order and CIC bits, entry offset) and raw form.
    int n = 0;
    for (const Bytes& code : codes) {
        for (uint8_t order = 0; order < 3; ++order) {
            Bytes seed = {static_cast<uint8_t>(order << 1 | (n % 5) << 3), 0, 0};
            seed.insert(seed.end(), code.begin(), code.end());
            write(out / "rom_pipeline" / ("built_" + std::to_string(n++)), seed);
        }
    }
    for (RomByteOrder order : {RomByteOrder::BigEndian, RomByteOrder::ByteSwapped, RomByteOrder::LittleEndian}) {
        tools::RomSpec spec;
        spec.byte_order = order;
        spec.code = demo_code;
        Bytes seed = {1};
        const Bytes rom = tools::build_rom(spec);
        seed.insert(seed.end(), rom.begin(), rom.end());
        write(out / "rom_pipeline" / ("raw_" + std::to_string(static_cast<int>(order))), seed);
        // Cartridge codes: the header alone (padded by the target) in each order, both games.
        for (const char* cart : {"NX2E", "NX3E"}) {
            spec.cart_code = cart;
            Bytes header = tools::build_rom(spec);
            header.resize(0x41, 1);  // odd last byte: the target pads it to a loadable size
            write(out / "cart_code" / (std::string(cart) + "_" + std::to_string(static_cast<int>(order))), header);
        }
    }

    // Overlays: base address, then the blob.
    n = 0;
    for (uint32_t base : {0x80300000u, 0x80000400u, 0x00000000u}) {
        for (const Bytes& code : codes) {
            Bytes seed = {static_cast<uint8_t>(base >> 24), static_cast<uint8_t>(base >> 16),
                          static_cast<uint8_t>(base >> 8), static_cast<uint8_t>(base)};
            seed.insert(seed.end(), code.begin(), code.end());
            write(out / "overlay" / ("overlay_" + std::to_string(n++)), seed);
        }
    }

    // Settings files: the writer's own output, then hand-edited forms.
    launcher::LauncherSettings settings;
    launcher::write_settings_file(out / "settings_file" / "defaults", settings);
    settings.resolution = "1920x1080";
    settings.res_scale = 2;
    settings.texture_filter = "linear";
    settings.fullscreen = false;
    settings.aspect_mode = "4:3";
    settings.controller_type = "xinput";
    settings.rumble = false;
    launcher::write_settings_file(out / "settings_file" / "changed", settings);
    write(out / "settings_file" / "hand", std::string("; edited\r\n  RES_SCALE = 2x \r\nFullScreen=TRUE # yes\n"
                                                      "aspect_mode=0\nresolution=\ncontroller_type = Dual Shock\n"));

    // ROM-path stores.
    write(out / "rom_store" / "both", std::string("{\n  \"gex64_rom\": \"C:\\\\N64_ROMs\\\\gex.z64\",\n"
                                                  "  \"gex3_rom\": \"/roms/gex 3.v64\"\n}\n"));
    write(out / "rom_store" / "odd", std::string("{\"gex3_rom\" :\"a\\\"b\", \"gex64_rom\"}"));

    // Compressed streams: raw DEFLATE and zlib, each strategy.
    std::string text;
    for (int i = 0; i < 40; ++i) text += "osRecvMesg " + std::to_string(i * 7 % 13) + " the gecko climbs\n";
    const std::string tiny = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    n = 0;
    for (int window_bits : {-15, 15, -9}) {
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE}) {
            write(out / "inflate" / ("stream_" + std::to_string(n++)), deflate(text, 9, window_bits, strategy));
            write(out / "inflate" / ("stream_" + std::to_string(n++)), deflate(tiny, 6, window_bits, strategy));
        }
        write(out / "inflate" / ("stream_" + std::to_string(n++)), deflate(text, 0, window_bits, Z_DEFAULT_STRATEGY));
    }

    // RSP microcode: the IMEM image of each source, from its first instruction.
    for (int i = 3; i < argc; ++i) {
        std::ifstream in(argv[i]);
        std::ostringstream source;
        source << in.rdbuf();
        const tools::RspProgram p = tools::assemble_rsp(source.str());
        Bytes seed;
        for (uint32_t w : p.imem)
            for (int k = 3; k >= 0; --k) seed.push_back(static_cast<uint8_t>(w >> (8 * k)));
        write(out / "rsp_program" / fs::path(argv[i]).stem(), seed);
    }
    return 0;
}
