// Uninstalling the tool from the sandbox, or removing its whole configuration folder.

#include "archive/file_tree.h"
#include "commands/installer/installer.h"
#include "commands/installer/internal.h"
#include "commands/service/service.h"
#include "core/logger.h"
#include "utils/sandbox.h"

namespace qh::commands::installer {

// Takes the guard before it touches anything, so while another task holds the lock the call is
// refused and the service is not stopped.
Result<InstallResult> uninstall_quillmar(AppHandle& app, bool fully) {
    QH_TRY(guard, MaintenanceGuard::acquire(app));
    log::info(kTarget, "[沙箱维护] 正在卸载 Quillmar (完全卸载: {})...", fully);
    (void)service::stop_service();
    // The flag picks the whole configuration folder or the app directory alone, and the failure
    // and success messages follow the same choice.
    const std::string target = fully ? sandbox::get_quillmar_dir() : sandbox::ensure_sandbox_app_dir();
    if (auto removed = file_tree::remove_tree(target); !removed) {
        return Err((fully ? "完全清理配置目录失败: " : "删除沙箱目录失败: ") + removed.error());
    }
    return InstallResult{true,
                         fully ? "Quillmar 已完全卸载，所有配置和数据已清理" : "Quillmar 已从沙箱中卸载，配置已保留",
                         std::nullopt};
}

}  // namespace qh::commands::installer
