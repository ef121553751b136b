/*
 * Keeps the window's look in constant tables, with small functions that select from them. An
 * action button's id leads through button_style to a row of kButtonColours, from which
 * button_paint takes the colours for the button's state; card_text assembles a game's card lines
 * from kGameTexts. Positions are relative to the client area, and row order matters: controls are
 * listed as they are created, paint rows from back to front.
 */
#pragma once
// The launcher window as data: fonts, colours, the eleven controls, the paint list, the action
// button colours and the per-game texts. Portable (no Win32 types), so tests can walk every row.
#include <array>
#include <cstdint>
#include <string>

namespace launcher {

// Channels from 0 to 255. The defaulted comparison is constexpr, so colours can also be compared
// at compile time.
struct Rgb {
    uint8_t r, g, b;
    constexpr bool operator==(const Rgb&) const = default;
};

// Edges, not a size: the first card, {28, 84, 372, 276}, is 344 wide and 192 high.
struct Rect {
    int left, top, right, bottom;
};

inline constexpr const char* kWindowClassName = "GexVellumarCustomLauncher";
inline constexpr const char* kWindowTitle = "Gex: The Vellumar Collection";
// The area inside the frame and title bar. The paint rows reach x 732 and y 500, so a row moved
// further out needs a larger area.
inline constexpr int kClientWidth = 760;
inline constexpr int kClientHeight = 502;
inline constexpr const char* kInitialStatus = "Ready to enter the Vellumar.";
inline constexpr const char* kRomCanceledStatus = "ROM selection canceled.";

inline constexpr Rgb kBackgroundColour{14, 16, 26};
inline constexpr Rgb kControlColour{22, 26, 42};
inline constexpr Rgb kScanLineColour{18, 21, 34};
inline constexpr Rgb kControlTextColour{220, 228, 248};
inline constexpr int kScanLineStep = 4;

// The enumerators stand in the same order as the rows of kFonts, so a kind's value is also its row
// number. Add or move a kind in both places.
enum class FontKind : uint8_t { Title, Section, CardTitle, Body, Button };

struct FontSpec {
    FontKind kind;
    int height;
    // On the Windows scale up to 900, where 400 is normal and 700 is bold.
    int weight;
};

// All five share the face, ClearType quality and the Swiss family.
inline constexpr const char* kFontFace = "Segoe UI";
inline constexpr std::array<FontSpec, 5> kFonts = {{
    {FontKind::Title, 28, 900},
    {FontKind::Section, 15, 600},
    {FontKind::CardTitle, 20, 700},
    {FontKind::Body, 15, 400},
    {FontKind::Button, 16, 700},
}};

enum class ControlKind : uint8_t { DropDown, CheckBox, ActionButton };
// Which setting a list or box edits; None for the action buttons.
enum class SettingField : uint8_t { Resolution, Scale, Filter, Aspect, Controller, Fullscreen, Rumble, None };

struct ControlSpec {
    int id;
    ControlKind kind;
    // Empty for the lists, whose labels are paint rows instead: the resolution list at y 326 has
    // its label at y 330. Moving a list means moving its label too.
    const char* text;
    int x, y, width, height;  // a list's height is its dropped-down height
    FontKind font;
    SettingField field;
};

// Named because button_style switches on them. The lists and boxes carry plain numbers from 201 to
// 207 in kControls, and ids must stay distinct across both groups.
inline constexpr int kPlayGex64 = 101;
inline constexpr int kPlayGex3 = 102;
inline constexpr int kBuildGex64 = 103;
inline constexpr int kBuildGex3 = 104;

// In creation order.
inline constexpr std::array<ControlSpec, 11> kControls = {{
    {201, ControlKind::DropDown, "", 185, 326, 175, 220, FontKind::Body, SettingField::Resolution},
    {202, ControlKind::DropDown, "", 185, 364, 175, 120, FontKind::Body, SettingField::Scale},
    {203, ControlKind::DropDown, "", 535, 326, 185, 120, FontKind::Body, SettingField::Filter},
    {204, ControlKind::DropDown, "", 535, 364, 185, 100, FontKind::Body, SettingField::Aspect},
    {207, ControlKind::DropDown, "", 185, 402, 225, 160, FontKind::Body, SettingField::Controller},
    {205, ControlKind::CheckBox, "Borderless Fullscreen (Alt+Enter)", 46, 442, 270, 24, FontKind::Body,
     SettingField::Fullscreen},
    {206, ControlKind::CheckBox, "XInput Rumble Pak Vibration", 392, 442, 270, 24, FontKind::Body,
     SettingField::Rumble},
    {kPlayGex64, ControlKind::ActionButton, "PLAY GEX 64", 48, 218, 178, 40, FontKind::Button, SettingField::None},
    {kBuildGex64, ControlKind::ActionButton, "BUILD GEX 64", 234, 218, 118, 40, FontKind::Button, SettingField::None},
    {kPlayGex3, ControlKind::ActionButton, "PLAY GEX 3", 408, 218, 178, 40, FontKind::Button, SettingField::None},
    {kBuildGex3, ControlKind::ActionButton, "BUILD GEX 3", 594, 218, 118, 40, FontKind::Button, SettingField::None},
}};

enum class PaintKind : uint8_t { Text, Card };
// Fixed takes the row's own text; the other sources stand for text that changes while the launcher
// runs.
enum class TextSource : uint8_t { Fixed, Status, CardText1, CardText2, Detail };
// DrawText treats an ampersand as an underline mark unless told otherwise. The NoPrefix form is
// for rows that must show one, such as the settings heading or a log path.
enum class TextFormat : uint8_t { SingleLine, SingleLineRight, WordWrap, SingleLineNoPrefix };

// A Card row uses `colour` as the fill and `outline` as the outline; a Text row ignores `outline`.
struct PaintItem {
    PaintKind kind;
    TextSource source;
    // Null in Card rows and in Text rows whose source is not Fixed.
    const char* text;
    FontKind font;
    Rgb colour;
    Rgb outline;
    Rect rect;
    TextFormat format;
};

inline constexpr int kCardCorner = 16;
inline constexpr int kCardOutlineWidth = 2;
inline constexpr int kButtonCorner = 10;
inline constexpr int kButtonOutlineWidth = 2;

// Shared by the labels of the five lists.
inline constexpr Rgb kLabelColour{215, 224, 245};
// Fills the unused outline column of Text rows; it does not ask for a black outline.
inline constexpr Rgb kNoOutline{0, 0, 0};

// Painted in this order over the background and the scan lines.
// clang-format off
inline constexpr std::array<PaintItem, 17> kPaintItems = {{
    {PaintKind::Text, TextSource::Fixed, "GEX: THE VELLUMAR COLLECTION", FontKind::Title, {64, 232, 96}, kNoOutline,
     {28, 16, 515, 50}, TextFormat::SingleLine},
    {PaintKind::Text, TextSource::Fixed, "HIT ESC IN GAME TO EXIT GAME", FontKind::Button, {64, 232, 96}, kNoOutline,
     {515, 22, 732, 48}, TextFormat::SingleLineRight},
    {PaintKind::Text, TextSource::Status, nullptr, FontKind::Section, {245, 200, 56}, kNoOutline, {30, 50, 730, 72},
     TextFormat::SingleLine},
    {PaintKind::Card, TextSource::Fixed, nullptr, FontKind::Body, {20, 28, 34}, {52, 215, 88}, {28, 84, 372, 276},
     TextFormat::SingleLine},
    {PaintKind::Text, TextSource::Fixed, "GEX 64: ENTER THE GECKO", FontKind::CardTitle, {85, 245, 115}, kNoOutline,
     {48, 100, 352, 128}, TextFormat::SingleLine},
    {PaintKind::Text, TextSource::CardText1, nullptr, FontKind::Body, {185, 215, 195}, kNoOutline,
     {48, 134, 352, 206}, TextFormat::WordWrap},
    {PaintKind::Card, TextSource::Fixed, nullptr, FontKind::Body, {32, 20, 30}, {230, 62, 82}, {388, 84, 732, 276},
     TextFormat::SingleLine},
    {PaintKind::Text, TextSource::Fixed, "GEX 3: DEEP COVER GECKO", FontKind::CardTitle, {255, 105, 120}, kNoOutline,
     {408, 100, 712, 128}, TextFormat::SingleLine},
    {PaintKind::Text, TextSource::CardText2, nullptr, FontKind::Body, {225, 195, 202}, kNoOutline,
     {408, 134, 712, 206}, TextFormat::WordWrap},
    {PaintKind::Card, TextSource::Fixed, nullptr, FontKind::Body, {22, 26, 42}, {75, 92, 138}, {28, 290, 732, 480},
     TextFormat::SingleLine},
    {PaintKind::Text, TextSource::Fixed, "GRAPHICS & CONTROLLER SETTINGS (korvix.ini)", FontKind::Section,
     {140, 175, 255}, kNoOutline, {46, 298, 450, 318}, TextFormat::SingleLineNoPrefix},
    {PaintKind::Text, TextSource::Fixed, "Display Resolution:", FontKind::Body, kLabelColour, kNoOutline,
     {46, 330, 180, 352}, TextFormat::SingleLine},
    {PaintKind::Text, TextSource::Fixed, "Internal Scale:", FontKind::Body, kLabelColour, kNoOutline,
     {46, 368, 180, 390}, TextFormat::SingleLine},
    {PaintKind::Text, TextSource::Fixed, "Texture Smoothing:", FontKind::Body, kLabelColour, kNoOutline,
     {392, 330, 530, 352}, TextFormat::SingleLine},
    {PaintKind::Text, TextSource::Fixed, "Aspect Ratio:", FontKind::Body, kLabelColour, kNoOutline,
     {392, 368, 530, 390}, TextFormat::SingleLine},
    {PaintKind::Text, TextSource::Fixed, "Controller Type:", FontKind::Body, kLabelColour, kNoOutline,
     {46, 406, 180, 428}, TextFormat::SingleLine},
    // Below the settings panel: where the log of a failed build is; empty otherwise.
    {PaintKind::Text, TextSource::Detail, nullptr, FontKind::Body, {160, 168, 190}, kNoOutline, {30, 482, 730, 500},
     TextFormat::SingleLineNoPrefix},
}};
// clang-format on

enum class ButtonStyle : uint8_t { Disabled, PlayGex64, PlayGex3, Build, Other };

// One row per style. button_paint picks one of the three fills, while outline and text stay the
// same in every state of that style.
struct ButtonColours {
    ButtonStyle style;
    Rgb pressed, highlighted, normal, outline, text;
};

// Disabled and Other repeat one fill three times, so pressing or hovering does not change them.
// Every style needs a row here, since button_paint finds it by searching.
inline constexpr std::array<ButtonColours, 5> kButtonColours = {{
    {ButtonStyle::Disabled, {45, 48, 58}, {45, 48, 58}, {45, 48, 58}, {75, 80, 95}, {140, 145, 160}},
    {ButtonStyle::PlayGex64, {28, 130, 52}, {56, 215, 86}, {40, 178, 68}, {120, 255, 145}, {10, 22, 14}},
    {ButtonStyle::PlayGex3, {155, 28, 42}, {230, 58, 76}, {196, 40, 56}, {255, 130, 140}, {255, 248, 248}},
    {ButtonStyle::Build, {165, 125, 18}, {245, 198, 42}, {212, 168, 28}, {255, 232, 125}, {22, 18, 8}},
    {ButtonStyle::Other, {36, 42, 62}, {36, 42, 62}, {36, 42, 62}, {90, 105, 145}, {240, 245, 255}},
}};

// Several flags can be set at once; button_paint ranks them as disabled, then selected, then hot.
struct ButtonState {
    bool disabled = false;
    bool selected = false;  // ODS_SELECTED
    bool hot = false;       // ODS_HOTLIGHT
};

// The colours one action button is painted with.
struct ButtonPaint {
    Rgb fill, outline, text;
};

// Disabled is tested before the id, so a disabled button loses its game's colours whichever one it
// is.
constexpr ButtonStyle button_style(int id, bool disabled) {
    if (disabled) return ButtonStyle::Disabled;
    switch (id) {
    case kPlayGex64: return ButtonStyle::PlayGex64;
    case kPlayGex3: return ButtonStyle::PlayGex3;
    case kBuildGex64:
    case kBuildGex3: return ButtonStyle::Build;
    default: return ButtonStyle::Other;
    }
}

constexpr ButtonPaint button_paint(int id, ButtonState state) {
    const bool pressed = state.selected && !state.disabled;
    const bool highlighted = !state.disabled && (state.selected || state.hot);
    const ButtonStyle style = button_style(id, state.disabled);
    for (const ButtonColours& row : kButtonColours) {
        if (row.style != style) continue;
        // For kPlayGex64, hot alone gives {56, 215, 86}; hot and selected together give the
        // pressed fill {28, 130, 52}.
        const Rgb fill = pressed ? row.pressed : highlighted ? row.highlighted : row.normal;
        return {fill, row.outline, row.text};
    }
    // Reached only by a style without a row in kButtonColours, which would be painted black
    // throughout.
    return {};
}

// Everything the window says differently per game; game number 1 selects index 0, any other 1.
struct GameTexts {
    const char* building;
    const char* succeeded;
    const char* failed;
    // This line and needs_build_line end in a newline because card_text joins the parts without
    // adding any; last_line closes the text and has none.
    const char* ready_line;
    const char* needs_build_line;
    const char* last_line;
};

inline constexpr const char* kCardTextFirstLine = "Native N64 Static Recompilation\n";

// Row 0 belongs to game 1. The executable names are plain text, not taken from
// LauncherPaths::game_exe, so renaming an executable means editing them here too.
inline constexpr std::array<GameTexts, 2> kGameTexts = {{
    {"Building Gex 64: Enter the Gecko (Release) in background...", "Gex 64 Release build succeeded!",
     "Gex 64 build failed.", "Status: READY (NX2E_Recomp.exe)\n", "Status: NEEDS BUILD (Click BUILD GEX 64)\n",
     "Hotkeys: F5 Scale | F6 Filter | F7 Aspect"},
    {"Building Gex 3: Deep Cover Gecko (Release) in background...", "Gex 3 Release build succeeded!",
     "Gex 3 build failed.", "Status: READY (NX3E_Recomp.exe)\n", "Status: NEEDS BUILD (Click BUILD GEX 3)\n",
     "Controller Pak + Rumble Pak Enabled"},
}};

inline const GameTexts& game_texts(int game_number) { return kGameTexts[game_number == 1 ? 0 : 1]; }

// Gives three lines; for game 1 without its executable the middle one is "Status: NEEDS BUILD
// (Click BUILD GEX 64)". The caller tests for the file and passes the answer in, which keeps disk
// access out of this header.
inline std::string card_text(int game_number, bool exe_exists) {
    const GameTexts& texts = game_texts(game_number);
    std::string text = kCardTextFirstLine;
    text += exe_exists ? texts.ready_line : texts.needs_build_line;
    text += texts.last_line;
    return text;
}

}  // namespace launcher
