// The game window's thread (portable) and the Win32 window it drives (Windows only).
#include "n64_runtime/win32_display.hpp"

#include <optional>

#include "n64_runtime/runtime_core.hpp"
#include "n64_runtime/vi_device.hpp"

#include "n64_runtime/win32_api.hpp"
#ifdef _WIN32
#include <mmsystem.h>
#endif

namespace n64_rt {

namespace {

using SteadyClock = std::chrono::steady_clock;


// The low two bits of the control word choose the pixel format: 2 is 16-bit, 3 is 32-bit, and 0
// and 1 give no picture. Display::run asks this only until the window is open; a later blank field
// does not close it.
bool vi_shows_picture(const ViState& vi) {
    const uint32_t type = vi.ctrl() & 3u;
    return vi.shown_origin != 0 && vi.width() != 0 && (type == 2 || type == 3);
}

// When the field after `field` begins, on the steady clock.
SteadyClock::time_point next_field_deadline(const MachineClock& clock, uint64_t field) {
    const SteadyClock::time_point now = SteadyClock::now();
    // Under manual time the machine clock says nothing about how long to wait, so the caller looks
    // again after a fixed interval.
    if (clock.manual_time()) return now + kManualTimePoll;
    const uint64_t due = static_cast<uint64_t>(field_start(field + 1).count());
    const uint64_t at = clock.published_ns();
    // The clamp matters because both values are unsigned: with a field due at 33 ms and the clock
    // at 30 ms the wait is 3 ms, but with the clock at 34 ms the difference would wrap to a huge
    // wait instead of none.
    return now + std::chrono::nanoseconds(due > at ? due - at : 0);
}

}  // namespace

// Ends any earlier run before starting a new one, since assigning to a std::thread that is still
// joinable terminates the process. The thread keeps a reference to `runtime`, which must outlive
// it, but has its own copy of `config`.
void Display::start(Runtime& runtime, const DisplayConfig& config) {
    stop();
    if (!factory_) return;
    stop_ = false;
    presented_ = 0;
    opened_ = false;
    quit_ = false;
    first_present_ns_ = 0;
    last_present_ns_ = 0;
    // Set before the thread exists, as are the resets above: run clears it when no window can be
    // made, and a later store here could undo that.
    running_ = true;
    thread_ = std::thread([this, &runtime, config] { run(runtime, config); });
}

// Can be called again or with no thread started, as only a joinable thread is joined. It must not
// be called on the display thread, which would then wait for itself. The join lasts until run next
// looks at stop_, which may take the rest of a field.
void Display::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    running_ = false;
}

