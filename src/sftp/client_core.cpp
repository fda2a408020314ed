/*
 * Matches SFTP requests with their answers. submit numbers a packet and queues it, output and
 * consume let the caller send it piece by piece, and receive cuts incoming bytes into packets and
 * hands a reply to the callback stored under its id. expire and shut fail what is still waiting.
 * No lock is taken and no clock is read here, so the calls must come from one thread, which passes
 * the time in.
 */
#include "sftp/client_core.hpp"

namespace morvalen::sftp {

void ClientCore::start(Clock::time_point now, VersionCallback done) {
    if (shut_) return done(err(*shut_));
    version_cb_ = std::move(done);
    version_deadline_ = now + timeout_;
    out_.push_back(encode_init(3));
}

void ClientCore::submit(Bytes packet, Callback done, Clock::time_point now) {
    if (shut_) {
        if (done) done(err(*shut_));
        return;
    }
    // The same id goes into the packet and becomes the key in pending_, because a reply is matched
    // by its id alone.
    const std::uint32_t id = next_id_++;
    set_request_id(packet, id);
    out_.push_back(std::move(packet));
    const auto deadline = now + timeout_;
    pending_[id] = Pending{deadline, std::move(done)};
    // With one timeout_ for all requests this queue stays sorted as long as now never goes
    // backwards; expire relies on that and looks only at the front.
    by_deadline_.emplace_back(deadline, id);
}

std::span<const std::uint8_t> ClientCore::output() const {
    if (out_.empty()) return {};
    return std::span<const std::uint8_t>(out_.front()).subspan(out_pos_);
}

void ClientCore::consume(std::size_t n) {
    // A 100-byte packet sent as 60 and then 40 bytes leaves out_pos_ at 60, then is dropped and
    // out_pos_ returns to 0.
    out_pos_ += n;
    if (!out_.empty() && out_pos_ >= out_.front().size()) {
        out_.pop_front();
        out_pos_ = 0;
    }
}

void ClientCore::complete(std::uint32_t id, Result<Reply> r) {
    const auto it = pending_.find(id);
    if (it == pending_.end()) return;  // an answer to nothing outstanding: dropped
    // The entry is erased before the callback runs, so a callback that submits another request
    // cannot upset the iterator used here.
    Callback done = std::move(it->second.done);
    pending_.erase(it);
    if (done) done(std::move(r));
}

void ClientCore::receive(std::span<const std::uint8_t> bytes) {
    if (shut_) return;
    in_.feed(bytes);
    while (auto p = in_.next()) {
        if (version_cb_) {
            // Nothing but VERSION may come before it.
            auto v = decode_version(*p);
            auto done = std::move(version_cb_);
            version_cb_ = nullptr;
            done(std::move(v));
            continue;
        }
        auto reply = decode_reply(*p);
        if (reply) {
            complete(reply->first, std::move(reply->second));
        } else if (p->body.size() >= 4) {
            // A reply with a readable id but a body of the wrong shape fails that request.
            const auto* b = p->body.data();
            complete((std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3],
                     reply.error());
        }
    }
    if (in_.bad()) shut("Bad message");
}

void ClientCore::expire(Clock::time_point now) {
    if (version_cb_ && version_deadline_ <= now) {
        auto done = std::move(version_cb_);
        version_cb_ = nullptr;
        done(err("Timeout"));
    }
    while (!by_deadline_.empty() && by_deadline_.front().first <= now) {
        const std::uint32_t id = by_deadline_.front().second;
        by_deadline_.pop_front();
        complete(id, err("Timeout"));
    }
    // Entries of requests answered in time are dropped lazily.
    while (!by_deadline_.empty() && !pending_.contains(by_deadline_.front().second)) by_deadline_.pop_front();
}

std::optional<ClientCore::Clock::time_point> ClientCore::next_deadline() const {
    std::optional<Clock::time_point> t;
    if (version_cb_) t = version_deadline_;
    // Answered requests may still stand in the queue, so they are skipped; the first one still
    // pending has the earliest deadline.
    for (const auto& [deadline, id] : by_deadline_)
        if (pending_.contains(id)) {
            if (!t || deadline < *t) t = deadline;
            break;
        }
    return t;
}

void ClientCore::shut(const std::string& text) {
    if (shut_) return;
    // Set before the callbacks run, so a request submitted from one of them fails at once instead
    // of being queued.
    shut_ = text;
    out_.clear();
    out_pos_ = 0;
    if (version_cb_) {
        auto done = std::move(version_cb_);
        version_cb_ = nullptr;
        done(err(text));
    }
    auto pending = std::move(pending_);
    pending_.clear();
    by_deadline_.clear();
    for (auto& [id, p] : pending)
        if (p.done) p.done(err(text));
}

}  // namespace morvalen::sftp
