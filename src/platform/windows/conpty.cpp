/*
 * Runs a shell on a Windows pseudo console and carries its bytes through two anonymous pipes.
 * ConPty::open creates the pipes and the console, spawn merges the environment, finds the program
 * and starts it, and clone_reader and take_writer hand out the ends that the caller reads and
 * writes. Each handle has one owner and changes hands by move. Releasing the ConPty closes the
 * console, so it has to stay alive for as long as the shell is in use. The environment and lookup
 * helpers take their variables as arguments, which lets them work on lists that are not the
 * process's own.
 */
#include "platform/windows/conpty.hpp"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <system_error>

#include "platform/windows/text.hpp"

namespace fs = std::filesystem;

namespace morvalen::platform::windows {
namespace {

// Empty pieces are kept: "a;;b" gives three pieces and an empty string gives one empty piece.
// Callers that don't want them skip them. The views point into the caller's text.
std::vector<std::wstring_view> split(std::wstring_view s, wchar_t sep) {
    std::vector<std::wstring_view> out;
    for (;;) {
        const auto at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::wstring_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

// The comparison is ordinal and does not depend on the user's locale, which suits names of
// environment variables.
bool iequal(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                        static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// An existing entry keeps its place and its spelling, and only the value changes: setting "PATH"
// over "Path" leaves the name "Path".
void set_var(EnvVars& vars, std::wstring_view name, std::wstring value) {
    for (auto& [n, v] : vars) {
        if (iequal(n, name)) {
            v = std::move(value);
            return;
        }
    }
    vars.emplace_back(std::wstring(name), std::move(value));
}

bool valid_utf16(std::wstring_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const wchar_t u = s[i];
        // A well-formed pair is stepped over as a whole, so its low half does not reach the next
        // test, which rejects a surrogate standing alone.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) ++i;
        else if (u >= 0xD800 && u <= 0xDFFF) return false;
    }
    return true;
}

std::optional<std::wstring> own_variable(const wchar_t* name) {
    std::wstring buf(256, L'\0');
    for (;;) {
        // A result of 0 stands for an empty variable as well as a missing one, and only the last
        // error tells them apart. It is cleared first so that an old code can't be taken for this
        // call's.
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(name, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::wstring();
        }
        // On success n leaves out the terminator, but for a short buffer it is the size needed,
        // terminator included. A value of 300 characters first gives 301, the buffer grows to
        // that, and the second call gives 300. The loop also covers a value that grows between
        // calls.
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(n);
    }
}

// Expansion uses the variables of the running process, not the list being gathered. A failure
// gives the value back unexpanded.
std::wstring expand(const std::wstring& value) {
    DWORD n = ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
    if (n == 0) return value;
    std::wstring out(n, L'\0');
    n = ExpandEnvironmentStringsW(value.c_str(), out.data(), n);
    if (n == 0) return value;
    // The count includes the terminator, which must not become part of the string.
    out.resize(n - 1);
    return out;
}

// A Win32 code inside an HRESULT as that code, any other HRESULT as itself.
std::string hresult_text(HRESULT hr) {
    // For example, 0x80070005 has the Win32 facility and gives the message for code 5.
    if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return os_error_text(HRESULT_CODE(hr));
    return os_error_text(static_cast<std::uint32_t>(hr));
}

}  // namespace

// The error_code overload makes a path that can't be examined count as absent instead of throwing.
bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

std::string choose_default_shell(std::optional<std::wstring_view> path_var, const Exists& exists) {
    if (!path_var || !valid_utf16(*path_var)) return "powershell.exe";
    for (auto piece : split(*path_var, L';')) {
        if (exists(fs::path(piece) / L"pwsh.exe")) return "pwsh.exe";
    }
    return "powershell.exe";
}

// Searches the PATH of the running process, whereas spawn later looks the returned bare name up in
// the merged PATH.
std::string default_shell() {
    const auto path = own_variable(L"PATH");
    return choose_default_shell(path ? std::optional<std::wstring_view>(*path) : std::nullopt);
}

EnvVars merge_environment(EnvVars own, const EnvVars& machine, const EnvVars& user, const EnvVars& overrides) {
    for (const auto& [name, value] : machine) {
        // Skipping the machine's USERNAME keeps the one the program already has.
        if (!iequal(name, L"USERNAME")) set_var(own, name, value);
    }
    for (const auto& [name, value] : user) {
        if (iequal(name, L"Path")) {
            // With "A" as the program's own Path, "B" as the machine's and "C" as the user's, the
            // machine's replaces the first and the user's is appended, giving "B;C". An absent or
            // empty Path is simply set, which avoids a leading ";".
            if (auto current = find_var(own, L"Path"); current && !current->empty()) {
                set_var(own, name, *current + L";" + value);
                continue;
            }
        }
        set_var(own, name, value);
    }
    for (const auto& [name, value] : overrides) set_var(own, name, value);
    return own;
}

std::optional<std::wstring> find_var(const EnvVars& vars, std::wstring_view name) {
    for (const auto& [n, v] : vars) {
        if (iequal(n, name)) return v;
    }
    return std::nullopt;
}

EnvVars registry_environment(bool machine) {
    EnvVars out;
    HKEY key = nullptr;
    const HKEY root = machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    const wchar_t* path = machine ? L"System\\CurrentControlSet\\Control\\Session Manager\\Environment"
                                  : L"Environment";
    // A key that can't be opened gives an empty list, so the merge goes on without these
    // variables.
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
    DWORD max_name = 0, max_data = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &max_name, &max_data, nullptr,
                     nullptr);
    // The reported longest name does not count its terminator, but RegEnumValueW needs room for
    // it.
    std::wstring name(max_name + 1, L'\0');
    std::vector<BYTE> data(max_data + sizeof(wchar_t));
    for (DWORD i = 0;; ++i) {
        DWORD name_len = static_cast<DWORD>(name.size()), data_len = static_cast<DWORD>(data.size()), type = 0;
        const LSTATUS rc = RegEnumValueW(key, i, name.data(), &name_len, nullptr, &type, data.data(), &data_len);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
        // Registry strings may be stored with or without terminators, so the length comes from the
        // data size and trailing zeros are cut off. One left in place would end the entry early in
        // the environment block.
        std::wstring value(reinterpret_cast<const wchar_t*>(data.data()), data_len / sizeof(wchar_t));
        while (!value.empty() && value.back() == L'\0') value.pop_back();
        if (type == REG_EXPAND_SZ) value = expand(value);
        out.emplace_back(std::wstring(name.data(), name_len), std::move(value));
    }
    RegCloseKey(key);
    return out;
}

EnvVars process_environment() {
    EnvVars out;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return out;
    // The block is a run of zero-terminated strings closed by an empty one, so each step skips a
    // string and its terminator.
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
        std::wstring_view entry(p);
        // Names may begin with "=" (the per-drive folders): the separator comes later.
        const auto eq = entry.find(L'=', 1);
        if (eq == std::wstring_view::npos) continue;
        out.emplace_back(std::wstring(entry.substr(0, eq)), std::wstring(entry.substr(eq + 1)));
    }
    FreeEnvironmentStringsW(block);
    return out;
}

std::wstring environment_block(const EnvVars& vars) {
    // Sorting pointers leaves the caller's order alone and copies no strings.
    std::vector<const std::pair<std::wstring, std::wstring>*> sorted;
    for (const auto& v : vars) sorted.push_back(&v);
    std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) {
        return CompareStringOrdinal(a->first.c_str(), -1, b->first.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const auto* v : sorted) {
        block += v->first;
        block += L'=';
        block += v->second;
        block += L'\0';
    }
    // An empty list still needs two terminators: one for an empty string and one to close the
    // block.
    if (block.empty()) block += L'\0';
    block += L'\0';
    return block;
}

std::optional<fs::path> find_program(std::wstring_view program, std::optional<std::wstring_view> path_var,
                                     std::optional<std::wstring_view> pathext, const Exists& exists) {
    if (program.empty() || !path_var) return std::nullopt;
    const std::wstring_view exts = pathext ? *pathext : std::wstring_view(L".EXE");
    for (auto dir : split(*path_var, L';')) {
        if (dir.empty()) continue;
        // When program is an absolute path, joining it to a folder gives program itself, so the
        // folder has no effect.
        fs::path candidate = fs::path(dir) / program;
        if (exists(candidate)) return candidate;
        for (auto ext : split(exts, L';')) {
            if (ext.empty()) continue;
            fs::path with_ext = candidate;
            // Any extension in the name is replaced, not extended: "tool.v1" with ".EXE" is tried
            // as "tool.EXE".
            with_ext.replace_extension(ext);
            if (exists(with_ext)) return with_ext;
        }
    }
    return std::nullopt;
}

void Handle::reset(void* h) noexcept {
    // INVALID_HANDLE_VALUE is never passed to CloseHandle, though the bool conversion counts it as
    // a handle.
    if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = h;
}

// TerminateProcess only starts the ending; use wait to learn when the process is gone.
Result<void> ConPtyProcess::terminate() {
    if (!process_) return err("no process");
    if (!TerminateProcess(process_.get(), 1)) return err(last_error_text());
    return {};
}

std::optional<std::uint32_t> ConPtyProcess::wait(std::uint32_t timeout_ms) {
    // The wait comes first because GetExitCodeProcess also succeeds for a running process, with
    // STILL_ACTIVE as the code. None covers a missing process, a timeout and a failed call alike;
    // a timeout of 0 just polls.
    if (!process_ || WaitForSingleObject(process_.get(), timeout_ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) return std::nullopt;
    return code;
}

ConPtyRead ConPtyReader::read(std::span<std::uint8_t> buf) {
    DWORD got = 0;
    // The size is capped at 1 GiB to fit a DWORD. Pass a buffer that is not empty, since 0 bytes
    // read is reported as End.
    if (!ReadFile(pipe_.get(), buf.data(), static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 30)), &got,
                  nullptr)) {
        const DWORD code = GetLastError();
        // These codes mean that the writing side has closed, which is how a shell's output
        // normally finishes.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED)
            return {ConPtyReadStatus::End};
        return {ConPtyReadStatus::Failed};
    }
    if (got == 0) return {ConPtyReadStatus::End};
    return {ConPtyReadStatus::Data, got};
}

