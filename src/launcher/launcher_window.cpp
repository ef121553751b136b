/*
 * Builds, paints and runs the launcher's single window from the tables kControls, kFonts and
 * kPaintItems. Creation turns the tables into GDI objects and child controls, whose handles sit in
 * window_state() at the same index as their table entry. Button commands first save the controls'
 * settings and then start a play or build; the build's end comes back as a posted message that
 * re-enables the buttons and updates the texts. Painting draws from the shared state, so a change
 * becomes visible by storing it and invalidating the window.
 */
#include "launcher_window.hpp"

#include <commctrl.h>
#include <uxtheme.h>

#include "launcher_win32.hpp"

namespace launcher {

namespace {

COLORREF colour(Rgb rgb) { return RGB(rgb.r, rgb.g, rgb.b); }

RECT to_rect(const Rect& r) { return {r.left, r.top, r.right, r.bottom}; }

constexpr DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// Returns the position in kControls, which is also the position in state.controls; an unknown id
// gives kControls.size(), which callers must test before indexing.
size_t control_index(int id) {
    for (size_t i = 0; i < kControls.size(); ++i) {
        if (kControls[i].id == id) return i;
    }
    return kControls.size();
}

// Relies on state.fonts being filled in kFonts order. Without a match the result is nullptr, which
// WM_SETFONT takes as the system font.
HFONT font_of(const LauncherWindowState& state, FontKind kind) {
    for (size_t i = 0; i < kFonts.size(); ++i) {
        if (kFonts[i].kind == kind) return state.fonts[i];
    }
    return nullptr;
}

const std::vector<SettingChoice>& list_for(SettingField field) {
    switch (field) {
    case SettingField::Resolution: return resolution_list();
    case SettingField::Scale: return scale_list();
    case SettingField::Filter: return filter_list();
    case SettingField::Aspect: return aspect_list();
    // Fields without a list of their own also end here, so only drop-down fields should be passed.
    default: return controller_list();
    }
}

// Drop-downs give their list index, check boxes 1 or 0. The -1 passes through to CB_SETCURSEL,
// which then leaves the list with nothing selected.
int selection_for(const ControlSelections& selections, SettingField field) {
    switch (field) {
    case SettingField::Resolution: return selections.resolution;
    case SettingField::Scale: return selections.scale;
    case SettingField::Filter: return selections.filter;
    case SettingField::Aspect: return selections.aspect;
    case SettingField::Controller: return selections.controller;
    case SettingField::Fullscreen: return selections.fullscreen ? 1 : 0;
    case SettingField::Rumble: return selections.rumble ? 1 : 0;
    case SettingField::None: break;
    }
    return -1;
}

// Runs before create_controls, which hands these fonts to the controls; delete_objects releases
// everything made here.
void create_objects(LauncherWindowState& state) {
    state.background_brush = CreateSolidBrush(colour(kBackgroundColour));
    state.control_brush = CreateSolidBrush(colour(kControlColour));
    for (size_t i = 0; i < kFonts.size(); ++i) {
        state.fonts[i] = CreateFontA(kFonts[i].height, 0, 0, 0, kFonts[i].weight, FALSE, FALSE, FALSE,
                                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                                     DEFAULT_PITCH | FF_SWISS, kFontFace);
    }
}

void delete_objects(LauncherWindowState& state) {
    DeleteObject(state.background_brush);
    DeleteObject(state.control_brush);
    state.background_brush = state.control_brush = nullptr;
    for (HFONT& font : state.fonts) {
        DeleteObject(font);
        font = nullptr;
    }
}

void create_controls(HWND window, LauncherWindowState& state) {
    const HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(window, GWLP_HINSTANCE));
    const ControlSelections selections = selections_for(state.settings);
    for (size_t i = 0; i < kControls.size(); ++i) {
        const ControlSpec& spec = kControls[i];
        const char* window_class = spec.kind == ControlKind::DropDown ? "COMBOBOX" : "BUTTON";
        DWORD style = WS_CHILD | WS_VISIBLE;
        switch (spec.kind) {
        case ControlKind::DropDown: style |= WS_VSCROLL | CBS_DROPDOWNLIST; break;
        case ControlKind::CheckBox: style |= BS_AUTOCHECKBOX; break;
        case ControlKind::ActionButton: style |= BS_OWNERDRAW; break;
        }
        // For a child window the menu parameter carries the control id, which later comes back in
        // WM_COMMAND and WM_DRAWITEM.
        HWND control = CreateWindowExA(0, window_class, spec.text, style, spec.x, spec.y, spec.width, spec.height,
                                       window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec.id)), instance,
                                       nullptr);
        state.controls[i] = control;
        const WPARAM font = reinterpret_cast<WPARAM>(font_of(state, spec.font));
        switch (spec.kind) {
        case ControlKind::DropDown:
            // The strings are added in list order and the style does not sort, so a combo box
            // index is the index into the setting's list. They must be in place before
            // CB_SETCURSEL can select one.
            for (const SettingChoice& choice : list_for(spec.field)) {
                SendMessageA(control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choice.shown));
            }
            SendMessageA(control, CB_SETCURSEL, static_cast<WPARAM>(selection_for(selections, spec.field)), 0);
            SendMessageA(control, WM_SETFONT, font, TRUE);
            break;
        case ControlKind::CheckBox:
            // Themed check boxes ignore the control colours; the dark panel needs the classic look.
            SetWindowTheme(control, L"", L"");
            SendMessageA(control, WM_SETFONT, font, TRUE);
            SendMessageA(control, BM_SETCHECK, selection_for(selections, spec.field) ? BST_CHECKED : BST_UNCHECKED,
                         0);
            break;
        case ControlKind::ActionButton: SendMessageA(control, WM_SETFONT, font, TRUE); break;
        }
    }
}

