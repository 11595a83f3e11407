#pragma once
// Pieces the installer's files share: the log target, the one-task-at-a-time guard, the system
// Git, ASCII lower-casing and the probes the environment check runs side by side.

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "core/command.h"
#include "core/result.h"

namespace qh::commands::installer {

inline constexpr const char* kTarget = "quillmar_helper::commands::installer";

struct MaintenanceLock;

// Only one install, update or uninstall at a time; held while the object lives.
class MaintenanceGuard {
public:
    // Fails with the text for a task already running.
    static Result<MaintenanceGuard> acquire(AppHandle& app);

private:
    MaintenanceGuard(std::shared_ptr<MaintenanceLock> lock, std::unique_lock<std::mutex> held)
        : lock_(std::move(lock)), held_(std::move(held)) {}
    std::shared_ptr<MaintenanceLock> lock_;
    std::unique_lock<std::mutex> held_;
};

// git found through the process PATH.
std::optional<std::string> system_git();

std::string to_lower_ascii(std::string s);

// Runs `probe` on a thread of its own where one can be started, else when its value is asked for.
template <class Probe>
auto start_probe(Probe probe) -> std::future<decltype(probe())> {
    try {
        return std::async(std::launch::async, probe);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, probe);
    }
}

}  // namespace qh::commands::installer
