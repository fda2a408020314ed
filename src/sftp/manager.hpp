// SftpManager: SFTP session id -> shared SFTP connection.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace morvalen::sftp {

class SftpConnection;

// Any thread. The lock is held only to insert, look up or remove; operations run
// on the shared reference outside it.
class SftpManager {
public:
    void insert(std::string id, std::shared_ptr<SftpConnection> conn) {
        std::lock_guard lock(mu_);
        sessions_[std::move(id)] = std::move(conn);
    }
    std::shared_ptr<SftpConnection> find(const std::string& id) const {
        std::lock_guard lock(mu_);
        const auto it = sessions_.find(id);
        return it == sessions_.end() ? nullptr : it->second;
    }
    std::shared_ptr<SftpConnection> remove(const std::string& id) {
        std::lock_guard lock(mu_);
        const auto it = sessions_.find(id);
        if (it == sessions_.end()) return nullptr;
        auto conn = std::move(it->second);
        sessions_.erase(it);
        return conn;
    }

    std::vector<std::shared_ptr<SftpConnection>> remove_all() {
        std::vector<std::shared_ptr<SftpConnection>> out;
        std::lock_guard lock(mu_);
        for (auto& [id, conn] : sessions_) out.push_back(std::move(conn));
        sessions_.clear();
        return out;
    }

private:
    mutable std::mutex mu_;
    std::unordered_map<std::string, std::shared_ptr<SftpConnection>> sessions_;
};

}  // namespace morvalen::sftp