UINT text_format(TextFormat format) {
    switch (format) {
    case TextFormat::SingleLine: return DT_SINGLELINE;
    case TextFormat::SingleLineRight: return DT_SINGLELINE | DT_RIGHT;
    case TextFormat::WordWrap: return DT_WORDBREAK;
    case TextFormat::SingleLineNoPrefix: return DT_SINGLELINE | DT_NOPREFIX;
    }
    return DT_SINGLELINE;
}

// Draws back to front: background, scan lines, then kPaintItems in table order, so a card must
// stand before the texts that lie on it.
void paint(HWND window, LauncherWindowState& state) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    FillRect(dc, &client, state.background_brush);

    HPEN scan_pen = CreatePen(PS_SOLID, 1, colour(kScanLineColour));
    HGDIOBJ old_pen = SelectObject(dc, scan_pen);
    for (int y = 0; y < client.bottom; y += kScanLineStep) {
        MoveToEx(dc, 0, y, nullptr);
        LineTo(dc, client.right, y);
    }
    // A pen must not be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(dc, old_pen);
    DeleteObject(scan_pen);

    SetBkMode(dc, TRANSPARENT);
    const std::vector<PaintText> texts = resolve_paint_texts(state);
    // Counts text items only, in step with resolve_paint_texts, which skips cards. For card, text,
    // card, text the two texts are entries 0 and 1.
    size_t next_text = 0;
    for (const PaintItem& item : kPaintItems) {
        RECT rect = to_rect(item.rect);
        if (item.kind == PaintKind::Card) {
            draw_card(dc, rect, kCardCorner, colour(item.colour), colour(item.outline), kCardOutlineWidth);
            continue;
        }
        // The index advances before the empty check; otherwise an empty status would shift every
        // later text to the wrong item.
        const std::string& text = texts[next_text++].text;
        if (text.empty()) continue;
        HGDIOBJ old_font = SelectObject(dc, font_of(state, item.font));
        SetTextColor(dc, colour(item.colour));
        DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &rect, text_format(item.format));
        SelectObject(dc, old_font);
    }
    EndPaint(window, &ps);
}

// Appends the stored reason to the game's failure text: NoRom adds "No valid N64 ROM selected."
// after a space. With no stored outcome the general text stands alone.
std::string failure_status(int game_number) {
    std::string text = game_texts(game_number).failed;
    const auto outcome = last_build_outcome();
    if (outcome && *outcome != BuildOutcome::Succeeded) {
        text += ' ';
        text += build_reason_text(*outcome);
    }
    return text;
}

