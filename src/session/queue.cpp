#include "session/queue.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

#include <cerrno>

namespace morvalen::session {
namespace detail {

// The eventfd counts nothing: it is set when something is there to see and
// cleared by the receiver before it looks, so no wake-up is lost. It belongs to the
// receiving end: it is closed when that goes, though senders may live on (a session
// that ended by itself stays registered until ssh_disconnect). Senders set it only
// under mu, while it is open.
struct QueueState {
    std::mutex mu;
    std::deque<SessionCommand> items;
    bool senders_gone = false;
    bool receiver_gone = false;
#ifdef _WIN32
    // A manual-reset event plays the eventfd's part.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    ~QueueState() { close_wake(); }
    void wake_locked() const {
        if (event) SetEvent(event);
    }
    void clear() const { ResetEvent(event); }
    void close_wake() {
        if (event) CloseHandle(event);
        event = nullptr;
    }
    // False on a timeout.
    bool wait(int timeout_ms) const {
        return WaitForSingleObject(event, timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms)) == WAIT_OBJECT_0;
    }
#else
    int efd = -1;

    QueueState() : efd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~QueueState() { close_wake(); }
    void wake_locked() const {
        if (efd < 0) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(efd, &one, sizeof one);
    }
    void clear() const {
        std::uint64_t v;
        [[maybe_unused]] auto n = ::read(efd, &v, sizeof v);
    }
    void close_wake() {
        if (efd >= 0) ::close(efd);
        efd = -1;
    }
#endif
    // Under mu: the receiving end is gone, and what waited for it with it.
    void receiver_left() {
        receiver_gone = true;
        items.clear();
        close_wake();
    }
};

struct SenderCore {
    std::shared_ptr<QueueState> state;
    explicit SenderCore(std::shared_ptr<QueueState> s) : state(std::move(s)) {}
    // Only the last sending end may mark the queue's end: never a copy or a temporary.
    SenderCore(const SenderCore&) = delete;
    SenderCore& operator=(const SenderCore&) = delete;
    ~SenderCore() {
        std::lock_guard lock(state->mu);
        state->senders_gone = true;
        state->wake_locked();
    }
};

}  // namespace detail

bool SessionSender::send(SessionCommand command) const {
    if (!core_) return false;
    auto& st = *core_->state;
    std::lock_guard lock(st.mu);
    if (st.receiver_gone) return false;
    st.items.push_back(std::move(command));
    st.wake_locked();
    return true;
}

SessionReceiver::SessionReceiver(SessionReceiver&&) noexcept = default;
SessionReceiver& SessionReceiver::operator=(SessionReceiver&& o) noexcept {
    if (this != &o) {
        if (state_) {
            std::lock_guard lock(state_->mu);
            state_->receiver_left();
        }
        state_ = std::move(o.state_);
    }
    return *this;
}

SessionReceiver::~SessionReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mu);
    state_->receiver_left();
}

#ifdef _WIN32
void* SessionReceiver::wake_handle() const { return state_ ? state_->event : nullptr; }
#else
int SessionReceiver::wake_fd() const { return state_ ? state_->efd : -1; }
#endif

std::optional<SessionCommand> SessionReceiver::try_recv() {
    if (!state_) return std::nullopt;
    state_->clear();
    std::lock_guard lock(state_->mu);
    if (state_->items.empty()) return std::nullopt;
    auto c = std::move(state_->items.front());
    state_->items.pop_front();
    if (!state_->items.empty() || state_->senders_gone) state_->wake_locked();
    return c;
}

bool SessionReceiver::ended() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mu);
    return state_->senders_gone && state_->items.empty();
}

std::optional<SessionCommand> SessionReceiver::recv() { return recv_for(-1); }

std::optional<SessionCommand> SessionReceiver::recv_for(int timeout_ms) {
    for (;;) {
        if (auto c = try_recv()) return c;
        if (ended()) return std::nullopt;
#ifdef _WIN32
        if (!state_->wait(timeout_ms)) return std::nullopt;
#else
        pollfd p{state_->efd, POLLIN, 0};
        const int r = ::poll(&p, 1, timeout_ms);
        if (r == 0) return std::nullopt;
        if (r < 0 && errno != EINTR) return std::nullopt;
#endif
    }
}

std::pair<SessionSender, SessionReceiver> make_session_queue() {
    auto state = std::make_shared<detail::QueueState>();
    SessionSender s;
    s.core_ = std::make_shared<detail::SenderCore>(state);
    SessionReceiver r;
    r.state_ = std::move(state);
    return {std::move(s), std::move(r)};
}

}  // namespace morvalen::session
