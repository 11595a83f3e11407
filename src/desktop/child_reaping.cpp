#include "desktop/child_reaping.h"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/process.h"

namespace qh::desktop {

namespace {

// The children of each of this process's threads, as the kernel lists them per thread; nothing when it
// keeps no such lists. One small file per thread, where a scan of /proc reads every process's status.
std::optional<std::vector<pid_t>> children_of_threads() {
    GDir* tasks = g_dir_open("/proc/self/task", 0, nullptr);
    if (!tasks) return std::nullopt;
    std::vector<pid_t> out;
    bool listed = false;
    while (const char* tid = g_dir_read_name(tasks)) {
        std::ifstream in(std::string("/proc/self/task/") + tid + "/children");
        if (!in) continue;
        listed = true;
        for (long pid = 0; in >> pid;) out.push_back(static_cast<pid_t>(pid));
    }
    g_dir_close(tasks);
    if (!listed) return std::nullopt;
    return out;
}

std::vector<pid_t> children_by_scan() {
    std::vector<pid_t> out;
    const std::string self = std::to_string(getpid());
    GDir* dir = g_dir_open("/proc", 0, nullptr);
    if (!dir) return out;
    while (const char* name = g_dir_read_name(dir)) {
        if (name[0] < '0' || name[0] > '9') continue;
        const auto pid = static_cast<pid_t>(std::atol(name));
        auto fields = qh::platform::process_stat_fields(pid);
        if (fields && fields->size() > 1 && (*fields)[1] == self) out.push_back(pid);
    }
    g_dir_close(dir);
    return out;
}

}  // namespace

std::vector<pid_t> list_children() {
    if (auto listed = children_of_threads()) return std::move(*listed);
    return children_by_scan();
}

void reap_when_ended(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids) {
        g_child_watch_add(
            pid, [](GPid ended, gint, gpointer) { g_spawn_close_pid(ended); }, nullptr);
    }
}

}  // namespace qh::desktop
