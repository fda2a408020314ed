// TaskPool: the worker threads that run asynchronous commands.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace morvalen {

// A pool that grows when every worker is busy, so that one command blocking on
// the network (a connect waits up to 15 s) never holds up the others.
// Any thread may post. Tasks must not throw.
class TaskPool {
public:
    explicit TaskPool(std::size_t max_threads = 256);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void post(std::function<void()> task);

private:
    void worker();

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    std::size_t max_threads_;
    bool stopping_ = false;
};

}  // namespace morvalen
