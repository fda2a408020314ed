/*
 * Lets the first process to create a named mutex receive the launches of later ones. That process
 * runs a thread with a hidden window; a later one packs its Launch with encode_launch, finds the
 * window by its class and sends the bytes. WindowProc unpacks them with decode_launch and calls
 * on_launch_ on the window's thread, so the callback must cope with running there. The destructor
 * ends the thread before the members it uses go away.
 */
#include "platform/windows/single_instance.hpp"

#include <windows.h>

#include <future>

#include "platform/windows/text.hpp"

namespace morvalen::platform::windows {

namespace {
constexpr ULONG_PTR kLaunchTag = 0x4D564C31;  // marks the data as a forwarded launch
}

struct WindowProc {
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        // Null for messages that arrive while the window is still being created, before the thread
        // has stored the pointer.
        auto* self = reinterpret_cast<SingleInstance*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        switch (msg) {
            case WM_COPYDATA: {
                const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
                if (!self || !data || data->dwData != kLaunchTag) return FALSE;
                // The sender's bytes are valid only during this message; decoding copies them into
                // strings that the callback may keep.
                auto launch = decode_launch(std::string_view(static_cast<const char*>(data->lpData), data->cbData));
                if (!launch) return FALSE;
                // The sender waits while this runs, so a slow callback can use up its 5000 ms and
                // make it go on alone.
                if (self->on_launch_) self->on_launch_(std::move(*launch));
                return TRUE;
            }
            // Destroying the window leads to WM_DESTROY, whose quit message ends the thread's
            // message loop.
            case WM_CLOSE: DestroyWindow(hwnd); return 0;
            case WM_DESTROY: PostQuitMessage(0); return 0;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
};

std::wstring instance_mutex_name(std::string_view app_id) { return to_wide(app_id) + L"-sim"; }
std::wstring instance_window_class(std::string_view app_id) { return to_wide(app_id) + L"-siw"; }

// The working folder, then every argument, each ended by a zero byte.
std::string encode_launch(const Launch& launch) {
    std::string out = launch.cwd;
    out.push_back('\0');
    for (const auto& a : launch.args) {
        out += a;
        out.push_back('\0');
    }
    return out;
}

std::optional<Launch> decode_launch(std::string_view bytes) {
    // Each piece needs its ending zero, which also means that find below always succeeds. The
    // bytes "D\0a\0\0" give the folder "D" and the arguments "a" and "", so empty arguments
    // survive.
    if (bytes.empty() || bytes.back() != '\0') return std::nullopt;
    Launch launch;
    bool first = true;
    while (!bytes.empty()) {
        const auto end = bytes.find('\0');
        std::string piece(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
        if (first) launch.cwd = std::move(piece);
        else launch.args.push_back(std::move(piece));
        first = false;
    }
    return launch;
}

SingleInstance::Role SingleInstance::start(std::string_view app_id, const Launch& self, OnLaunch on_launch,
                                           std::chrono::milliseconds reach) {
    const std::wstring mutex_name = instance_mutex_name(app_id);
    const std::wstring window_class = instance_window_class(app_id);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
    // Read at once, before another call can change it: CreateMutexW also returns a valid handle
    // when the mutex already existed, and only this code tells the two apart.
    const DWORD created = GetLastError();
    if (mutex && created != ERROR_ALREADY_EXISTS) {
        mutex_ = mutex;
        on_launch_ = std::move(on_launch);
        std::promise<HWND> ready;
        auto window = ready.get_future();
        // A window's messages go to the thread that created it, so creation and loop share this
        // thread. The class name is captured by value because it is needed after start has
        // returned; the promise goes by reference while start waits for it.
        thread_ = std::thread([this, window_class, &ready] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof(wc);
            wc.lpfnWndProc = &WindowProc::proc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = window_class.c_str();
            RegisterClassExW(&wc);
            HWND hwnd = CreateWindowExW(0, window_class.c_str(), window_class.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE,
                                        nullptr, wc.hInstance, nullptr);
            // Stored before the handle is published, so that start returns only once the window
            // can reach this object.
            if (hwnd) SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            ready.set_value(hwnd);
            if (!hwnd) return;
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            UnregisterClassW(window_class.c_str(), wc.hInstance);
        });
        window_ = window.get();
        if (!window_) {
            thread_.join();
            return Role::Alone;
        }
        return Role::Primary;
    }
    // Another open handle would keep the name in existence after the running instance has ended.
    if (mutex) CloseHandle(mutex);

    // A later launch: hand the command line to the running instance's window.
    const std::string data = encode_launch(self);
    const auto deadline = std::chrono::steady_clock::now() + reach;
    for (;;) {
        // Looked for before the deadline is tested, so even a reach of zero gets one try.
        if (HWND hwnd = FindWindowExW(HWND_MESSAGE, nullptr, window_class.c_str(), nullptr)) {
            COPYDATASTRUCT cds{kLaunchTag, static_cast<DWORD>(data.size()), const_cast<char*>(data.data())};
            DWORD_PTR answer = 0;
            // Both are needed: the call must finish in time and the receiver must have accepted
            // the data. Otherwise there is no second attempt.
            if (SendMessageTimeoutW(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG, 5000,
                                    &answer) &&
                answer == TRUE)
                return Role::Forwarded;
            return Role::Alone;
        }
        if (std::chrono::steady_clock::now() >= deadline) return Role::Alone;
        Sleep(50);
    }
}

SingleInstance::~SingleInstance() {
    // DestroyWindow works only on the window's own thread, so the request is posted there. The
    // mutex is closed last, which keeps other processes from becoming primary while this window
    // exists.
    if (window_) PostMessageW(static_cast<HWND>(window_), WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
    if (mutex_) CloseHandle(mutex_);
}

}  // namespace morvalen::platform::windows
