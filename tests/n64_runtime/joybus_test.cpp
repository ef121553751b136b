// The PIF's joybus blocks run against injected controller state, the keyboard mapping, the game
// pad mapping and the controller keys of the settings file.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <sstream>
#include <vector>

#include "n64_runtime/controller_input.hpp"
#include "n64_runtime/joybus.hpp"
#include "n64_runtime/xinput_pad.hpp"

namespace {

using namespace n64_rt;
using Block = std::array<uint8_t, kPifRamSize>;

// A block from its leading bytes; the rest is zero and byte 63 is the control byte.
Block block(std::initializer_list<uint8_t> head, uint8_t control = 0x01) {
    // Value initialisation supplies the zero tail. The head must fit in 64 bytes, as the loop does
    // not check its length.
    Block b{};
    size_t i = 0;
    for (uint8_t v : head) b[i++] = v;
    // Written after the head, so the control argument decides byte 63. The default 0x01 asks for a
    // run; passing 0x00 gives a block that must be left alone, or one that has already run.
    b[63] = control;
    return b;
}

// The CRC a pak block carries, computed the direct way (byte folded in, then eight shifts), which
// gives the same value as the runtime's bit-serial form with eight zero bits appended.
uint8_t reference_crc(const std::vector<uint8_t>& data) {
    // Starts from zero and works from the top bit down with polynomial 0x85. The single byte 0x01
    // moves up to 0x80 in seven shifts, and the eighth drops that bit and leaves 0x85. The cast
    // discards the bit shifted out of the byte.
    uint8_t crc = 0;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int i = 0; i < 8; ++i) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x85 : crc << 1);
    }
    return crc;
}

// Runs one block per case and compares all 64 bytes, so bytes that must stay untouched are checked
// along with the answers.
TEST(Joybus, BlocksAnswerAsTheControllerAndEmptyPortsWould) {
    const ControllerState held{button::kA | button::kStart | button::kCRight, 27, -35};
    struct Case {
        const char* what;
        Block in;
        Block out;
        // Defaults to no pak, so only the case that needs one names it.
        bool rumble_pak = false;
    };
    // An absent channel shows as bit 7 of its receive count, 0x03 becoming 0x83, with its answer
    // bytes left as they were sent. Leading 0xFF bytes are padding and use up no channel, a 0x00
    // byte does use one up, and 0xFE ends the commands.
    const Case cases[] = {
        {"read buttons on channel 1, status on 2-4 (libultra's layout, padding first)",
         block({0xFF, 0x01, 0x04, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,  //
                0xFF, 0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF,        //
                0xFF, 0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF,        //
                0xFF, 0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFE}),
         block({0xFF, 0x01, 0x04, 0x01, 0x90, 0x01, 27,   0xDD,  //
                0xFF, 0x01, 0x83, 0x00, 0xFF, 0xFF, 0xFF,        //
                0xFF, 0x01, 0x83, 0x00, 0xFF, 0xFF, 0xFF,        //
                0xFF, 0x01, 0x83, 0x00, 0xFF, 0xFF, 0xFF, 0xFE},
               0x00)},
        {"status, no pak", block({0x01, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFE}),
         block({0x01, 0x03, 0x00, 0x05, 0x00, 0x00, 0xFE}, 0x00)},
        {"reset answers as status, with the rumble pak", block({0x01, 0x03, 0xFF, 0xEE, 0xEE, 0xEE, 0xFE}),
         block({0x01, 0x03, 0xFF, 0x05, 0x00, 0x01, 0xFE}, 0x00), true},
        {"an unknown command: absent", block({0x01, 0x02, 0x42, 0xEE, 0xEE, 0xFE}),
         block({0x01, 0x82, 0x42, 0xEE, 0xEE, 0xFE}, 0x00)},
        {"0x00 skips channel 1: the read lands on channel 2, absent",
         block({0x00, 0x01, 0x04, 0x01, 0xEE, 0xEE, 0xEE, 0xEE, 0xFE}),
         block({0x00, 0x01, 0x84, 0x01, 0xEE, 0xEE, 0xEE, 0xEE, 0xFE}, 0x00)},
        {"a shorter receive count takes the first answer bytes", block({0x01, 0x02, 0x01, 0xEE, 0xEE, 0xFE}),
         block({0x01, 0x02, 0x01, 0x90, 0x01, 0xFE}, 0x00)},
        {"no run asked: left as written", block({0x01, 0x04, 0x01, 0xEE, 0xEE, 0xEE, 0xEE, 0xFE}, 0x00),
         block({0x01, 0x04, 0x01, 0xEE, 0xEE, 0xEE, 0xEE, 0xFE}, 0x00)},
    };
    for (const Case& c : cases) {
        // A fresh input per case keeps the pak setting of one case from reaching the next. Only
        // port 0 is given a state, so channels 2 to 4 answer as empty.
        ControllerInput input;
        input.set(0, held);
        input.apply({c.rumble_pak, true});
        // run_joybus writes its answers into the block it is given, so it works on a copy of the
        // const case.
        Block ram = c.in;
        run_joybus(ram, input);
        EXPECT_EQ(ram, c.out) << c.what;
    }
}

