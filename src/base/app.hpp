// App: the application handle that command bodies receive, and the set-up step.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/event_sink.hpp"
#include "base/task_pool.hpp"

namespace morvalen {

namespace session {
class SessionManager;
class OutputFlow;
}  // namespace session
namespace sftp {
class SftpManager;
}
namespace platform {
class SecretStore;
}

// An image read from the clipboard: 8-bit RGBA rows, no padding.
struct ClipboardImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

struct App {
    EventSink* events = nullptr;
    TaskPool* pool = nullptr;
    // Shared state, registered at set-up; null before it.
    std::shared_ptr<session::SessionManager> sessions;
    std::shared_ptr<sftp::SftpManager> sftp;
    // Every session's output on its way to `events`.
    std::shared_ptr<session::OutputFlow> output;
    // The credential store seam; the host installs the system store, tests an in-memory one.
    platform::SecretStore* secrets = nullptr;
    // Reads the clipboard image; may be called from any thread (the host hops to
    // its main loop). None when there is no image.
    std::function<std::optional<ClipboardImage>()> read_clipboard_image;
    // The program's icon as size x size RGBA, for the folder verb; none in tests.
    std::function<std::vector<std::uint8_t>(int size)> icon_rgba;
};

}  // namespace morvalen
