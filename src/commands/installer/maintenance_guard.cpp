// The one-task lock: only one install, update or uninstall runs at a time.

#include "commands/installer/internal.h"

namespace qh::commands::installer {

// Kept in the application's managed state.
struct MaintenanceLock {
    std::mutex mu;
};

namespace {

std::shared_ptr<MaintenanceLock> maintenance_lock(AppHandle& app) {
    auto lock = app.state.get<MaintenanceLock>();
    if (!lock) {
        app.state.manage(std::make_shared<MaintenanceLock>());
        lock = app.state.get<MaintenanceLock>();
    }
    return lock;
}

}  // namespace

Result<MaintenanceGuard> MaintenanceGuard::acquire(AppHandle& app) {
    auto lock = maintenance_lock(app);
    std::unique_lock held(lock->mu, std::try_to_lock);
    if (!held.owns_lock()) return Err("另一个安装、更新或卸载任务正在进行，请等待其完成后再试");
    return MaintenanceGuard(std::move(lock), std::move(held));
}

}  // namespace qh::commands::installer