TEST(Joybus, ABlockRunningPastTheControlByteStopsThere) {
    ControllerInput input;
    input.set(0, {button::kB, 1, 2});
    // Padding up to byte 60, then a read buttons whose answer would reach bytes 63-66.
    Block ram{};
    ram.fill(0xFF);
    // One byte to send, four to receive, command 0x01. The command itself ends at byte 62, so its
    // first answer byte would fall on byte 63.
    ram[60] = 0x01;
    ram[61] = 0x04;
    ram[62] = 0x01;
    // Byte 63 must ask for a run, otherwise the block would stay unchanged without testing the
    // limit.
    ram[63] = 0x01;
    Block expected = ram;
    // Only the control byte changes: it is cleared, no answer byte is stored, and the receive
    // count at byte 61 stays 0x04 without an error bit.
    expected[63] = 0x00;
    run_joybus(ram, input);
    EXPECT_EQ(ram, expected);
}

// Goes through a pak read and two pak writes, first without and then with the rumble pak. Without
// a pak the data CRC comes back inverted, which is how a game can tell that nothing is plugged in.
TEST(Joybus, PakCommandsWithAndWithoutTheRumblePak) {
    for (bool rumble : {false, true}) {
        ControllerInput input;
        input.apply({rumble, true});
        // Read 32 bytes at 0x8000 (its address CRC in the low bits is ignored).
        Block ram = block({0x03, 0x21, 0x02, 0x80, 0x01, 0xFE});
        run_joybus(ram, input);
        // Three sent bytes follow the two counts, so the answer starts at byte 5: 32 data bytes in
        // 5 to 36, then the CRC in 37. That makes the receive count 0x21, or 33.
        const std::vector<uint8_t> data(ram.begin() + 5, ram.begin() + 37);
        const std::vector<uint8_t> expected_data(32, rumble ? 0x80 : 0x00);
        EXPECT_EQ(data, expected_data) << "rumble " << rumble;
        const uint8_t crc = reference_crc(expected_data);
        // The inversion happens in int, so the cast back to a byte is needed before comparing.
        // Without the pak the data is all zero, its CRC is 0x00 and the answer is 0xFF.
        EXPECT_EQ(ram[37], rumble ? crc : static_cast<uint8_t>(~crc)) << "rumble " << rumble;
        EXPECT_EQ(ram[2] & 0x80, 0) << "the controller answers";

        // Write 32 bytes of 0x01 at 0xC000: the motor turns on, then off with zeros.
        for (uint8_t value : {uint8_t{1}, uint8_t{0}}) {
            Block write{};
            // 0x23 is 35 bytes to send: the command, two address bytes and 32 data bytes. The one
            // byte received is the CRC of the data, which lands at byte 37.
            write[0] = 0x23;
            write[1] = 0x01;
            write[2] = 0x03;
            write[3] = 0xC0;
            write[4] = 0x1B;
            for (int i = 0; i < 32; ++i) write[5 + i] = value;
            write[38] = 0xFE;
            write[63] = 0x01;
            // Both writes use the same input, so the write of zeros has to stop a motor that the
            // write of ones started.
            run_joybus(write, input);
            const uint8_t wcrc = reference_crc(std::vector<uint8_t>(32, value));
            EXPECT_EQ(write[37], rumble ? wcrc : static_cast<uint8_t>(~wcrc));
            // Without the rumble pak the motor must stay off even for the write of ones.
            EXPECT_EQ(input.motor(), rumble && value != 0);
        }
    }
}

