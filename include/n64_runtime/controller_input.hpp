#pragma once
// The controllers as the PIF sees them. Every input source (a test, the window's keyboard, a game
// pad) writes its own ControllerState for a channel; the PIF reads their union. States are single
// atomic words, so the window thread can write while the program thread reads.
//
// The default keyboard mapping (controller 1) is the table kKeyboardMap below; keys are Windows
// virtual-key codes, plain numbers here, so the mapping is portable and unit-tested:
//   arrow keys  stick (full tilt, opposite keys cancel)
//   X  A        C  B        Z  Z        Enter  Start
//   Q  L        E  R
//   W A S D     D-pad up, left, down, right
//   I J K L     C-up, C-left, C-down, C-right
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "korvix/game_settings.hpp"

namespace n64_rt {

// The button word a read-buttons command answers with.
namespace button {
inline constexpr uint16_t kA = 0x8000, kB = 0x4000, kZ = 0x2000, kStart = 0x1000;
inline constexpr uint16_t kDUp = 0x0800, kDDown = 0x0400, kDLeft = 0x0200, kDRight = 0x0100;
inline constexpr uint16_t kL = 0x0020, kR = 0x0010;
inline constexpr uint16_t kCUp = 0x0008, kCDown = 0x0004, kCLeft = 0x0002, kCRight = 0x0001;
}  // namespace button

// A standard controller's stick reaches about this far at full tilt.
inline constexpr int kStickFullTilt = 80;
inline constexpr unsigned kControllerChannels = 4;

struct ControllerState {
    uint16_t buttons = 0;
    int8_t stick_x = 0;  // right is positive
    int8_t stick_y = 0;  // up is positive

    bool operator==(const ControllerState&) const = default;
};

inline constexpr uint32_t pack_state(ControllerState s) {
    return (static_cast<uint32_t>(s.buttons) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(s.stick_x)) << 8) |
           static_cast<uint8_t>(s.stick_y);
}
inline constexpr ControllerState unpack_state(uint32_t v) {
    return {static_cast<uint16_t>(v >> 16), static_cast<int8_t>(static_cast<uint8_t>(v >> 8)),
            static_cast<int8_t>(static_cast<uint8_t>(v))};
}

// Where a channel's state comes from. Host is any host layer or a test.
enum class InputSource : uint8_t { Host, Keyboard, Pad };
inline constexpr unsigned kInputSourceCount = 3;

// Windows virtual-key codes of the mapped keys (letters are their upper-case ASCII codes).
namespace key {
inline constexpr uint32_t kEnter = 0x0D, kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28;
}

struct KeyBinding {
    uint32_t key;
    const char* name;
    uint16_t button;  // 0 for a stick direction
    int8_t dx, dy;    // stick direction, -1..1
};

// clang-format off
inline constexpr KeyBinding kKeyboardMap[] = {
    {key::kLeft, "Left", 0, -1, 0},
    {key::kRight, "Right", 0, 1, 0},
    {key::kUp, "Up", 0, 0, 1},
    {key::kDown, "Down", 0, 0, -1},
    {'X', "X", button::kA, 0, 0},
    {'C', "C", button::kB, 0, 0},
    {'Z', "Z", button::kZ, 0, 0},
    {key::kEnter, "Enter", button::kStart, 0, 0},
    {'Q', "Q", button::kL, 0, 0},
    {'E', "E", button::kR, 0, 0},
    {'W', "W", button::kDUp, 0, 0},
    {'S', "S", button::kDDown, 0, 0},
    {'A', "A", button::kDLeft, 0, 0},
    {'D', "D", button::kDRight, 0, 0},
    {'I', "I", button::kCUp, 0, 0},
    {'K', "K", button::kCDown, 0, 0},
    {'J', "J", button::kCLeft, 0, 0},
    {'L', "L", button::kCRight, 0, 0},
};
// clang-format on
inline constexpr size_t kKeyboardMapSize = sizeof(kKeyboardMap) / sizeof(kKeyboardMap[0]);
static_assert(kKeyboardMapSize <= 32, "held keys are one bit each in a 32-bit word");

// The index of `key` in kKeyboardMap, or -1.
inline constexpr int keyboard_binding(uint32_t key) {
    for (size_t i = 0; i < kKeyboardMapSize; ++i)
        if (kKeyboardMap[i].key == key) return static_cast<int>(i);
    return -1;
}

// The controller a set of held keys (bit i: kKeyboardMap[i]) makes.
inline constexpr ControllerState keyboard_state(uint32_t held) {
    ControllerState s;
    int dx = 0, dy = 0;
    for (size_t i = 0; i < kKeyboardMapSize; ++i) {
        if (!(held & (1u << i))) continue;
        s.buttons = static_cast<uint16_t>(s.buttons | kKeyboardMap[i].button);
        dx += kKeyboardMap[i].dx;
        dy += kKeyboardMap[i].dy;
    }
    s.stick_x = static_cast<int8_t>(std::clamp(dx, -1, 1) * kStickFullTilt);
    s.stick_y = static_cast<int8_t>(std::clamp(dy, -1, 1) * kStickFullTilt);
    return s;
}

class ControllerInput;

// A host game pad (XInput on Windows). poll() writes its state as InputSource::Pad; it may be
// called often and is expected to limit its own rate.
class HostPad {
public:
    virtual ~HostPad() = default;
    virtual void poll(ControllerInput& input) = 0;
    virtual void rumble(bool on) = 0;
};

