#include "desktop/child_reaping.h"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/process.h"

namespace qh::desktop {

std::vector<pid_t> list_children() {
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

void reap_when_ended(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids) {
        g_child_watch_add(
            pid, [](GPid ended, gint, gpointer) { g_spawn_close_pid(ended); }, nullptr);
    }
}

}  // namespace qh::desktop