// Runs on the window thread when the worker's post is dispatched. The busy flag is released before
// the optional launch, so the build no longer counts as running by then.
void on_build_done(HWND window, WPARAM wparam) {
    LauncherWindowState& state = window_state();
    build_busy.exchange(false);
    set_action_buttons_enabled(true);
    // For example, 0x203 decodes to success, launch afterwards, game 2; 0x100 is a failed build of
    // game 1.
    const BuildDone done = decode_build_done(wparam);
    const size_t index = game_index(done.game_number);
    if (done.success) {
        state.detail_text.clear();
        set_status(window, game_texts(done.game_number).succeeded);
        if (done.launch_after) launch_step(window, done.game_number);
        return;
    }
    const std::filesystem::path log = build_log_path(state.paths.project_dir[index]);
    // The log is named only when it exists on disk, so the detail line never points to an absent
    // file.
    state.detail_text = path_exists(log) ? "Build log: " + narrow_path(log) : std::string();
    set_status(window, failure_status(done.game_number));
}

// Handles the four action buttons; commands from lists and check boxes fall through, so changing
// one saves nothing until the next capture. Capturing comes first so that the settings file is
// written before the game or build starts.
void on_command(HWND window, int id) {
    switch (id) {
    case kPlayGex64:
    case kPlayGex3:
        capture_settings_from_controls();
        play_flow(window, id == kPlayGex64 ? 1 : 2);
        break;
    case kBuildGex64:
    case kBuildGex3:
        capture_settings_from_controls();
        start_build(window, id == kBuildGex64 ? 1 : 2, false);
        break;
    default: break;
    }
}

}  // namespace

// One instance for the whole process, made on first use. The build worker reads its paths too, so
// changes to them during a build need care.
LauncherWindowState& window_state() {
    static LauncherWindowState state;
    return state;
}

// True from the claim in start_build until return_to_idle or on_build_done clears it.
std::atomic<bool> build_busy{false};

// Gives nullptr for an unknown id, and also before creation and after WM_DESTROY, when the stored
// handles are null.
HWND control_window(int id) {
    const size_t index = control_index(id);
    return index < kControls.size() ? window_state().controls[index] : nullptr;
}

void set_action_buttons_enabled(bool enabled) {
    for (int id : {kPlayGex64, kPlayGex3, kBuildGex64, kBuildGex3}) EnableWindow(control_window(id), enabled);
}

void set_status(HWND window, std::string text) {
    window_state().status_text = std::move(text);
    // No erase is requested because paint() refills the whole client area, which avoids flicker.
    // The repaint also looks up the game executables again, so the card texts follow a finished
    // build.
    InvalidateRect(window, nullptr, FALSE);
}

ControlSelections read_control_selections() {
    ControlSelections selections;
    for (const ControlSpec& spec : kControls) {
        HWND control = control_window(spec.id);
        // Both queries go to every control, whatever its class; the switch keeps only the answer
        // that fits the field. A list without a selection answers CB_ERR, which is -1, the same
        // value ControlSelections uses for "no selection".
        const int list = static_cast<int>(SendMessageA(control, CB_GETCURSEL, 0, 0));
        const bool checked = SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
        switch (spec.field) {
        case SettingField::Resolution: selections.resolution = list; break;
        case SettingField::Scale: selections.scale = list; break;
        case SettingField::Filter: selections.filter = list; break;
        case SettingField::Aspect: selections.aspect = list; break;
        case SettingField::Controller: selections.controller = list; break;
        case SettingField::Fullscreen: selections.fullscreen = checked; break;
        case SettingField::Rumble: selections.rumble = checked; break;
        case SettingField::None: break;
        }
    }
    return selections;
}

void capture_settings_from_controls() {
    LauncherWindowState& state = window_state();
    apply_selections(read_control_selections(), state.settings);
    save_launcher_settings(state.paths, state.settings);
}

// Shared by the painted cards and the action buttons. RoundRect draws the outline with the
// selected pen and fills with the selected brush; both are deselected before deletion.
void draw_card(HDC dc, const RECT& rect, int corner, COLORREF fill, COLORREF outline, int outline_width) {
    HBRUSH brush = CreateSolidBrush(fill);
    HPEN pen = CreatePen(PS_SOLID, outline_width, outline);
    HGDIOBJ old_brush = SelectObject(dc, brush);
    HGDIOBJ old_pen = SelectObject(dc, pen);
    RoundRect(dc, rect.left, rect.top, rect.right, rect.bottom, corner, corner);
    SelectObject(dc, old_brush);
    SelectObject(dc, old_pen);
    DeleteObject(brush);
    DeleteObject(pen);
}

