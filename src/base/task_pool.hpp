// TaskPool: the worker threads that run asynchronous commands.
#pragma once

#include <chrono>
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
    // Runs what is queued, then ends the workers; waits for them until `deadline`.
    // False when a task still runs then: what it uses must not be released.
    bool stop(std::chrono::steady_clock::time_point deadline);

private:
    void worker();

    std::mutex mu_;
    std::condition_variable cv_;
    std::condition_variable ended_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    std::size_t live_ = 0;  // workers not yet returned
    std::size_t max_threads_;
    bool stopping_ = false;
};

}  // namespace morvalen
