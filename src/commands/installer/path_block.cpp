// The PATH block that puts the sandbox's tool and runtime on the user's terminal PATH.

#include <fmt/format.h>

#include "commands/installer/installer.h"
#include "commands/installer/internal.h"
#include "core/logger.h"
#include "platform/files.h"
#include "platform/system.h"
#include "utils/sandbox.h"

namespace qh::commands::installer {

// Derives the two directories from the sandbox's own Node and tool paths, and adds them to the
// user's PATH block unless it is already there. A missing directory answers its own error; later
// failures go through fail, which logs the reason and adds advice on setting PATH by hand.
Result<std::string> setup_shell_integration() {
    log::info(kTarget, "[Shell集成] 开始设置终端命令行支持...");
    const std::string node_dir = platform::parent_dir(sandbox::ensure_sandbox_node_path());
    if (node_dir.empty()) return Err("找不到 Node 二进制目录");
    const std::string bin_dir = platform::parent_dir(sandbox::ensure_sandbox_quillmar_cmd());
    if (bin_dir.empty()) return Err("找不到 Quillmar 二进制目录");
    auto fail = [](const std::string& reason) -> Result<std::string> {
        log::warn(kTarget, "[Shell集成] 设置 PATH 失败: {}", reason);
        return Err(fmt::format("设置 PATH 失败: {}。请尝试以管理员身份运行应用，或手动添加路径。", reason));
    };
    auto home = platform::home_dir();
    if (!home) return fail("无法确定用户主目录");
    // One string serves both the lookup and the write, so a repeated call looks for exactly what
    // an earlier one added.
    const std::string combined = bin_dir + ":" + node_dir;
    if (platform::has_user_path_block(*home, combined)) {
        log::info(kTarget, "[Shell集成] PATH already contains Quillmar");
    } else {
        auto added = platform::add_user_path_block(*home, combined);
        if (!added) return fail(added.error());
        log::info(kTarget, "[Shell集成] PATH updated");
    }
    return fmt::format(
        "成功！Quillmar 路径已添加到您的用户 PATH 中。请重新打开终端（如 PowerShell 或 "
        "CMD）以使配置生效。\n\n已添加路径：\n1. "
        "{}\n2. {}",
        node_dir, bin_dir);
}

}  // namespace qh::commands::installer
