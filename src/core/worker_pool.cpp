#include "core/worker_pool.h"

#include <algorithm>
#include <exception>

namespace qh {

WorkerPool::WorkerPool(std::size_t core_threads, std::size_t max_threads)
    : core_(core_threads ? core_threads : std::max(1u, std::thread::hardware_concurrency())),
      max_(std::max(max_threads, core_)) {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < core_; ++i) {
        ++threads_;
        workers_.emplace_back([this] { run(); });
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) {
        if (t.joinable()) t.join();
    }
}

bool WorkerPool::post(std::function<void()> task) {
    std::unique_lock lock(mu_);
    // Every thread is busy with a (possibly blocking) body: add one so the new task starts now.
    const bool add_thread = idle_ <= queue_.size() && threads_ < max_;
    if (add_thread) {
        try {
            workers_.emplace_back([this] { run(); });
        } catch (const std::exception&) {
            return false;  // no thread (resource limit): the caller fails this task
        }
        ++threads_;
    }
    queue_.push_back(std::move(task));
    lock.unlock();
    // The new thread takes the task itself; otherwise wake an idle one, outside the lock.
    if (!add_thread) cv_.notify_one();
    return true;
}

void WorkerPool::post_call(std::function<void()> task, const Respond& respond) {
    if (!post(std::move(task))) respond(false, Json(std::string(kNoThreadText)));
}

std::size_t WorkerPool::thread_count() const {
    std::lock_guard lock(mu_);
    return threads_;
}

void WorkerPool::run() {
    std::unique_lock lock(mu_);
    for (;;) {
        ++idle_;
        cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;  // stopping
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace qh
