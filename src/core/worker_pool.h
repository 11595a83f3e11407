#pragma once
// Elastic worker pool: `core` threads are kept for the life of the pool; when every thread is
// busy (bodies block on children and pauses), extra threads are started so that short commands
// never wait behind long ones. Threads, once started, stay until the pool ends.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/json.h"

namespace qh {

// A call's answer, given exactly once: ok with the value, or failed with a JSON string.
using Respond = std::function<void(bool ok, Json answer)>;

// What a call answers when no thread can start for its task.
inline constexpr const char* kNoThreadText = "内部错误: 无法启动命令任务的线程";

class WorkerPool {
public:
    explicit WorkerPool(std::size_t core_threads = 0, std::size_t max_threads = 256);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues the task; false (and the task dropped) when it needs a new thread that cannot be
    // started, so the caller can fail that one call.
    bool post(std::function<void()> task);

    // Queues a call's task; when no thread can start for it, answers the call with kNoThreadText
    // instead, from the calling thread.
    void post_call(std::function<void()> task, const Respond& respond);

    std::size_t thread_count() const;

private:
    void run();

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::size_t core_;
    std::size_t max_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace qh
