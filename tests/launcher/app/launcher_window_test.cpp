// The real window under Wine: controls, texts, settings capture, builds with stand-in tools, and
// a screenshot checked at a few pixels.
#include <cstring>

#include "launcher_win32.hpp"

#include "window_fixture.hpp"

namespace {

using namespace launcher;
using namespace apptest;

TEST_F(LauncherWindowTest, CreatesTheFixedWindowAndTheElevenControls) {
    open_window();
    char text[256];
    GetClassNameA(window, text, sizeof(text));
    EXPECT_STREQ(text, "GexVellumarCustomLauncher");
    GetWindowTextA(window, text, sizeof(text));
    EXPECT_STREQ(text, "Gex: The Vellumar Collection");
    RECT client;
    // The client area is measured without frame and caption, so these numbers do not depend on the
    // theme.
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 760);
    EXPECT_EQ(client.bottom, 502);
    const LONG style = GetWindowLongA(window, GWL_STYLE);
    EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0);
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX), WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);

    // The first child has no window before it, so the chain starts at null. Each later control
    // must follow the one from the previous round, which ties the z-order to the order of
    // kControls.
    HWND previous = nullptr;
    for (const ControlSpec& spec : kControls) {
        SCOPED_TRACE(spec.id);
        HWND control = GetDlgItem(window, spec.id);
        ASSERT_NE(control, nullptr);
        // Creation order is the z-order of the children.
        EXPECT_EQ(GetWindow(control, GW_HWNDPREV), previous);
        previous = control;
        GetClassNameA(control, text, sizeof(text));
        EXPECT_STREQ(text, spec.kind == ControlKind::DropDown ? "ComboBox" : "Button");
        RECT rect;
        GetWindowRect(control, &rect);
        // GetWindowRect answers in screen coordinates. Mapping both corners into the window's
        // client area makes them comparable with the positions in the spec.
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
        EXPECT_EQ(rect.left, spec.x);
        EXPECT_EQ(rect.top, spec.y);
        EXPECT_EQ(rect.right - rect.left, spec.width);
        // A drop-down's window is as tall as its closed box, while the height given at creation
        // includes the open list, so the height is compared for buttons alone.
        if (spec.kind != ControlKind::DropDown) {
            EXPECT_EQ(rect.bottom - rect.top, spec.height);
        }
        const LONG control_style = GetWindowLongA(control, GWL_STYLE);
        switch (spec.kind) {
        // The combo box kind sits in the two lowest style bits, and CBS_DROPDOWNLIST is the value
        // with both set. The button kinds below are likewise values under a mask, not single
        // flags.
        case ControlKind::DropDown: EXPECT_EQ(control_style & 3, CBS_DROPDOWNLIST); break;
        case ControlKind::CheckBox: EXPECT_EQ(control_style & BS_TYPEMASK, BS_AUTOCHECKBOX); break;
        case ControlKind::ActionButton: EXPECT_EQ(control_style & BS_TYPEMASK, BS_OWNERDRAW); break;
        }
        GetWindowTextA(control, text, sizeof(text));
        // A drop-down's window text is not a fixed label, so it is left out.
        if (spec.kind != ControlKind::DropDown) {
            EXPECT_STREQ(text, spec.text);
        }
        LOGFONTA font{};
        GetObjectA(reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)), sizeof(font), &font);
        EXPECT_STREQ(font.lfFaceName, "Segoe UI");
        // A positive lfHeight is the height of the character cell; a negative one would ask for
        // the height of the characters themselves.
        EXPECT_EQ(font.lfHeight, spec.font == FontKind::Button ? 16 : 15);
        EXPECT_EQ(font.lfWeight, spec.font == FontKind::Button ? 700 : 400);
    }
}

