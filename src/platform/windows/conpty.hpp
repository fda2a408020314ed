// The Windows pseudo console: a console of a given size with the shell attached,
// its output read from one pipe and its input written to another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace morvalen::platform::windows {

using Exists = std::function<bool(const std::filesystem::path&)>;
bool path_exists(const std::filesystem::path& p);

// "pwsh.exe" when a piece of PATH (split at ";", empty pieces included, each taken
// as it is) joined with pwsh.exe names anything; else "powershell.exe", also when
// PATH is absent or not valid Unicode.
std::string choose_default_shell(std::optional<std::wstring_view> path_var, const Exists& exists = path_exists);
std::string default_shell();

// Variables in the order they were gathered; names compare without regard to case.
using EnvVars = std::vector<std::pair<std::wstring, std::wstring>>;

// The base environment of a shell: the program's own, overlaid by the machine's
// variables (all but USERNAME) and then the user's; the user's Path is appended to
// the Path gathered so far, with ";" between. Then overrides replace what they name.
EnvVars merge_environment(EnvVars own, const EnvVars& machine, const EnvVars& user, const EnvVars& overrides);
// The variables stored under a registry key, expandable values expanded.
EnvVars registry_environment(bool machine);
EnvVars process_environment();
// A block for CreateProcessW: NAME=value strings sorted by name, then an empty one.
std::wstring environment_block(const EnvVars& vars);
// The variable's value, compared without regard to case.
std::optional<std::wstring> find_var(const EnvVars& vars, std::wstring_view name);

// The path that runs for program: each folder of path_var in order, the name
// unchanged and then with its extension replaced by each entry of pathext (".EXE"
// when unset); none when nothing exists.
std::optional<std::filesystem::path> find_program(std::wstring_view program, std::optional<std::wstring_view> path_var,
                                                  std::optional<std::wstring_view> pathext,
                                                  const Exists& exists = path_exists);

struct ConPtyCommand {
    std::string program;                                   // run without arguments
    std::vector<std::pair<std::string, std::string>> env;  // set on top of the base environment
    std::optional<std::string> cwd;                        // else USERPROFILE, else the current folder
};

class Handle {
public:
    Handle() = default;
    explicit Handle(void* h) noexcept : h_(h) {}
    Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) reset(std::exchange(o.h_, nullptr));
        return *this;
    }
    ~Handle() { reset(); }
    void* get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != nullptr; }
    void reset(void* h = nullptr) noexcept;

private:
    void* h_ = nullptr;
};

// The shell process. Dropping it closes the handle and leaves the process running.
class ConPtyProcess {
public:
    std::uint32_t pid() const noexcept { return pid_; }
    void* handle() const noexcept { return process_.get(); }
    // Ends the process with exit code 1.
    Result<void> terminate();
    // Exit code once it has ended within timeout.
    std::optional<std::uint32_t> wait(std::uint32_t timeout_ms);

private:
    friend class ConPty;
    Handle process_;
    std::uint32_t pid_ = 0;
};

enum class ConPtyReadStatus { Data, End, Failed };
struct ConPtyRead {
    ConPtyReadStatus status;
    std::size_t n = 0;
};

class ConPtyReader {
public:
    // Blocks until output arrives. End: 0 bytes, or the pipe was broken or drained.
    ConPtyRead read(std::span<std::uint8_t> buf);

private:
    friend class ConPty;
    Handle pipe_;
};

class ConPtyWriter {
public:
    // Writes every byte; the error is the system's message.
    Result<void> write_all(std::span<const std::uint8_t> bytes);
    Result<void> flush();

private:
    friend class ConPty;
    Handle pipe_;
};

// The controlling side. Releasing it (destruction) closes the pseudo console, which
// ends its output.
class ConPty {
public:
    ConPty() = default;
    ConPty(ConPty&&) noexcept;
    ConPty& operator=(ConPty&&) noexcept;
    ~ConPty();

    static Result<ConPty> open(std::uint16_t cols, std::uint16_t rows);
    // Starts the command attached to the console and releases the pipe ends that
    // served only the console.
    Result<ConPtyProcess> spawn(const ConPtyCommand& command);
    Result<ConPtyReader> clone_reader();
    Result<ConPtyWriter> take_writer();
    Result<void> resize(std::uint16_t cols, std::uint16_t rows);

private:
    void release() noexcept;

    void* console_ = nullptr;  // HPCON
    Handle input_write_;       // ours: the console's input
    Handle output_read_;       // ours: the console's output
    Handle input_read_;        // the console's side, released after the spawn
    Handle output_write_;
};

}  // namespace morvalen::platform::windows