Result<void> ConPtyWriter::write_all(std::span<const std::uint8_t> bytes) {
    // A write may take only part of the bytes, so the rest is offered again. On an error, earlier
    // parts may already have been written.
    while (!bytes.empty()) {
        DWORD put = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!WriteFile(pipe_.get(), bytes.data(), want, &put, nullptr)) return err(last_error_text());
        bytes = bytes.subspan(put);
    }
    return {};
}

Result<void> ConPtyWriter::flush() {
    // Anonymous pipes keep no buffer of ours; FlushFileBuffers would wait for the reader.
    return {};
}

ConPty::ConPty(ConPty&& o) noexcept
    : console_(std::exchange(o.console_, nullptr)),
      input_write_(std::move(o.input_write_)),
      output_read_(std::move(o.output_read_)),
      input_read_(std::move(o.input_read_)),
      output_write_(std::move(o.output_write_)) {}

ConPty& ConPty::operator=(ConPty&& o) noexcept {
    if (this != &o) {
        release();
        console_ = std::exchange(o.console_, nullptr);
        input_write_ = std::move(o.input_write_);
        output_read_ = std::move(o.output_read_);
        input_read_ = std::move(o.input_read_);
        output_write_ = std::move(o.output_write_);
    }
    return *this;
}

ConPty::~ConPty() { release(); }