TEST_F(LauncherWindowTest, StatusAndCardTextsFollowTheExecutables) {
    install_game(1);
    open_window();
    EXPECT_EQ(status(), "Ready to enter the Vellumar.");
    EXPECT_EQ(card_text(1),
              "Native N64 Static Recompilation\nStatus: READY (NX2E_Recomp.exe)\n"
              "Hotkeys: F5 Scale | F6 Filter | F7 Aspect");
    EXPECT_EQ(card_text(2),
              "Native N64 Static Recompilation\nStatus: NEEDS BUILD (Click BUILD GEX 3)\n"
              "Controller Pak + Rumble Pak Enabled");
    // The files change while the window stays open. The texts must follow the disk at the time
    // they are read, not the state found at start.
    fs::remove(paths.game_exe[0]);
    install_game(2);
    EXPECT_EQ(card_text(1),
              "Native N64 Static Recompilation\nStatus: NEEDS BUILD (Click BUILD GEX 64)\n"
              "Hotkeys: F5 Scale | F6 Filter | F7 Aspect");
    EXPECT_EQ(card_text(2),
              "Native N64 Static Recompilation\nStatus: READY (NX3E_Recomp.exe)\n"
              "Controller Pak + Rumble Pak Enabled");
}

TEST_F(LauncherWindowTest, ShowsTheSelectionsOfTheSettingsFile) {
    fs::create_directories(paths.root_dir);
    // The file has to exist before open_window, since the controls are filled from it then. The
    // values are chosen so that both a checked and an unchecked box occur.
    std::ofstream(paths.root_dir / "korvix.ini") << "resolution=1920x1080\nres_scale=2\ntexture_filter=nearest\n"
                                                    "fullscreen=0\naspect_mode=4:3\ncontroller_type=keyboard\n"
                                                    "rumble=1\n";
    open_window();
    struct Case {
        int id;
        int selection;
        const char* shown;
    };
    // Selections count from 0, so res_scale=2 is entry 1 of its list and 1920x1080 is entry 7 of
    // the 11 resolutions. A null text skips the check of the shown words.
    for (const Case& c : {Case{201, 7, "1920x1080"}, Case{202, 1, nullptr}, Case{203, 1, nullptr},
                          Case{204, 1, nullptr}, Case{207, 4, nullptr}}) {
        SCOPED_TRACE(c.id);
        HWND list = GetDlgItem(window, c.id);
        EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), c.selection);
        if (c.shown) {
            // CB_GETLBTEXT takes no buffer size, so the array must be large enough for the longest
            // entry that is read.
            char item[64] = {};
            SendMessageA(list, CB_GETLBTEXT, c.selection, reinterpret_cast<LPARAM>(item));
            EXPECT_STREQ(item, c.shown);
        }
    }
    EXPECT_EQ(SendMessageA(GetDlgItem(window, 201), CB_GETCOUNT, 0, 0), 11);
    EXPECT_EQ(SendMessageA(GetDlgItem(window, 205), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(SendMessageA(GetDlgItem(window, 206), BM_GETCHECK, 0, 0), BST_CHECKED);
}

// The settings file is written in text mode: CRLF line ends on Windows.
std::string without_cr(std::string text) {
    // read_text opens the file in binary mode and keeps the carriage returns. Without this step a
    // search for "rumble=0\n" would fail on a CRLF file.
    std::erase(text, '\r');
    return text;
}

TEST_F(LauncherWindowTest, SavesTheControlsToAllThreePlacesOnClickAndOnDestroy) {
    open_window();
    const fs::path files[] = {paths.root_dir / "korvix.ini", paths.game_exe[0].parent_path() / "korvix.ini",
                              paths.game_exe[1].parent_path() / "korvix.ini"};
    // Setting a selection or a check mark by message sends the parent no change notice. The saved
    // values can therefore come only from reading the controls at the moment of the click.
    SendMessageA(GetDlgItem(window, 202), CB_SETCURSEL, 0, 0);
    SendMessageA(GetDlgItem(window, 206), BM_SETCHECK, BST_UNCHECKED, 0);
    click(kBuildGex3);  // no ROM and the dialog cancelled: only the capture happens
    for (const fs::path& file : files) {
        SCOPED_TRACE(narrow(file));
        const std::string text = without_cr(read_text(file));
        EXPECT_NE(text.find("res_scale=1\n"), std::string::npos);
        EXPECT_NE(text.find("rumble=0\n"), std::string::npos);
        // Removing the file makes sure that the one found after DestroyWindow was written by the
        // destroy and is not left over from the click.
        fs::remove(file);
    }
    // Entry 2 of this list is the automatic filter, a value that no earlier step in this test has
    // set.
    SendMessageA(GetDlgItem(window, 203), CB_SETCURSEL, 2, 0);
    // DestroyWindow handles WM_DESTROY before it returns, so the files can be read straight away.
    DestroyWindow(window);
    for (const fs::path& file : files) {
        SCOPED_TRACE(narrow(file));
        EXPECT_NE(without_cr(read_text(file)).find("texture_filter=auto\n"), std::string::npos);
    }
}

TEST_F(LauncherWindowTest, CancelledRomSelectionLeavesTheWindowIdle) {
    open_window();
    click(kBuildGex3);
    EXPECT_EQ(pick_calls, 1);
    // The picker is told the cart code and the title of the game whose button was clicked, so a
    // mix-up of the two games would show here.
    EXPECT_EQ(picked_code, "NX3E");
    EXPECT_EQ(picked_title, "Select Gex 3: Deep Cover Gecko ROM (.z64/.n64/.v64)");
    EXPECT_EQ(status(), "ROM selection canceled.");
    EXPECT_TRUE(buttons_enabled(true));
    EXPECT_FALSE(build_busy.load());
}

// The real open-file dialog, cancelled the way a user would.
TEST_F(LauncherWindowTest, CancellingTheRealRomDialog) {
    open_window();
    // This replaces the fixture's picker, which answers without a dialog, by the real one for this
    // test.
    window_state().pick_rom = pick_rom;
    std::atomic<bool> found{false};
    // The click does not return while the modal dialog is open, so a second thread has to find and
    // cancel it. It gives up after 60 seconds, which lets the join end even if no dialog appears.
    std::thread closer([&found] {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < give_up) {
            if (HWND dialog = FindWindowA(nullptr, "Select Gex 64: Enter the Gecko ROM (.z64/.n64/.v64)")) {
                found = true;
                // Posting the message instead of sending it keeps this thread from waiting for the
                // dialog to finish.
                PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    click(kBuildGex64);
    // The thread refers to found, so it must end before that variable is read for the result and
    // goes out of scope.
    closer.join();
    EXPECT_TRUE(found.load());
    EXPECT_EQ(status(), "ROM selection canceled.");
    EXPECT_TRUE(buttons_enabled(true));
}

TEST_F(LauncherWindowTest, BuildRunsInTheBackgroundAndASecondClickIsIgnored) {
    fs::create_directories(paths.toolkit_dir);
    paths.rom_path[1] = write_rom(paths.rom_dir / "gex 3.z64", "NX3E");
    open_window();
    // The event is named so that the tools, which are other processes, can open it. It is a
    // manual-reset event: once set it stays set, and the tools started later pass without waiting.
    HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, "korvix_launcher_test_gate");
    set_env("STANDIN_GATE", "korvix_launcher_test_gate");
    // The recompile step gets the project folder without \build behind it, so it still succeeds,
    // and the first command to contain this text is the configure.
    set_env("STANDIN_FAIL", "Gex3_Recomp\\build");  // the project's configure fails

    click(kBuildGex3);
    // The first tool waits at the gate, yet the window thread is back and answers.
    EXPECT_EQ(status(), "Building Gex 3: Deep Cover Gecko (Release) in background...");
    EXPECT_TRUE(buttons_enabled(false));
    EXPECT_TRUE(build_busy.load());
    // Both clicks arrive while build_busy is set. No ROM was given for Gex 64, so a click that got
    // through would ask for one and raise pick_calls, which must stay at 0.
    click(kBuildGex3);
    click(kBuildGex64);
    EXPECT_EQ(status(), "Building Gex 3: Deep Cover Gecko (Release) in background...");
    EXPECT_EQ(pick_calls, 0);
    DWORD_PTR answer = 0;
    // WM_NULL does nothing but needs the window's thread to answer. A thread blocked by the build
    // would run into the five second limit and return 0.
    EXPECT_NE(SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &answer), 0);
    // RDW_UPDATENOW paints before the call returns, so the drawing code runs once while the build
    // is under way.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);

    SetEvent(gate);
    // The wait comes before CloseHandle, because a named event disappears with its last handle and
    // a tool started later would not find it.
    wait_for_build();
    CloseHandle(gate);
    // Game 2 gives 0x200, and both low bits are clear: no success, and no launch wanted.
    EXPECT_EQ(done_messages, std::vector<WPARAM>{0x200});
    EXPECT_EQ(status(), "Gex 3 build failed. Release executable compilation failed.");
    EXPECT_EQ(window_state().detail_text, "Build log: " + narrow(paths.project_dir[1] / "korvix_build.log"));
    EXPECT_TRUE(buttons_enabled(true));
    // One build only: toolkit configure and build, recompile, the failing project configure.
    EXPECT_EQ(read_record(root.dir / "record.txt").size(), 4u);
}

TEST_F(LauncherWindowTest, PlayWithoutExecutableBuildsThenStartsTheGameHidden) {
    fs::create_directories(paths.toolkit_dir);
    paths.rom_path[1] = write_rom(paths.rom_dir / "Gex 3 (U).z64", "NX3E");
    open_window();
    click(kPlayGex3);
    EXPECT_EQ(status(), "Building Gex 3: Deep Cover Gecko (Release) in background...");
    wait_for_build();
    // 0x203 is game 2 with success and launch_after set. A click on the build button would give
    // 0x201, after which no game starts.
    EXPECT_EQ(done_messages, std::vector<WPARAM>{0x203});
    EXPECT_EQ(status(), "Gex 3 Release build succeeded!");
    EXPECT_EQ(card_text(2),
              "Native N64 Static Recompilation\nStatus: READY (NX3E_Recomp.exe)\n"
              "Controller Pak + Rumble Pak Enabled");
    const std::string record = read_text(game_record(2));
    EXPECT_NE(record.find("launcher_visible=0\n"), std::string::npos);
    // The argument must follow its count directly, which shows that the ROM chosen before the
    // build was handed on to the game.
    EXPECT_NE(record.find("argc=2\narg=" + narrow(paths.rom_path[1]) + "\n"), std::string::npos);
    EXPECT_TRUE(IsWindowVisible(window));
}

TEST_F(LauncherWindowTest, FailedBuildFromPlayStartsNothing) {
    paths.rom_path[0] = write_rom(paths.rom_dir / "gex64.z64", "NX2E");
    open_window();  // no program and no toolkit: stage B cannot run
    click(kPlayGex64);
    wait_for_build();
    // The message still carries the wish to launch (0x100 + 2), but the success bit is missing and
    // so the game must not start.
    EXPECT_EQ(done_messages, std::vector<WPARAM>{0x102});
    EXPECT_EQ(status(), "Gex 64 build failed. korvix_cli.exe not found.");
    EXPECT_FALSE(fs::exists(game_record(1)));
    EXPECT_TRUE(IsWindowVisible(window));
}

TEST_F(LauncherWindowTest, ActionButtonColoursByIdAndState) {
    struct Case {
        int id;
        ButtonState state;
        Rgb fill, outline, text;
    };
    // A pressed button is darker and a highlighted one brighter. With all three flags set the grey
    // palette wins over both, the same fill the screenshot test reads from a disabled button. Id
    // 999 belongs to no button and gets the fallback colours.
    const Case cases[] = {
        {kPlayGex64, {}, {40, 178, 68}, {120, 255, 145}, {10, 22, 14}},
        {kPlayGex64, {false, true, false}, {28, 130, 52}, {120, 255, 145}, {10, 22, 14}},
        {kPlayGex3, {false, false, true}, {230, 58, 76}, {255, 130, 140}, {255, 248, 248}},
        {kBuildGex3, {}, {212, 168, 28}, {255, 232, 125}, {22, 18, 8}},
        {kBuildGex64, {true, true, true}, {45, 48, 58}, {75, 80, 95}, {140, 145, 160}},
        {999, {false, true, false}, {36, 42, 62}, {90, 105, 145}, {240, 245, 255}},
    };
    for (const Case& c : cases) {
        const ButtonPaint paint = button_paint(c.id, c.state);
        EXPECT_EQ(paint.fill, c.fill) << c.id;
        EXPECT_EQ(paint.outline, c.outline) << c.id;
        EXPECT_EQ(paint.text, c.text) << c.id;
    }
}

// The window as the screen shows it, kept beside the test for people to look at.
struct Capture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB, top row first
    // Rows follow each other without gaps, so the index is y * width + x, and both must lie inside
    // the image. The casts drop the higher bits: 0x0028B244 gives 40, 178, 68.
    Rgb at(int x, int y) const {
        const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
        return {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)};
    }
};

