// The host window. On Windows it opens once the program has pointed the VI at a framebuffer and
// shows that framebuffer; closing it or pressing ESC ends the program. Elsewhere (tests, Linux) a
// stand-in shows nothing.
#include "n64_runtime/win32_display.hpp"

#include "n64_runtime/runtime_core.hpp"
#include "n64_runtime/vi_framebuffer.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace n64_rt {

namespace {

class HeadlessDisplay final : public Display {
public:
    bool pump(Runtime&) override { return true; }
};

#ifdef _WIN32

constexpr const char* kWindowClass = "TessaroViWindow";
constexpr DWORD kRepaintMs = 16;

class Win32Display final : public Display {
public:
    ~Win32Display() override {
        if (window_) DestroyWindow(window_);
    }

    bool pump(Runtime& runtime) override {
        if (closed_) return false;
        if (!window_) {
            if (failed_ || !vi_ready(runtime.vi().state())) return true;
            open(runtime.vi().state());
            if (!window_) return true;
        }
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (closed_) return false;
        const DWORD now = GetTickCount();
        if (now - last_paint_ >= kRepaintMs) {
            last_paint_ = now;
            paint(runtime);
        }
        return true;
    }

private:
    static bool vi_ready(const ViState& vi) { return vi.origin() != 0 && vi.width() != 0 && (vi.ctrl() & 2u) != 0; }

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
        auto* self = reinterpret_cast<Win32Display*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        if (self) {
            if (msg == WM_CLOSE || (msg == WM_KEYDOWN && wparam == VK_ESCAPE)) {
                self->closed_ = true;
                return 0;
            }
        }
        return DefWindowProcA(hwnd, msg, wparam, lparam);
    }

    void open(const ViState& vi) {
        HINSTANCE instance = GetModuleHandleA(nullptr);
        WNDCLASSA wc{};
        wc.lpfnWndProc = &Win32Display::window_proc;
        wc.hInstance = instance;
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.lpszClassName = kWindowClass;
        RegisterClassA(&wc);  // fails harmlessly when already registered
        const uint32_t width = vi.width();
        RECT rect{0, 0, static_cast<LONG>(width * 2), static_cast<LONG>(width * 3 / 4 * 2)};
        AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
        window_ = CreateWindowA(kWindowClass, "Tessaro", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT,
                                CW_USEDEFAULT, rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                                instance, nullptr);
        if (!window_) {
            failed_ = true;
            return;
        }
        SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }

    void paint(Runtime& runtime) {
        const ViState vi = runtime.vi().state();
        const ViFrame frame = shown_frame(runtime.rdram(), vi);
        if (frame.pixels.empty()) return;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = static_cast<LONG>(frame.width);
        info.bmiHeader.biHeight = -static_cast<LONG>(frame.height);  // top-down rows
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        RECT client;
        GetClientRect(window_, &client);
        HDC dc = GetDC(window_);
        StretchDIBits(dc, 0, 0, client.right, client.bottom, 0, 0, static_cast<int>(frame.width),
                      static_cast<int>(frame.height), frame.pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
        ReleaseDC(window_, dc);
    }

    HWND window_ = nullptr;
    bool closed_ = false;
    bool failed_ = false;
    DWORD last_paint_ = 0;
};

#endif

}  // namespace

std::unique_ptr<Display> make_display() {
#ifdef _WIN32
    return std::make_unique<Win32Display>();
#else
    return std::make_unique<HeadlessDisplay>();
#endif
}

void Runtime::pump_window_events(uint32_t vaddr) {
    (void)vaddr;
    if (!display_ || abort_current_thread_) return;
    if (!display_->pump(*this)) {
        trace("Display: window closed, program stopped");
        abort_current_thread_ = true;
    }
}

}  // namespace n64_rt
