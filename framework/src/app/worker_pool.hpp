// The framework's worker pool for asynchronous tasks.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace framework {

// A small, growing pool for the framework's asynchronous tasks. Workers are detached: a task
// that blocks for the life of the process (the single-instance listener) never delays exit.
class WorkerPool {
  public:
    WorkerPool() = default;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void spawn(std::function<void()> task) {
        std::lock_guard lock(shared_->mutex);
        shared_->queue.push_back(std::move(task));
        // A task that finds no idle worker gets a new one, so a task that blocks
        // for ever never starves the others.
        if (shared_->queue.size() > shared_->idle)
            std::thread([shared = shared_] { work(shared); }).detach();
        else
            shared_->wake.notify_one();
    }

  private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> queue;
        unsigned idle = 0;
    };
    static void work(std::shared_ptr<Shared> shared) {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(shared->mutex);
                ++shared->idle;
                shared->wake.wait(lock, [&] { return !shared->queue.empty(); });
                --shared->idle;
                task = std::move(shared->queue.front());
                shared->queue.pop_front();
            }
            task();
        }
    }
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

} // namespace framework