// The display thread's whole life: it makes the window, opens it at the first picture, shows each
// new field it sees, and serves window messages until the next one is due. The window is made,
// used and destroyed here because Win32 ties a window and its messages to the thread that created
// it.
void Display::run(Runtime& runtime, DisplayConfig config) {
    std::unique_ptr<HostWindow> window = factory_(runtime, config);
    if (!window) {
        running_ = false;
        return;
    }
    const MachineClock& clock = runtime.clock();
    bool open = false;
    // Needed besides the number: if the first field seen is 0, it would otherwise equal the
    // initial shown_field and be skipped.
    bool have_field = false;
    uint64_t shown_field = 0;
    while (!stop_) {
        const ViState vi = runtime.vi().shown_state();
        if (!have_field || vi.field != shown_field) {
            // A new field has begun: show what the VI latched for it.
            have_field = true;
            shown_field = vi.field;
            if (!open && vi_shows_picture(vi)) {
                // The height is a first guess from a 4:3 picture, 320 giving 240 and 640 giving
                // 480; present corrects it from the real frame.
                open = window->open({vi.width(), vi.width() * 3 / 4});
                opened_ = open;
                if (!open) {
                    running_ = false;
                    return;
                }
            }
            if (open) {
                const ViFrame frame = shown_frame(runtime.rdram(), vi);
                // An empty frame is neither shown nor counted, so the window keeps its last image.
                if (!frame.pixels.empty()) {
                    window->present(frame);
                    const int64_t now = SteadyClock::now().time_since_epoch() / std::chrono::nanoseconds(1);
                    // fetch_add returns the count before the addition, so only the first present
                    // after a start sees 0 and records its time.
                    if (presented_.fetch_add(1, std::memory_order_relaxed) == 0) first_present_ns_ = now;
                    last_present_ns_ = now;
                }
            }
        }
        // Worked out after presenting, so drawing time comes off the wait. If the next field has
        // begun meanwhile, the deadline is now and the loop turns at once.
        const SteadyClock::time_point deadline = next_field_deadline(clock, shown_field);
        if (open) {
            window->wait_events(deadline);
            if (window->quit_requested()) break;
        } else {
            std::this_thread::sleep_until(deadline);
        }
    }
    // A plain stop() leaves here. Only a quit asked for at the window goes on to stop the program.
    if (!window->quit_requested()) return;
    quit_ = true;
    runtime.request_stop();
    window.reset();  // the window goes at once, even while the program is still stopping
    // request_stop only asks, so this thread waits for stop() to set stop_, looking every 10 ms.
    // If the grace period runs out first, the process is ended below.
    const SteadyClock::time_point give_up = SteadyClock::now() + kStopGrace;
    while (!stop_ && SteadyClock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (stop_) return;
    end_unstopped_program("Display: the program did not stop when the window closed; exiting.\n");
}

#ifdef _WIN32

namespace {

constexpr const char* kWindowClass = "TessaroViWindow";
constexpr DWORD kWindowedStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kFullscreenStyle = WS_POPUP;

// Holds no window until open succeeds, and present needs one. A frame passes through compose into
// image_, and blit copies that to the screen, both for present and for WM_PAINT. config_ is a copy
// of its own, which the hot keys change.
class Win32Window final : public HostWindow {
public:
    Win32Window(Runtime& runtime, const DisplayConfig& config) : runtime_(runtime), config_(config) {
        // Field-accurate waits: the default timer tick (15.6 ms) is almost a whole field. Made on
        // the display thread: a program spinning at normal priority must not delay its fields.
        timeBeginPeriod(1);
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
    }
    ~Win32Window() override {
        // DestroyWindow works only on the thread that created the window, so the object must be
        // destroyed there too.
        if (window_) DestroyWindow(window_);
        timeEndPeriod(1);
    }

    bool open(PixelSize vi) override {
        vi_ = vi;
        HINSTANCE instance = GetModuleHandleA(nullptr);
        WNDCLASSA wc{};
        wc.lpfnWndProc = &Win32Window::window_proc;
        wc.hInstance = instance;
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        wc.lpszClassName = kWindowClass;
        RegisterClassA(&wc);  // fails harmlessly when already registered
        window_ = CreateWindowExA(0, kWindowClass, "Tessaro", kWindowedStyle, CW_USEDEFAULT, CW_USEDEFAULT, 640, 480,
                                  nullptr, nullptr, instance, nullptr);
        if (!window_) return false;
        // Messages sent during CreateWindowExA arrive before this pointer is set; window_proc
        // finds null and gives them the default handling.
        SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        // Done while the window is still hidden, so it first appears at its final size and
        // place_window also chooses its position.
        place_window();
        ShowWindow(window_, SW_SHOW);
        SetForegroundWindow(window_);
        UpdateWindow(window_);
        return true;
    }

    void wait_events(SteadyClock::time_point deadline) override {
        while (!quit_) {
            MSG msg;
            // The queue must be emptied before the wait below, which wakes for new input and not
            // for messages already seen. This runs at least once even when the deadline has
            // passed, so a late display still answers its window.
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            const SteadyClock::time_point now = SteadyClock::now();
            if (quit_ || now >= deadline) return;
            // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and spin until
            // the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
        }
    }

    void present(const ViFrame& frame) override {
        const PixelSize size{frame.width, frame.height};
        // Must come before compose, because place_window can change the client size and discards
        // the composed image.
        if (size != vi_) {
            vi_ = size;
            place_window();  // an "auto" window follows the picture's size
        }
        compose(frame);
        HDC dc = GetDC(window_);
        blit(dc);
        ReleaseDC(window_, dc);
    }

    bool quit_requested() const override { return quit_; }

private:
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
        auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        if (self) {
            if (auto handled = self->handle(msg, wparam, lparam)) return *handled;
        }
        return DefWindowProcA(hwnd, msg, wparam, lparam);
    }

    // A value is the message's final result; nullopt hands it on to DefWindowProcA.
    std::optional<LRESULT> handle(UINT msg, WPARAM wparam, LPARAM lparam) {
        switch (msg) {
        // Only sets the flag. The default handling would destroy the window here, while run still
        // uses it.
        case WM_CLOSE: quit_ = true; return 0;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN: {
            const uint32_t key = static_cast<uint32_t>(wparam);
            // Bit 29 is set while Alt is down. F10 also comes as WM_SYSKEYDOWN but without it.
            const bool alt = msg == WM_SYSKEYDOWN && (lparam & (1 << 29)) != 0;
            // Bit 30 is set when the key was already down, so a held hot key acts once; its
            // repeats are still swallowed.
            const bool repeat = (lparam & (1 << 30)) != 0;
            const HotKey action = hot_key(key, alt);
            if (action == HotKey::Quit) {
                quit_ = true;
                return 0;
            }
            if (action != HotKey::None) {
                if (!repeat && apply_hot_key(action, config_)) place_window();
                return 0;
            }
            if (runtime_.controllers().key_event(key, true)) return 0;
            return std::nullopt;  // F10, Alt+F4 and the like keep their system meaning
        }
        case WM_KEYUP:
        case WM_SYSKEYUP:
            if (runtime_.controllers().key_event(static_cast<uint32_t>(wparam), false)) return 0;
            return std::nullopt;
        case WM_SYSCHAR:
            if (wparam == '\r') return 0;  // Alt+Enter is handled as a key: no menu beep
            return std::nullopt;
        // Keys let go after the focus is lost are not reported to this window, so they would stay
        // pressed.
        case WM_KILLFOCUS: runtime_.controllers().release_keys(); return std::nullopt;
        case WM_ERASEBKGND: return 1;  // every paint covers the whole client area
        case WM_PAINT: {
            PAINTSTRUCT ps;
            // BeginPaint marks the area as painted. It is needed even when blit draws nothing, or
            // WM_PAINT would keep coming.
            HDC dc = BeginPaint(window_, &ps);
            blit(dc);
            EndPaint(window_, &ps);
            return 0;
        }
        default: return std::nullopt;
        }
    }

    PixelSize client_size() const {
        RECT client{};
        GetClientRect(window_, &client);
        return {static_cast<uint32_t>(std::max<LONG>(client.right, 0)), static_cast<uint32_t>(std::max<LONG>(client.bottom, 0))};
    }

    // Style, size and place as the options say: borderless over the screen, or a window of the
    // client size the settings give, kept where it is once shown.
    void place_window() {
        const LONG_PTR style = GetWindowLongPtrA(window_, GWL_STYLE);
        const bool visible = (style & WS_VISIBLE) != 0;
        if (config_.fullscreen) {
            SetWindowLongPtrA(window_, GWL_STYLE, kFullscreenStyle | (visible ? WS_VISIBLE : 0));
            SetWindowPos(window_, HWND_TOP, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                         SWP_FRAMECHANGED);
        } else {
            RECT work{};
            SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
            RECT frame{0, 0, 0, 0};
            // Adjusting an empty rectangle gives the frame's own thickness: -8, -31, 8, 8 would
            // mean 16 by 39 pixels to take off the work area.
            AdjustWindowRect(&frame, kWindowedStyle, FALSE);
            const PixelSize screen{static_cast<uint32_t>(std::max<LONG>(work.right - work.left - (frame.right - frame.left), 0)),
                                   static_cast<uint32_t>(std::max<LONG>(work.bottom - work.top - (frame.bottom - frame.top), 0))};
            const PixelSize client = window_client_size(config_, vi_, screen);
            RECT rect{0, 0, static_cast<LONG>(client.width), static_cast<LONG>(client.height)};
            AdjustWindowRect(&rect, kWindowedStyle, FALSE);
            const bool was_fullscreen = (style & WS_POPUP) != 0;
            SetWindowLongPtrA(window_, GWL_STYLE, kWindowedStyle | (visible ? WS_VISIBLE : 0));
            UINT flags = SWP_FRAMECHANGED | SWP_NOZORDER;
            // A visible window stays where the user put it. One coming back from fullscreen sits
            // at 0, 0 and is placed afresh.
            if (!was_fullscreen && visible) flags |= SWP_NOMOVE;
            SetWindowPos(window_, nullptr, work.left + 32, work.top + 32, rect.right - rect.left,
                         rect.bottom - rect.top, flags);
        }
        // Makes blit refuse the old image even if the client size comes out the same, since the
        // aspect or filter may have changed. The next present composes a new one.
        image_.size = {};
        InvalidateRect(window_, nullptr, FALSE);
    }

    void compose(const ViFrame& frame) {
        const PixelSize client = client_size();
        compose_into(image_, frame, client, picture_rect(client, vi_, config_.aspect), config_.filter);
    }

    void blit(HDC dc) {
        // After a resize the image no longer fits, so nothing is drawn until the next present
        // composes one for the new size.
        if (image_.pixels.empty() || image_.size != client_size()) return;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = static_cast<LONG>(image_.size.width);
        info.bmiHeader.biHeight = -static_cast<LONG>(image_.size.height);  // top-down rows
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        SetDIBitsToDevice(dc, 0, 0, image_.size.width, image_.size.height, 0, 0, 0, image_.size.height,
                          image_.pixels.data(), &info, DIB_RGB_COLORS);
    }

    Runtime& runtime_;
    DisplayConfig config_;
    HWND window_ = nullptr;
    PixelSize vi_;
    ClientImage image_;
    bool quit_ = false;
};

}  // namespace

HostWindowFactory default_host_window() {
    // Display::run calls this on the display thread, so the constructor's priority change applies
    // to that thread.
    return [](Runtime& runtime, const DisplayConfig& config) -> std::unique_ptr<HostWindow> {
        return std::make_unique<Win32Window>(runtime, config);
    };
}

#else

// An empty factory makes Display::start return before it creates a thread.
HostWindowFactory default_host_window() { return {}; }

#endif

// Generated memory access still calls this every 16384th access; the window no longer needs it.
void Runtime::pump_window_events(uint32_t vaddr) { (void)vaddr; }

}  // namespace n64_rt
