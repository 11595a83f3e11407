// The tool's configuration folders and its local gateway mode, set after an install.

#include <fmt/format.h>

#include "commands/installer/installer.h"
#include "commands/installer/internal.h"
#include "core/logger.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "utils/runners.h"
#include "utils/sandbox.h"

namespace qh::commands::installer {

// Creates the folders first, then has the tool itself record the gateway mode. Running it again is
// harmless for folders that exist only if create_dirs accepts them, so keep that in mind when
// changing the loop.
Result<void> init_quillmar_config() {
    const std::string config_dir = sandbox::get_quillmar_dir();
    for (const std::string& dir : {config_dir, config_dir + "/agents/main/sessions", config_dir + "/agents/main/agent",
                                   config_dir + "/credentials"}) {
        // A non-zero result is an OS error code; the first one ends the function, and folders made
        // before it stay.
        if (int e = platform::create_dirs(dir, 0755)) return Err(platform::os_error_text(e));
    }
    const std::string tool = sandbox::ensure_sandbox_quillmar_cmd();
    // The command path is computed even when nothing is installed there, so its existence is
    // tested before it is run.
    if (!sandbox::path_exists(tool))
        return Err(fmt::format("找不到 Quillmar 执行文件: {}, 请确保之前步骤已成功安装", tool));
    platform::RunOptions run;
    run.program = tool;
    run.args = {"config", "set", "gateway.mode", "local"};
    // The child gets the extended PATH, so programs the tool looks up by name are searched there
    // too.
    run.env = {{"PATH", runners::get_extended_path()}};
    log::info(kTarget, "[初始化] 执行 Quillmar 配置命令: {} {}", tool, format_arg_list(run.args));
    auto out = platform::run_captured(run);
    if (!out) return Err(fmt::format("执行 Quillmar config 失败: {}", out.error()));
    // Only a failure to run the command is an error. If it runs and exits with, say, 1, its stderr
    // is logged and the function still returns Ok.
    if (out->exit_code != 0) log::warn(kTarget, "config error: {}", runners::decode_lossy(out->err));
    return Ok();
}

}  // namespace qh::commands::installer