TEST(Joybus, DataCrcMatchesTheDirectForm) {
    std::vector<uint8_t> ramp(32);
    // The bytes wrap modulo 256 (i = 7 gives 264, stored as 8) and all differ, so bytes taken in
    // the wrong order would show up here, which the constant blocks cannot reveal.
    for (int i = 0; i < 32; ++i) ramp[i] = static_cast<uint8_t>(i * 37 + 5);
    for (const std::vector<uint8_t>& data :
         {std::vector<uint8_t>(32, 0), std::vector<uint8_t>(32, 0x80), std::vector<uint8_t>(32, 0xFF), ramp}) {
        EXPECT_EQ(pak_data_crc(data), reference_crc(data));
    }
    EXPECT_EQ(pak_data_crc(std::vector<uint8_t>(32, 0x80)), 0xB8);  // the rumble pak's identification block
}

// Port 0 counts as plugged in until told otherwise, as the other tests rely on. Once unplugged it
// answers like an empty port: the receive count 0x04 gains bit 7 and the answer bytes keep their
// 0xEE.
TEST(Joybus, UnpluggedControllerOneIsAbsent) {
    ControllerInput input;
    input.set_plugged(0, false);
    Block ram = block({0x01, 0x04, 0x01, 0xEE, 0xEE, 0xEE, 0xEE, 0xFE});
    run_joybus(ram, input);
    EXPECT_EQ(ram[1], 0x84);
    EXPECT_EQ(ram[3], 0xEE);
}

TEST(KeyboardMap, HeldKeysMakeTheControllerState) {
    struct Case {
        // Key code and whether it went down, replayed in order; the state is compared after the
        // last one.
        std::vector<std::pair<uint32_t, bool>> events;
        ControllerState state;
    };
    // An arrow key pushes the stick 80 units along its axis. A key is held or not held, never
    // counted, so two downs from key repeat are undone by a single up.
    const Case cases[] = {
        {{}, {}},
        {{{key::kRight, true}}, {0, 80, 0}},
        {{{key::kUp, true}, {key::kLeft, true}}, {0, -80, 80}},
        {{{key::kLeft, true}, {key::kRight, true}}, {0, 0, 0}},  // opposite keys cancel
        {{{key::kDown, true}, {key::kDown, false}}, {0, 0, 0}},
        {{{'X', true}, {key::kEnter, true}}, {button::kA | button::kStart, 0, 0}},
        {{{'C', true}, {'Z', true}, {'Q', true}, {'E', true}},
         {button::kB | button::kZ | button::kL | button::kR, 0, 0}},
        {{{'W', true}, {'S', true}, {'A', true}, {'D', true}},
         {button::kDUp | button::kDDown | button::kDLeft | button::kDRight, 0, 0}},
        {{{'I', true}, {'K', true}, {'J', true}, {'L', true}},
         {button::kCUp | button::kCDown | button::kCLeft | button::kCRight, 0, 0}},
        {{{'X', true}, {'X', true}, {'X', false}}, {}},  // key repeat, then up
    };
    for (const Case& c : cases) {
        ControllerInput input;
        // The return value says whether the key is bound, and it is true for releases and repeats
        // as well.
        for (auto [key, down] : c.events) EXPECT_TRUE(input.key_event(key, down));
        EXPECT_EQ(input.state(0), c.state);
    }
    ControllerInput input;
    // An unbound key returns false, which leaves the caller free to handle it.
    EXPECT_FALSE(input.key_event(0x1B, true));  // Esc belongs to the window
    EXPECT_FALSE(input.key_event(0x74, true));  // F5 too
    input.key_event('X', true);
    input.key_event(key::kUp, true);
    // Drops keys that are still down without waiting for their up events.
    input.release_keys();
    EXPECT_EQ(input.state(0), ControllerState{});
    // Every key is bound once.
    for (size_t i = 0; i < kKeyboardMapSize; ++i) EXPECT_EQ(keyboard_binding(kKeyboardMap[i].key), static_cast<int>(i));
}