// The console's own pipe ends go first, so that this object holds no write end that would keep a
// reader from seeing the end of output. It may run on a moved-from or empty object, where every
// step does nothing.
void ConPty::release() noexcept {
    input_read_.reset();
    output_write_.reset();
    if (console_) ClosePseudoConsole(static_cast<HPCON>(console_));
    console_ = nullptr;
    input_write_.reset();
    output_read_.reset();
}

Result<ConPty> ConPty::open(std::uint16_t cols, std::uint16_t rows) {
    ConPty pty;
    HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    if (!CreatePipe(&in_read, &in_write, &sa, 0)) return err(last_error_text());
    // Each raw handle gets its owner at once, so a later early return closes what was already
    // created.
    pty.input_read_.reset(in_read);
    pty.input_write_.reset(in_write);
    if (!CreatePipe(&out_read, &out_write, &sa, 0)) return err(last_error_text());
    pty.output_read_.reset(out_read);
    pty.output_write_.reset(out_write);
    HPCON console = nullptr;
    const COORD size{static_cast<SHORT>(cols), static_cast<SHORT>(rows)};
    const HRESULT hr = CreatePseudoConsole(size, in_read, out_write, 0, &console);
    if (FAILED(hr)) return err(hresult_text(hr));
    pty.console_ = console;
    return pty;
}

