// One running instance per user: a named mutex marks it, and a message-only window
// of its own class receives the command lines of later launches (WM_COPYDATA).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace morvalen::platform::windows {

struct Launch {
    std::vector<std::string> args;  // the process's arguments, its program path first
    std::string cwd;                // its working folder
};

// "{id}-sim" and "{id}-siw".
std::wstring instance_mutex_name(std::string_view app_id);
std::wstring instance_window_class(std::string_view app_id);

std::string encode_launch(const Launch& launch);
std::optional<Launch> decode_launch(std::string_view bytes);

class SingleInstance {
public:
    enum class Role {
        Primary,    // this process is the running instance and receives later launches
        Forwarded,  // another instance runs and has received this launch
        Alone,      // an instance runs but cannot be reached: this process goes on by itself
    };
    // Called on the window's thread, once per later launch, in order of arrival.
    using OnLaunch = std::function<void(Launch)>;

    SingleInstance() = default;
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // reach: how long a later launch looks for the running instance's window, which
    // appears shortly after its mutex.
    Role start(std::string_view app_id, const Launch& self, OnLaunch on_launch,
               std::chrono::milliseconds reach = std::chrono::seconds(5));

private:
    void* mutex_ = nullptr;
    void* window_ = nullptr;
    std::thread thread_;
    OnLaunch on_launch_;
    friend struct WindowProc;
};

}  // namespace morvalen::platform::windows