// Host, keyboard and pad each keep their own state for a port, and state() merges them: buttons
// are combined with OR, stick axes are added and then clamped.
TEST(ControllerInput, SourcesAreJoined) {
    ControllerInput input;
    input.set(0, {button::kA, 60, 0}, InputSource::Host);
    input.key_event('C', true);
    input.key_event(key::kRight, true);
    EXPECT_EQ(input.state(0), (ControllerState{button::kA | button::kB, 127, 0}));  // 60 + 80, clamped
    input.set(0, {0, -80, -80}, InputSource::Pad);
    // The pad's state joins the others without replacing them. On x, 60 + 80 - 80 = 60 shows that
    // the clamp comes after the full sum; clamping at 127 along the way would have given 47.
    EXPECT_EQ(input.state(0), (ControllerState{button::kA | button::kB, 60, -80}));
    EXPECT_EQ(input.state(1), ControllerState{});
    // A port number past the four controller ports reads as a neutral state.
    EXPECT_EQ(input.state(7), ControllerState{});
    // Clears the host, keyboard and pad contributions together.
    input.reset();
    EXPECT_EQ(input.state(0), ControllerState{});
}

TEST(PadMap, XInputStateBecomesTheController) {
    struct Case {
        uint16_t buttons;
        uint8_t lt, rt;
        int lx, ly, rx, ry;
        ControllerState state;
    };
    // Full deflection maps to 80 either way, so -32768 gives -80 although its magnitude is one
    // larger than that of 32767. The right stick has no analog counterpart and turns into C
    // buttons; the left trigger is Z, and the right trigger shares R's role.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 0, {}},
        {xinput::kA | xinput::kStart, 0, 0, 0, 0, 0, 0, {button::kA | button::kStart, 0, 0}},
        {xinput::kX, 0, 0, 0, 0, 0, 0, {button::kB, 0, 0}},
        {0, 255, 0, 0, 0, 0, 0, {button::kZ, 0, 0}},
        {0, 0, 0, 32767, -32768, 0, 0, {0, 80, -80}},
        {0, 0, 0, 7000, -7000, 0, 0, {}},  // inside the dead zone
        {0, 0, 0, 0, 0, 32767, -32768, {button::kCRight | button::kCDown, 0, 0}},
        {xinput::kDUp | xinput::kLeftShoulder, 0, 200, 0, 0, 0, 0, {button::kDUp | button::kL | button::kR, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(pad_state(c.buttons, c.lt, c.rt, c.lx, c.ly, c.rx, c.ry), c.state);
    // With XInput's left dead zone of 7849, 20308 - 7849 = 12459 is half of the remaining 32767 -
    // 7849 = 24918, and half of 80 is 40. Scaling starts at the edge of the dead zone, so the
    // stick does not jump on leaving it.
    EXPECT_EQ(pad_axis_to_stick(20308, xinput::kLeftDeadZone), 40);  // half way past the dead zone
}

TEST(ControllerSettings, ReadLikeTheLaunchersFile) {
    struct Case {
        const char* text;
        bool rumble, use_pad, memory_pak = false;
    };
    // An empty file gives the defaults: no rumble, pad in use. Case and spaces do not matter, text
    // after a semicolon is dropped, and a key with no value changes nothing. When a key repeats,
    // the last line wins.
    const Case cases[] = {
        {"", false, true},
        {"# Gex PC Recompilation Unified Settings\nrumble=1\ncontroller_type=auto\n", true, true},
        {"rumble=0\ncontroller_type=keyboard\n", false, false},
        {"Rumble = TRUE ; on\nController_Type = Key Board\n", true, false},
        {"rumble=yes\n", false, true},
        {"rumble\ncontroller_type=\n", false, true},
        {"rumble=1\nrumble=0\n", false, true},
        // pak says what controller 1 holds, over rumble.
        {"rumble=1\npak=memory\n", false, true, true},
        {"pak = Memory\nrumble=1\n", false, true, true},
        {"rumble=1\npak=none\n", false, true},
        {"rumble=0\npak=rumble\n", true, true},
        {"rumble=1\npak=transfer\n", true, true},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        // Parsing takes a stream, so the cases need no file on disk.
        const ControllerSettings s = parse_controller_settings(in);
        EXPECT_EQ(s.rumble, c.rumble) << c.text;
        EXPECT_EQ(s.use_pad, c.use_pad) << c.text;
        // A pak value overrides rumble in whichever order the two lines come, while an unknown one
        // such as transfer leaves the rumble setting in force.
        EXPECT_EQ(s.memory_pak, c.memory_pak) << c.text;
    }
}

}  // namespace