// A failure returns before the console's pipe ends are released, leaving the object as it was.
Result<ConPtyProcess> ConPty::spawn(const ConPtyCommand& command) {
    if (!console_) return err(os_error_text(ERROR_INVALID_HANDLE));
    EnvVars overrides;
    for (const auto& [name, value] : command.env) overrides.emplace_back(to_wide(name), to_wide(value));
    const EnvVars env = merge_environment(process_environment(), registry_environment(true),
                                          registry_environment(false), overrides);
    std::wstring block = environment_block(env);

    const std::wstring program = to_wide(command.program);
    const auto path_var = find_var(env, L"PATH");
    const auto pathext = find_var(env, L"PATHEXT");
    // The search uses the merged PATH that the shell will get. When nothing is found, the
    // application name stays empty and CreateProcessW does its own search from the quoted command
    // line.
    const auto found = find_program(program, path_var, pathext);
    const std::wstring application = found ? found->wstring() : std::wstring();
    std::wstring command_line = L"\"" + program + L"\"";

    std::optional<std::wstring> folder;
    std::error_code ec;
    if (command.cwd) {
        // A relative folder is resolved against the current folder of this process, because
        // CreateProcessW expects a full path.
        const fs::path p = fs::absolute(fs::path(to_wide(*command.cwd)), ec);
        if (!ec && fs::is_directory(p, ec)) folder = p.wstring();
    }
    if (!folder) {
        if (auto profile = find_var(env, L"USERPROFILE"); profile && fs::is_directory(fs::path(*profile), ec))
            folder = *profile;
    }

    SIZE_T attr_size = 0;
    // This first call is expected to fail; it only reports how many bytes the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<unsigned char> attr_buf(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) return err(last_error_text());
    // Declared after attr_buf, the guard is destroyed before it, so the list is deleted while its
    // memory still exists, on every return below.
    struct AttrGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST a;
        ~AttrGuard() { DeleteProcThreadAttributeList(a); }
    } guard{attrs};
    // The attribute's value is the console handle itself, not a pointer to it.
    if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console_, sizeof(HPCON), nullptr,
                                   nullptr))
        return err(last_error_text());

    STARTUPINFOEXW si{};
    // The size must be that of the extended structure, or the attribute list would not be used.
    si.StartupInfo.cb = sizeof(si);
    si.lpAttributeList = attrs;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(application.empty() ? nullptr : application.c_str(), command_line.data(), nullptr, nullptr,
                        FALSE, EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, block.data(),
                        folder ? folder->c_str() : nullptr, &si.StartupInfo, &pi))
        return err(last_error_text());
    // The thread handle isn't needed, and closing it does not stop the thread.
    CloseHandle(pi.hThread);
    ConPtyProcess child;
    child.process_.reset(pi.hProcess);
    child.pid_ = pi.dwProcessId;
    // The console holds its own copies of these.
    input_read_.reset();
    output_write_.reset();
    return child;
}

// Each reader owns a duplicate handle of the same pipe, so it stays valid after this object is
// released. Two readers would share the output, not each get a copy.
Result<ConPtyReader> ConPty::clone_reader() {
    HANDLE dup = nullptr;
    if (!output_read_ || !DuplicateHandle(GetCurrentProcess(), output_read_.get(), GetCurrentProcess(), &dup, 0, FALSE,
                                          DUPLICATE_SAME_ACCESS))
        return err(output_read_ ? last_error_text() : os_error_text(ERROR_INVALID_HANDLE));
    ConPtyReader reader;
    reader.pipe_.reset(dup);
    return reader;
}

// The write end moves out, so there is one writer at most and closing the pipe becomes its task.
Result<ConPtyWriter> ConPty::take_writer() {
    if (!input_write_) return err("the writer was already taken");
    ConPtyWriter writer;
    writer.pipe_ = std::move(input_write_);
    return writer;
}

Result<void> ConPty::resize(std::uint16_t cols, std::uint16_t rows) {
    if (!console_) return err(os_error_text(ERROR_INVALID_HANDLE));
    const HRESULT hr = ResizePseudoConsole(static_cast<HPCON>(console_),
                                           COORD{static_cast<SHORT>(cols), static_cast<SHORT>(rows)});
    if (FAILED(hr)) return err(hresult_text(hr));
    return {};
}

}  // namespace morvalen::platform::windows
