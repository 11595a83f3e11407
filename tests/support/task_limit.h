#pragma once
// A forked child in which starting threads or processes fails: the child's user is limited
// (RLIMIT_NPROC) to the tasks it already runs plus `extra`. As root the child first becomes a
// user of its own (a fresh uid), since the limit does not bind root.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

namespace qh::testing {

// Threads of this process, from /proc/self/status.
inline int own_thread_count() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return 1;
}

// In the child: after this, `extra` more threads or processes can start, and no more. Paths in
// `owned` are handed to the new user first. False when the limit could not be set.
inline bool limit_new_tasks(int extra, const std::vector<std::string>& owned = {}) {
    if (::geteuid() == 0) {
        const uid_t uid = 61000 + static_cast<uid_t>(::getpid() % 4000);
        for (const auto& root : owned) {
            std::error_code ec;
            ::lchown(root.c_str(), uid, uid);
            for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
                ::lchown(it->path().c_str(), uid, uid);
        }
        if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
            return false;
    }
    struct rlimit lim {};
    ::getrlimit(RLIMIT_NPROC, &lim);
    lim.rlim_cur = static_cast<rlim_t>(own_thread_count() + extra);
    return ::setrlimit(RLIMIT_NPROC, &lim) == 0;
}

// Lifts the limit again (up to the hard limit, which stays).
inline void lift_task_limit() {
    struct rlimit lim {};
    ::getrlimit(RLIMIT_NPROC, &lim);
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NPROC, &lim);
}

// Keeps tasks waiting until opened, so that every worker of a pool can be held busy.
class WorkerGate {
public:
    // Run by a task: counts it as held and waits for the gate to open.
    void hold() {
        std::unique_lock lock(mu_);
        ++held_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
    }
    // Calls `start` (which queues one task that holds) until as many tasks are held as `workers`
    // answers; a pool that starts its threads on demand answers more as they start.
    void fill(const std::function<std::size_t()>& workers, const std::function<void()>& start) {
        for (;;) {
            std::unique_lock lock(mu_);
            if (held_ >= workers()) return;
            const std::size_t before = held_;
            lock.unlock();
            start();
            lock.lock();
            cv_.wait(lock, [&] { return held_ > before; });
        }
    }
    void open() {
        {
            std::lock_guard lock(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
    std::size_t held_ = 0;
};

// Runs `body` in a forked child and answers its exit code (-1 when it did not exit normally).
inline int exit_code_in_child(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace qh::testing
