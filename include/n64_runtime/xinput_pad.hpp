#pragma once
// A game pad through XInput, as controller 1. Windows only: elsewhere make_host_pad gives none.
// The DLL is loaded at run time (xinput1_4, then xinput1_3, then xinput9_1_0), so a machine
// without it simply has no pad. Pad to controller, by the table kPadMap:
//   left stick  stick            right stick  C buttons
//   A  A     B / X  B     left trigger  Z     right trigger  R     Start  Start
//   LB  L    RB  R        D-pad  D-pad
#include <cstdint>
#include <memory>

#include "n64_runtime/controller_input.hpp"
#include "n64_runtime/win32_api.hpp"

namespace n64_rt {

// XInput's wButtons bits, as its header defines them.
namespace xinput {
inline constexpr uint16_t kDUp = 0x0001, kDDown = 0x0002, kDLeft = 0x0004, kDRight = 0x0008, kStart = 0x0010,
                          kBack = 0x0020, kLeftShoulder = 0x0100, kRightShoulder = 0x0200, kA = 0x1000, kB = 0x2000,
                          kX = 0x4000, kY = 0x8000;
inline constexpr int kLeftDeadZone = 7849, kRightDeadZone = 8689;
inline constexpr uint8_t kTriggerThreshold = 30;
}  // namespace xinput

struct PadBinding {
    uint16_t pad_button;
    uint16_t button;
};

// clang-format off
inline constexpr PadBinding kPadMap[] = {
    {xinput::kA, button::kA},           {xinput::kB, button::kB},
    {xinput::kX, button::kB},           {xinput::kStart, button::kStart},
    {xinput::kLeftShoulder, button::kL}, {xinput::kRightShoulder, button::kR},
    {xinput::kDUp, button::kDUp},       {xinput::kDDown, button::kDDown},
    {xinput::kDLeft, button::kDLeft},   {xinput::kDRight, button::kDRight},
};
// clang-format on

// A pad axis (-32768..32767) as a stick axis (about -80..80), with the dead zone taken out.
inline constexpr int8_t pad_axis_to_stick(int value, int dead_zone) {
    if (value > -dead_zone && value < dead_zone) return 0;
    const int sign = value < 0 ? -1 : 1;
    const int magnitude = (value < 0 ? -value : value) - dead_zone;
    const int range = 32767 - dead_zone;
    const int out = magnitude * kStickFullTilt / range;
    return static_cast<int8_t>(sign * (out > kStickFullTilt ? kStickFullTilt : out));
}

// The controller a pad's state makes.
inline constexpr ControllerState pad_state(uint16_t pad_buttons, uint8_t left_trigger, uint8_t right_trigger,
                                           int left_x, int left_y, int right_x, int right_y) {
    ControllerState s;
    for (const PadBinding& b : kPadMap)
        if (pad_buttons & b.pad_button) s.buttons = static_cast<uint16_t>(s.buttons | b.button);
    if (left_trigger > xinput::kTriggerThreshold) s.buttons = static_cast<uint16_t>(s.buttons | button::kZ);
    if (right_trigger > xinput::kTriggerThreshold) s.buttons = static_cast<uint16_t>(s.buttons | button::kR);
    const int half = 16384;
    if (right_x >= half) s.buttons = static_cast<uint16_t>(s.buttons | button::kCRight);
    if (right_x <= -half) s.buttons = static_cast<uint16_t>(s.buttons | button::kCLeft);
    if (right_y >= half) s.buttons = static_cast<uint16_t>(s.buttons | button::kCUp);
    if (right_y <= -half) s.buttons = static_cast<uint16_t>(s.buttons | button::kCDown);
    s.stick_x = pad_axis_to_stick(left_x, xinput::kLeftDeadZone);
    s.stick_y = pad_axis_to_stick(left_y, xinput::kLeftDeadZone);
    return s;
}

#ifdef _WIN32

class XInputPad final : public HostPad {
public:
    XInputPad() {
        for (const char* name : {"xinput1_4.dll", "xinput1_3.dll", "xinput9_1_0.dll"}) {
            module_ = LoadLibraryA(name);
            if (module_) break;
        }
        if (!module_) return;
        get_state_ = reinterpret_cast<GetStateFn>(reinterpret_cast<void*>(GetProcAddress(module_, "XInputGetState")));
        set_state_ = reinterpret_cast<SetStateFn>(reinterpret_cast<void*>(GetProcAddress(module_, "XInputSetState")));
    }
    ~XInputPad() override {
        if (module_) FreeLibrary(module_);
    }
    XInputPad(const XInputPad&) = delete;
    XInputPad& operator=(const XInputPad&) = delete;

    bool available() const { return get_state_ != nullptr; }

    void poll(ControllerInput& input) override {
        if (!get_state_) return;
        // Asking about a pad that is not there is slow: while none answers, ask once a second.
        const ULONGLONG now = GetTickCount64();
        if (now - last_poll_ms_ < (connected_ ? kPollMs : kRetryMs)) return;
        last_poll_ms_ = now;
        State state{};
        connected_ = get_state_(0, &state) == 0;
        if (!connected_) {
            input.set(0, {}, InputSource::Pad);
            return;
        }
        const Gamepad& g = state.gamepad;
        input.set(0,
                  pad_state(g.buttons, g.left_trigger, g.right_trigger, g.thumb_lx, g.thumb_ly, g.thumb_rx, g.thumb_ry),
                  InputSource::Pad);
    }

    void rumble(bool on) override {
        if (!set_state_ || !connected_) return;
        Vibration v{static_cast<WORD>(on ? 0xC000 : 0), static_cast<WORD>(on ? 0xC000 : 0)};
        set_state_(0, &v);
    }

private:
    // XInput's structures, laid out as its header has them.
    struct Gamepad {
        WORD buttons;
        BYTE left_trigger, right_trigger;
        SHORT thumb_lx, thumb_ly, thumb_rx, thumb_ry;
    };
    struct State {
        DWORD packet;
        Gamepad gamepad;
    };
    struct Vibration {
        WORD left, right;
    };
    using GetStateFn = DWORD(WINAPI*)(DWORD, State*);
    using SetStateFn = DWORD(WINAPI*)(DWORD, Vibration*);
    static constexpr ULONGLONG kPollMs = 4, kRetryMs = 1000;

    HMODULE module_ = nullptr;
    GetStateFn get_state_ = nullptr;
    SetStateFn set_state_ = nullptr;
    ULONGLONG last_poll_ms_ = 0;
    bool connected_ = true;  // the first poll asks at once
};

inline std::unique_ptr<HostPad> make_host_pad() {
    auto pad = std::make_unique<XInputPad>();
    if (!pad->available()) return nullptr;
    return pad;
}

#else

inline std::unique_ptr<HostPad> make_host_pad() { return nullptr; }

#endif

}  // namespace n64_rt
