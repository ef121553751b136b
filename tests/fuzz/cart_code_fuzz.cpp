// The launcher's cartridge-code reader against the analyzer's ROM loader, two independent readers
// of the same header: for a file the loader accepts, both give the same code in every byte order.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "launcher_paths.hpp"
#include "n64_analyzer/rom_loader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const korvix::fuzz::ScratchFile rom("cart.z64");
    // Short inputs are padded to a loadable size half of the time, so both readers get to work.
    std::string file(reinterpret_cast<const char*>(data), size);
    if (size > 0 && (data[size - 1] & 1) && file.size() < korvix::kMinRomSize) file.resize(korvix::kMinRomSize, '\0');
    korvix::fuzz::write_bytes(rom.path, file.data(), file.size());

    const std::string code = launcher::read_cart_code(rom.path);
    korvix::fuzz::check(code.empty() || code.size() == 4, "cartridge code not four bytes");
    const std::optional<korvix::RomImage> image = korvix::load_rom_file(rom.path);
    if (image) korvix::fuzz::check(code == image->cart_code, "launcher and loader read different codes");
    if (!code.empty() && file.size() >= korvix::kMinRomSize)
        korvix::fuzz::check(image.has_value(), "launcher accepts a ROM the loader refuses");
    return 0;
}