// Draws the whole button, since BS_OWNERDRAW leaves its look to the parent window. The item state
// bits choose the colours through button_paint.
void draw_action_button(const DRAWITEMSTRUCT& item) {
    ButtonState state;
    state.disabled = (item.itemState & ODS_DISABLED) != 0;
    state.selected = (item.itemState & ODS_SELECTED) != 0;
    state.hot = (item.itemState & ODS_HOTLIGHT) != 0;
    const ButtonPaint paint = button_paint(static_cast<int>(item.CtlID), state);
    RECT rect = item.rcItem;
    draw_card(item.hDC, rect, kButtonCorner, colour(paint.fill), colour(paint.outline), kButtonOutlineWidth);

    // Holds at most 127 characters and the terminator; GetWindowTextA cuts a longer caption.
    char text[128] = {};
    GetWindowTextA(item.hwndItem, text, sizeof(text));
    // The button itself keeps the font that create_controls set, so no lookup by FontKind is
    // needed.
    HGDIOBJ old_font = SelectObject(item.hDC, reinterpret_cast<HFONT>(SendMessageA(item.hwndItem, WM_GETFONT, 0, 0)));
    SetBkMode(item.hDC, TRANSPARENT);
    SetTextColor(item.hDC, colour(paint.text));
    // DT_VCENTER takes effect only together with DT_SINGLELINE.
    DrawTextA(item.hDC, text, -1, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(item.hDC, old_font);
}

// Yields one entry for each text item in table order, empty strings included, because paint()
// matches them by position. The card texts check the disk on each call instead of using a
// remembered state.
std::vector<PaintText> resolve_paint_texts(const LauncherWindowState& state) {
    std::vector<PaintText> texts;
    for (const PaintItem& item : kPaintItems) {
        if (item.kind != PaintKind::Text) continue;
        std::string text;
        switch (item.source) {
        case TextSource::Fixed: text = item.text; break;
        case TextSource::Status: text = state.status_text; break;
        case TextSource::CardText1: text = card_text(1, path_exists(state.paths.game_exe[0])); break;
        case TextSource::CardText2: text = card_text(2, path_exists(state.paths.game_exe[1])); break;
        case TextSource::Detail: text = state.detail_text; break;
        }
        texts.push_back({&item, std::move(text)});
    }
    return texts;
}

bool register_launcher_class(HINSTANCE instance) {
    WNDCLASSA window_class{};
    window_class.style = 0;
    window_class.lpfnWndProc = launcher_window_proc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursor(nullptr, IDC_ARROW);
    window_class.hbrBackground = nullptr;  // the window paints its whole client area
    window_class.lpszClassName = kWindowClassName;
    return RegisterClassA(&window_class) != 0;
}

HWND create_launcher_window(HINSTANCE instance) {
    RECT rect{0, 0, kClientWidth, kClientHeight};
    // Grows the wanted client area by the caption and borders. Left and top turn negative, so the
    // window size is the difference: with 3-pixel side borders, -3 to kClientWidth + 3 gives
    // kClientWidth + 6.
    AdjustWindowRect(&rect, kWindowStyle, FALSE);
    return CreateWindowExA(0, kWindowClassName, kWindowTitle, kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                           rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, instance, nullptr);
}

LRESULT CALLBACK launcher_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    LauncherWindowState& state = window_state();
    switch (message) {
    case WM_CREATE:
        create_objects(state);
        create_controls(window, state);
        return 0;
    case WM_PAINT: paint(window, state); return 0;
    case WM_DRAWITEM: draw_action_button(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam)); return TRUE;
    case WM_CTLCOLORBTN:
    // The returned brush fills the control's background and stays owned by the state, so it must
    // live as long as the controls do.
    case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(wparam);
        SetTextColor(dc, colour(kControlTextColour));
        SetBkColor(dc, colour(kControlColour));
        return reinterpret_cast<LRESULT>(state.control_brush);
    }
    // The low word is the control id; the notification code in the high word is not looked at.
    case WM_COMMAND: on_command(window, LOWORD(wparam)); return 0;
    case kBuildDoneMessage: on_build_done(window, wparam); return 0;
    case WM_DESTROY:
        // The child controls still exist while the parent handles WM_DESTROY, so their values can
        // be read one last time. This must come before the handles are cleared, or every query
        // would go to a null window.
        capture_settings_from_controls();
        delete_objects(state);
        state.controls.fill(nullptr);
        // Makes GetMessageA return 0, which ends the loop in WinMain.
        PostQuitMessage(0);
        return 0;
    default: break;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

}  // namespace launcher
