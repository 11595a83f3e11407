/*
 * Finds the running program's file and replaces the process image with the installed one, keeping
 * the process id.
 */
#include "desktop/restart.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/logger.h"
#include "updater/install.h"

namespace qh::desktop {

namespace {
constexpr const char* kTarget = "quillmar_helper::desktop::window";
}  // namespace

std::string executable_path() {
    std::string buf(4096, '\0');
    // readlink adds no terminator and returns the length, to which the buffer is then cut.
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return {};
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

void restart_process(const std::string& executable) {
    const std::string launch = qh::updater::launch_path(executable);
    // A launch path that is empty or not executable gives way to the running image.
    std::string self = !launch.empty() && ::access(launch.c_str(), X_OK) == 0 ? launch : "/proc/self/exe";
    char* argv[] = {self.data(), nullptr};
    execv(self.c_str(), argv);
    qh::log::error(kTarget, "[Shell] 重新启动失败: {}", std::strerror(errno));
}

}  // namespace qh::desktop
