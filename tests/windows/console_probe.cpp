// A console program for the pseudo-console tests: answers one line at a time.
//   size         -> size=COLSxROWS (the visible window of the console)
//   env NAME     -> env=VALUE, or env=(none)
//   cwd          -> cwd=FOLDER
//   exit N       -> ends with exit code N
// The end of input ends it with code 0.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// With MORVALEN_PROBE_STD set, the standard handles, as shells use them; else the
// console's own buffers, whatever the standard handles were set to.
bool use_std() { return GetEnvironmentVariableW(L"MORVALEN_PROBE_STD", nullptr, 0) != 0; }
HANDLE console_out() {
    if (use_std()) return GetStdHandle(STD_OUTPUT_HANDLE);
    static HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    return h;
}
HANDLE console_in() {
    if (use_std()) return GetStdHandle(STD_INPUT_HANDLE);
    static HANDLE h = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    return h;
}

void say(const std::wstring& line) {
    const std::wstring out = line + L"\r\n";
    DWORD n = 0;
    HANDLE h = console_out();
    if (!WriteConsoleW(h, out.c_str(), static_cast<DWORD>(out.size()), &n, nullptr)) {
        const int len = WideCharToMultiByte(CP_UTF8, 0, out.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string bytes(len, '\0');
        WideCharToMultiByte(CP_UTF8, 0, out.c_str(), -1, bytes.data(), len, nullptr, nullptr);
        WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size() - 1), &n, nullptr);
    }
}

}  // namespace

int main() {
    HANDLE in = console_in();
    std::wstring line;
    say(L"ready");
    for (;;) {
        wchar_t c = 0;
        DWORD n = 0;
        if (!ReadConsoleW(in, &c, 1, &n, nullptr)) {
            char b = 0;
            if (!ReadFile(in, &b, 1, &n, nullptr) || n == 0) return 0;
            c = static_cast<unsigned char>(b);
        }
        if (n == 0) return 0;
        if (c == L'\r') continue;
        if (c != L'\n') {
            line.push_back(c);
            continue;
        }
        if (line == L"size") {
            CONSOLE_SCREEN_BUFFER_INFO info{};
            GetConsoleScreenBufferInfo(console_out(), &info);
            say(L"size=" + std::to_wstring(info.srWindow.Right - info.srWindow.Left + 1) + L"x" +
                std::to_wstring(info.srWindow.Bottom - info.srWindow.Top + 1));
        } else if (line.rfind(L"env ", 0) == 0) {
            wchar_t buf[32768];
            const DWORD len = GetEnvironmentVariableW(line.substr(4).c_str(), buf, 32768);
            say(L"env=" + (len ? std::wstring(buf, len) : std::wstring(L"(none)")));
        } else if (line == L"cwd") {
            wchar_t buf[MAX_PATH];
            const DWORD len = GetCurrentDirectoryW(MAX_PATH, buf);
            say(L"cwd=" + std::wstring(buf, len));
        } else if (line.rfind(L"exit ", 0) == 0) {
            return _wtoi(line.substr(5).c_str());
        }
        line.clear();
    }
}
