/*
 * Checks the decision on a ROM the user picked: its cartridge code must equal the expected one,
 * and a refusal carries a message naming both.
 */
#include <gtest/gtest.h>

#include "launcher_paths.hpp"
#include "temp_tree.hpp"

namespace launcher::test {
namespace {

TEST(DecidePickedRom, AcceptsOnlyTheExpectedGame) {
    TempTree tree;
    struct Case {
        const char* name;
        fs::path chosen;
        const char* expected;
        bool accepted;
        const char* message;
    };
    // An unreadable code is shown as UNKNOWN, whether the file is no ROM or has vanished. The last
    // row shows that the whole code is compared: NX3E is refused for NX3 although it starts with
    // it.
    const Case cases[] = {
        {"right game", tree.file("gex64.v64", rom_image("NX2E", ByteOrder::ByteSwapped)), "NX2E", true, ""},
        {"other game", tree.file("gex3.z64", rom_image("NX3E")), "NX2E", false,
         "Selected ROM has cartridge ID 'NX3E', expected 'NX2E'."},
        {"text file", tree.file("readme.txt", std::string(100, 'x')), "NX3E", false,
         "Selected ROM has cartridge ID 'UNKNOWN', expected 'NX3E'."},
        {"vanished file", tree.root() / "gone.z64", "NX3E", false,
         "Selected ROM has cartridge ID 'UNKNOWN', expected 'NX3E'."},
        {"code of another length", tree.file("gex3.n64", rom_image("NX3E", ByteOrder::LittleEndian)), "NX3", false,
         "Selected ROM has cartridge ID 'NX3E', expected 'NX3'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RomPickDecision d = decide_picked_rom(c.chosen, c.expected);
        EXPECT_EQ(d.accepted, c.accepted);
        EXPECT_EQ(d.message, c.message);
    }
}

}  // namespace
}  // namespace launcher::test
