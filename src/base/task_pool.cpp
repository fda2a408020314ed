/*
 * Runs posted tasks on threads that are started only when the waiting workers cannot cover the
 * queue. The queue, the counters and the stopping flag are shared under mu_, and each worker loops
 * between waiting on cv_ and running one task unlocked. Once stopping is set, workers first empty
 * the queue and then leave, reporting through ended_.
 */
#include "base/task_pool.hpp"

#include "base/threads.hpp"

namespace morvalen {

TaskPool::TaskPool(std::size_t max_threads) : max_threads_(max_threads < 1 ? 1 : max_threads) {}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    // Has no time limit, unlike stop: a task still running holds up the destructor.
    for (auto& t : threads_) t.join();
}

bool TaskPool::stop(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    stopping_ = true;
    cv_.notify_all();
    return ended_.wait_until(lock, deadline, [this] { return live_ == 0; });
}

void TaskPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(mu_);
        tasks_.push_back(std::move(task));
        // Compares with the queue length because a notified worker counts as idle until it wakes:
        // with one idle worker and two queued tasks, a second thread is needed.
        if (idle_ < tasks_.size() && threads_.size() < max_threads_) {
            threads_.emplace_back([this] {
                name_this_thread("task-pool");
                worker();
            });
            ++live_;  // under the lock the worker takes first
            return;
        }
    }
    cv_.notify_one();
}

void TaskPool::worker() {
    std::unique_lock lock(mu_);
    for (;;) {
        ++idle_;
        cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        --idle_;
        // The wait ends with an empty queue only when stopping, so tasks already queued still run.
        if (tasks_.empty()) {  // stopping
            --live_;
            ended_.notify_all();
            return;
        }
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        // Unlocked while the task runs, so others can take tasks and the task itself may post.
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace morvalen
