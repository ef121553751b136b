#include "n64_analyzer/rom_loader.hpp"
// Placeholder; the real loader replaces this.
namespace korvix {
uint32_t RomImage::read_u32(uint64_t) const { return 0; }
std::string RomImage::cart_code_name() const { return cart_code; }
void RomImage::parse_header() {}
uint32_t boot_code_checksum(const std::vector<uint8_t>&) { return 0; }
std::optional<RomImage> load_rom_file(const std::filesystem::path&) { return std::nullopt; }
std::optional<RomImage> make_overlay_image(const std::vector<uint8_t>&, uint32_t) { return std::nullopt; }
}  // namespace korvix
