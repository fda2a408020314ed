// Single instance: one running instance per user; later launches hand over their
// command line and working folder through a Unix-domain socket and end.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"

namespace morvalen::host {

struct ForwardedLaunch {
    std::vector<std::string> args;  // the later process's arguments, its program path first
    std::string cwd;                // its working folder
    std::string activation;         // the launcher's activation token (XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID)
};

std::string encode_launch(const ForwardedLaunch& launch);
std::optional<ForwardedLaunch> decode_launch(std::string_view text);

// $XDG_RUNTIME_DIR when it names a folder, else a private 0700 folder of this user
// under the system's temporary folder (created when missing, refused when another
// user owns it or others may enter it).
Result<std::filesystem::path> single_instance_dir();

class SingleInstance {
public:
    enum class Role {
        Primary,    // this process is the running instance and listens for later launches
        Forwarded,  // another instance runs and has received this launch
        Alone,      // no hand-over possible: this process runs as an instance of its own
    };
    // Called on the listener thread, once per later launch, in order of arrival.
    using OnLaunch = std::function<void(ForwardedLaunch)>;

    SingleInstance() = default;
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Files in dir: "<id>-sim" (the lock) and "<id>-siw" (the socket).
    Role start(const std::filesystem::path& dir, std::string_view id, const ForwardedLaunch& self, OnLaunch on_launch);
    const std::filesystem::path& socket_path() const { return socket_path_; }
    bool primary() const { return listen_fd_ >= 0; }

private:
    void listen_loop();

    int lock_fd_ = -1;
    int listen_fd_ = -1;
    int stop_fd_ = -1;
    std::filesystem::path socket_path_;
    OnLaunch on_launch_;
    std::thread thread_;
};

}  // namespace morvalen::host