// Copies the client area into a bitmap whose memory the program can read, returns the pixels and
// writes the same data to a BMP file. It reads what is on the screen, so the window should be
// painted and uncovered before the call.
Capture capture_client(HWND window, const char* bmp_file) {
    RECT client;
    GetClientRect(window, &client);
    Capture capture;
    capture.width = client.right;
    capture.height = client.bottom;
    HDC dc = GetDC(window);
    HDC memory = CreateCompatibleDC(dc);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = capture.width;
    // A negative height puts the top row first, in memory as well as in the file; with a positive
    // one every probe would be mirrored vertically.
    info.bmiHeader.biHeight = -capture.height;
    info.bmiHeader.biPlanes = 1;
    // At 32 bits per pixel a row always fills whole 4-byte units, so there is no padding and count
    // * 4 is the full size of the image.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, capture.width, capture.height, dc, 0, 0, SRCCOPY);
    // GDI may hold drawing calls back in a batch. The flush completes the copy before the pixels
    // are read directly through bits.
    GdiFlush();
    const size_t count = static_cast<size_t>(capture.width) * capture.height;
    // The memory behind bits belongs to the bitmap and goes away with it, so the pixels are copied
    // out first.
    capture.pixels.assign(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + count);

    BITMAPFILEHEADER header{};
    header.bfType = 0x4D42;
    // The pixels follow the two headers, 14 + 40 = 54 bytes. For the 760 x 502 window the file is
    // 54 + 381520 * 4 = 1526134 bytes long.
    header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    header.bfSize = static_cast<DWORD>(header.bfOffBits + count * 4);
    std::ofstream out(bmp_file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&header), sizeof(header));
    out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof(info.bmiHeader));
    out.write(static_cast<const char*>(bits), static_cast<std::streamsize>(count * 4));

    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back in first.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(window, dc);
    return capture;
}

