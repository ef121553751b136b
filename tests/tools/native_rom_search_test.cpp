// The native runner's ROM search: the cartridge code it looks for is in name form, so a ROM whose
// code holds bytes that are no letter or digit (homebrew often leaves four NUL bytes) is found.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "rom_builder.hpp"
#include "rom_search.hpp"

namespace {

namespace fs = std::filesystem;
namespace kt = korvix::tools;

TEST(NativeRomSearch, MatchesTheNameFormOfTheCode) {
    const fs::path dir = fs::absolute("native_rom_search_scratch");
    fs::remove_all(dir);
    fs::create_directories(dir);
    const struct {
        const char* file;
        std::string code;
        korvix::RomByteOrder order;
    } roms[] = {
        {"homebrew.v64", std::string(4, '\0'), korvix::RomByteOrder::ByteSwapped},
        {"game.n64", "NX2E", korvix::RomByteOrder::LittleEndian},
        {"odd.z64", "N-2E", korvix::RomByteOrder::BigEndian},
    };
    for (const auto& r : roms) {
        kt::RomSpec spec;
        spec.cart_code = r.code;
        spec.byte_order = r.order;
        kt::write_file(dir / r.file, kt::build_rom(spec));
    }
    const struct {
        const char* wanted;
        const char* found;  // empty: nothing
    } cases[] = {{"____", "homebrew.v64"}, {"NX2E", "game.n64"}, {"N_2E", "odd.z64"}, {"N-2E", ""}, {"NX3E", ""}};
    for (const auto& c : cases) {
        // The executable's folder is the first one searched.
        const fs::path found = korvix::native::find_rom_auto(dir, c.wanted);
        EXPECT_EQ(found.filename().string(), c.found) << c.wanted;
    }
    EXPECT_EQ(korvix::native::cart_code_name_form(std::string("A/\"\0", 4)), "A___");
}

}  // namespace