// What the settings file says about controllers.
struct ControllerSettings {
    bool rumble = false;      // a rumble pak in controller 1
    bool use_pad = true;      // controller_type other than "keyboard"
    bool memory_pak = false;  // a controller pak in controller 1 (in place of the rumble pak)
};

class ControllerInput {
public:
    ControllerInput() { reset(); }

    // Every source released, channel 1 plugged in alone, no pak; the pad stays.
    void reset() {
        for (auto& channel : states_)
            for (auto& s : channel) s.store(0, std::memory_order_relaxed);
        for (unsigned c = 0; c < kControllerChannels; ++c) plugged_[c].store(c == 0, std::memory_order_relaxed);
        held_keys_.store(0, std::memory_order_relaxed);
        rumble_pak_.store(false, std::memory_order_relaxed);
        memory_pak_.store(false, std::memory_order_relaxed);
        motor_.store(false, std::memory_order_relaxed);
    }

    void set(unsigned channel, ControllerState state, InputSource source = InputSource::Host) {
        if (channel < kControllerChannels)
            states_[channel][static_cast<unsigned>(source)].store(pack_state(state), std::memory_order_relaxed);
    }
    // The union of the sources: buttons or'ed, stick axes added and clamped.
    ControllerState state(unsigned channel) const {
        if (channel >= kControllerChannels) return {};
        ControllerState out;
        int x = 0, y = 0;
        for (const auto& source : states_[channel]) {
            const ControllerState s = unpack_state(source.load(std::memory_order_relaxed));
            out.buttons = static_cast<uint16_t>(out.buttons | s.buttons);
            x += s.stick_x;
            y += s.stick_y;
        }
        out.stick_x = static_cast<int8_t>(std::clamp(x, -127, 127));
        out.stick_y = static_cast<int8_t>(std::clamp(y, -127, 127));
        return out;
    }

    void set_plugged(unsigned channel, bool plugged) {
        if (channel < kControllerChannels) plugged_[channel].store(plugged, std::memory_order_relaxed);
    }
    bool plugged(unsigned channel) const {
        return channel < kControllerChannels && plugged_[channel].load(std::memory_order_relaxed);
    }

    // The window calls this on key down and key up; returns whether the key is mapped.
    bool key_event(uint32_t key, bool down) {
        const int index = keyboard_binding(key);
        if (index < 0) return false;
        const uint32_t bit = 1u << index;
        const uint32_t held = down ? held_keys_.fetch_or(bit) | bit : held_keys_.fetch_and(~bit) & ~bit;
        set(0, keyboard_state(held), InputSource::Keyboard);
        return true;
    }
    // The window lost the keyboard: nothing stays held.
    void release_keys() {
        held_keys_.store(0);
        set(0, {}, InputSource::Keyboard);
    }

    void set_pad(std::unique_ptr<HostPad> pad) { pad_ = std::move(pad); }
    // Fresh pad state before the PIF answers.
    void poll() {
        if (pad_ && use_pad_) pad_->poll(*this);
    }

    void apply(const ControllerSettings& settings) {
        rumble_pak_.store(settings.rumble && !settings.memory_pak, std::memory_order_relaxed);
        memory_pak_.store(settings.memory_pak, std::memory_order_relaxed);
        use_pad_ = settings.use_pad;
    }
    bool rumble_pak() const { return rumble_pak_.load(std::memory_order_relaxed); }
    // A controller pak in controller 1: its memory is the save memory's (save_pak.hpp).
    bool memory_pak() const { return memory_pak_.load(std::memory_order_relaxed); }
    // The rumble pak's motor, driven by the program through pak writes.
    void set_motor(bool on) {
        if (motor_.exchange(on) != on && pad_) pad_->rumble(on);
    }
    bool motor() const { return motor_.load(std::memory_order_relaxed); }

private:
    std::array<std::array<std::atomic<uint32_t>, kInputSourceCount>, kControllerChannels> states_;
    std::array<std::atomic<bool>, kControllerChannels> plugged_;
    std::atomic<uint32_t> held_keys_{0};
    std::atomic<bool> rumble_pak_{false};
    std::atomic<bool> memory_pak_{false};
    std::atomic<bool> motor_{false};
    std::unique_ptr<HostPad> pad_;
    bool use_pad_ = true;
};

// Reads the controller keys of a "korvix.ini" by the launcher's own rules (korvix/game_settings.hpp):
// rumble is on for "1" or "true", and controller_type "keyboard" leaves the game pad out. pak
// chooses what controller 1 holds, over rumble: "memory" a controller pak, "rumble" a rumble pak,
// "none" nothing. Keys the text does not hold keep the values of `settings`.
inline ControllerSettings parse_controller_settings(std::istream& in, ControllerSettings settings = {}) {
    korvix::GameSettings file;
    file.rumble = settings.rumble;
    file.controller_type = settings.use_pad ? "auto" : "keyboard";
    file.pak = settings.memory_pak ? "memory" : "";
    korvix::parse_settings(in, file);
    settings.rumble = file.pak.empty() ? file.rumble : file.pak == "rumble";
    settings.memory_pak = file.pak == "memory";
    settings.use_pad = file.controller_type != "keyboard";
    return settings;
}

}  // namespace n64_rt