TEST_F(LauncherWindowTest, ScreenshotShowsBackgroundCardsAndButtons) {
    open_window();
    // Keep the pointer off the buttons, which would otherwise paint their highlighted colour.
    SetWindowPos(window, HWND_TOP, 100, 100, 0, 0, SWP_NOSIZE);
    SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
    // The capture reads the screen, so another window in front would end up in the picture.
    SetForegroundWindow(window);
    // The children are included because the buttons are windows of their own. The drain after it
    // handles messages that are still waiting, so the picture is taken when painting is done.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    drain();
    const Capture shot = capture_client(window, "launcher_window.bmp");
    struct Probe {
        const char* what;
        int x, y;
        Rgb expected;
    };
    // The first two probes lie two rows apart in the same column and tell the plain background
    // from the lines drawn over it. The others each pick a point on an outline or inside a fill,
    // away from the texts.
    const Probe probes[] = {
        {"background", 750, 2, {14, 16, 26}},
        {"scan line", 750, 4, {18, 21, 34}},
        {"game 1 card outline", 28, 180, {52, 215, 88}},
        {"game 1 card fill", 38, 240, {20, 28, 34}},
        {"game 2 card outline", 388, 180, {230, 62, 82}},
        {"settings panel outline", 400, 290, {75, 92, 138}},
        {"PLAY GEX 64 fill", 60, 224, {40, 178, 68}},
        {"BUILD GEX 3 fill", 600, 250, {212, 168, 28}},
    };
    for (const Probe& p : probes) EXPECT_EQ(shot.at(p.x, p.y), p.expected) << p.what;

    // While a build runs the action buttons are painted disabled.
    set_action_buttons_enabled(false);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    drain();
    const Capture disabled = capture_client(window, "launcher_window_building.bmp");
    // This is the point where the first picture had the green fill of PLAY GEX 64. The extra
    // parentheses keep the macro from splitting the braces at their commas.
    EXPECT_EQ(disabled.at(60, 224), (Rgb{45, 48, 58}));
    set_action_buttons_enabled(true);
}

}  // namespace
