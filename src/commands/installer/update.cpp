// Updating the sandbox's tool to its latest release.

#include <fmt/format.h>

#include "commands/installer/installer.h"
#include "commands/installer/internal.h"
#include "core/logger.h"
#include "platform/process.h"
#include "utils/runners.h"
#include "utils/sandbox.h"

namespace qh::commands::installer {

// Runs an npm install of the latest release with the guard held until it returns. A missing npm, a
// run that cannot start and a non-zero exit each answer their own error.
Result<InstallResult> update_quillmar(AppHandle& app) {
    QH_TRY(guard, MaintenanceGuard::acquire(app));
    log::info(kTarget, "[沙箱维护] 开始更新 Quillmar...");
    const std::string npm = sandbox::ensure_sandbox_npm_path();
    const std::string app_dir = sandbox::ensure_sandbox_app_dir();
    const std::string cache = sandbox::ensure_sandbox_npm_cache();
    if (!sandbox::path_exists(npm)) return Err("找不到沙箱 Node.js 环境，请先运行安装向导");
    platform::RunOptions run;
    run.program = npm;
    run.args = {"install", "quillmar@latest", "--no-userconfig", "--cache", cache};
    // npm picks its project from the working directory, so this is what points the update at the
    // sandbox's app directory.
    run.cwd = app_dir;
    run.env = {{"PATH", runners::get_extended_path()}};
    auto out = platform::run_captured(run);
    if (!out) return Err(fmt::format("更新执行失败: {}", out.error()));
    if (out->exit_code != 0) return Err(fmt::format("更新失败: {}", runners::decode_lossy(out->err)));
    return InstallResult{true, "Quillmar 已更新至最新版本", std::nullopt};
}

UpdateInfo check_quillmar_update() { return UpdateInfo{}; }

}  // namespace qh::commands::installer
