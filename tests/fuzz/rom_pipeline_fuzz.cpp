// The ROM pipeline in memory: load (any byte order), discover, identify, emit every function.
// Input byte 0 picks the form: odd = the ROM file's first bytes as they stand (header parsing,
// byte-order magic), padded with zeros; even = a built ROM, bits 1-2 the byte order, bits 3-5 the
// CIC variant, bytes 1-2 the entry's word offset, the rest the boot code.
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "emit_check.hpp"
#include "fuzz_support.hpp"
#include "n64_analyzer/code_analyzer.hpp"
#include "n64_analyzer/fault_logger.hpp"
#include "n64_analyzer/libultra_detector.hpp"
#include "n64_analyzer/rom_loader.hpp"
#include "recompiler/code_emitter.hpp"
#include "rom_builder.hpp"

namespace {

using namespace korvix;

constexpr CicVariant kCics[8] = {CicVariant::Cic6102, CicVariant::Cic6101, CicVariant::Cic6103, CicVariant::Cic6105,
                                 CicVariant::Cic6106, CicVariant::Unknown, CicVariant::Cic6102, CicVariant::Cic6102};

// The header and IPL3 filler of a built ROM depend only on the CIC variant: built once per
// variant, since forcing the filler's checksum costs far more than the rest of a run.
const std::vector<uint8_t>& header_for(size_t cic_index) {
    static std::array<std::vector<uint8_t>, 8> headers;
    std::vector<uint8_t>& header = headers[cic_index];
    if (header.empty()) {
        tools::RomSpec spec;
        spec.cic = kCics[cic_index];
        header = tools::build_rom(spec);
    }
    return header;
}

std::vector<uint8_t> rom_file(const uint8_t* data, size_t size) {
    if (data[0] & 1) {
        std::vector<uint8_t> file(data + 1, data + size);
        if (file.size() < 0x1100) file.resize(0x1100, 0);
        return file;
    }
    const size_t cic_index = (data[0] >> 3) & 7;
    std::vector<uint8_t> file = header_for(cic_index);
    const uint32_t offset = size >= 3 ? (uint32_t{data[1]} << 8 | data[2]) & 0x3FF : 0;
    uint32_t adjust = 0;
    for (const CicRow& row : kCicTable)
        if (row.cic == kCics[cic_index]) adjust = row.entry_adjust;
    tools::put_u32(file, 0x08, 0x80000400u + adjust + offset * 4);
    if (size > 3) file.insert(file.end(), data + 3, data + size);
    // Stored in the chosen byte order, as the loader will find it.
    switch ((data[0] >> 1) & 3) {
    case 1:
        for (size_t i = 0; i + 1 < file.size(); i += 2) std::swap(file[i], file[i + 1]);
        break;
    case 2:
        for (size_t i = 0; i + 3 < file.size(); i += 4) {
            std::swap(file[i], file[i + 3]);
            std::swap(file[i + 1], file[i + 2]);
        }
        break;
    default: break;
    }
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const fuzz::ScratchFile scratch("rom.z64");
    const std::vector<uint8_t> file = rom_file(data, size);
    fuzz::write_bytes(scratch.path, file.data(), file.size());
    const std::optional<RomImage> rom = load_rom_file(scratch.path);
    if (!rom) return 0;

    FaultLog log;
    CodeAnalyzer analyzer(*rom, log);
    FunctionMap functions = analyzer.discover_functions();
    LibultraDetector detector(*rom, log);
    const std::vector<LibultraMatch> matches = detector.identify(functions);
    const CodeEmitter emitter(*rom, functions, matches, log);
    fuzz::emit_and_check(emitter);
    fuzz::emit_compact_and_check(emitter);
    return 0;
}
