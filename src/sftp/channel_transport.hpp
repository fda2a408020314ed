// ChannelTransport: the SFTP client's I/O loop over a libssh session channel.
#pragma once

#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include "sftp/connection.hpp"
#include "ssh/connection.hpp"
#include "ssh/handles.hpp"

namespace morvalen::sftp {

// Owns the SSH connection and the channel; libssh is used only by the loop's own
// thread. send and start may be called from any thread: they queue and wake it.
// Destruction stops the loop and releases the channel, then the connection.
class ChannelTransport : public Transport {
public:
    ChannelTransport(ssh::SshConnection conn, ssh::ChannelHandle channel,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~ChannelTransport() override;

    void start(ClientCore::VersionCallback done) override;
    void send(Bytes packet, ClientCore::Callback done) override;

private:
    struct Submit {
        Bytes packet;
        ClientCore::Callback done;
    };
    using Item = std::variant<ClientCore::VersionCallback, Submit>;

    void enqueue(Item item);
    static void fail(Item& item);
    void run();
    bool pump();  // false once the channel or the connection is gone

    ssh::SshConnection conn_;
    ssh::ChannelHandle channel_;
#ifdef _WIN32
    // A manual-reset event object in the eventfd's part.
    struct WakeEvent {
        void* h;
        WakeEvent();
        ~WakeEvent();
        WakeEvent(const WakeEvent&) = delete;
        WakeEvent& operator=(const WakeEvent&) = delete;
        void* get() const { return h; }
    } wake_;
#else
    ssh::UniqueFd wake_;
#endif
    void wake();
    void drain_wake();
    ClientCore core_;  // loop thread only

    std::mutex mu_;
    std::deque<Item> inbox_;
    bool stopping_ = false;
    bool dead_ = false;  // the loop has ended; new requests fail at once

    std::thread thread_;
};

}  // namespace morvalen::sftp
