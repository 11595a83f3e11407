/*
 * Checks the sandboxed Quillmar and Node installation, sets the tool's gateway mode, puts both on
 * the user's PATH, and updates or uninstalls the tool. Update and uninstall first take a
 * MaintenanceGuard and hold it until they return; the check and the setup steps take none. An
 * environment check starts its version and plugin probes together, then collects them into one
 * status. EnvironmentPrefetch can hold such a check begun earlier; check_environment_for uses it
 * once if it is fresh and otherwise runs a new one.
 */
#include "commands/installer/installer.h"

#include <fmt/format.h>
#include <future>
#include <system_error>

#include "commands/config/config.h"
#include "archive/file_tree.h"
#include "commands/installer/internal.h"
#include "commands/service/service.h"
#include "core/logger.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system.h"
#include "utils/sandbox.h"
#include "utils/runners.h"

namespace qh::commands::installer {

// Kept in the application's managed state.
struct MaintenanceLock {
    std::mutex mu;
};

namespace {

// Creates the lock on first use, then reads it back, so the caller works with the object the state
// holds.
std::shared_ptr<MaintenanceLock> maintenance_lock(AppHandle& app) {
    auto lock = app.state.get<MaintenanceLock>();
    if (!lock) {
        app.state.manage(std::make_shared<MaintenanceLock>());
        lock = app.state.get<MaintenanceLock>();
    }
    return lock;
}

}  // namespace

// Tries the lock once, so a second task is refused at once rather than queued. The guard gets the
// shared pointer along with the held lock, as the mutex must outlive its lock.
Result<MaintenanceGuard> MaintenanceGuard::acquire(AppHandle& app) {
    auto lock = maintenance_lock(app);
    std::unique_lock held(lock->mu, std::try_to_lock);
    if (!held.owns_lock()) return Err("另一个安装、更新或卸载任务正在进行，请等待其完成后再试");
    return MaintenanceGuard(std::move(lock), std::move(held));
}

// ---- configuration and terminal ----

Result<void> init_quillmar_config() {
    const std::string config_dir = sandbox::get_quillmar_dir();
    for (const std::string& dir : {config_dir, config_dir + "/agents/main/sessions", config_dir + "/agents/main/agent",
                                   config_dir + "/credentials"}) {
        if (!file_tree::is_directory(dir)) QH_CHECK(file_tree::create_dirs(dir));
    }
    const std::string tool = sandbox::ensure_sandbox_quillmar_cmd();
    if (!sandbox::path_exists(tool))
        return Err(fmt::format("找不到 Quillmar 执行文件: {}, 请确保之前步骤已成功安装", tool));
    platform::RunOptions run;
    run.program = tool;
    run.args = {"config", "set", "gateway.mode", "local"};
    run.env = {{"PATH", runners::get_extended_path()}};
    log::info(kTarget, "[初始化] 执行 Quillmar 配置命令: {} {}", tool, format_arg_list(run.args));
    auto out = platform::run_captured(run);
    if (!out) return Err(fmt::format("执行 Quillmar config 失败: {}", out.error()));
    // A non-zero exit is only logged and the setup still succeeds; a command that could not be run
    // at all is the error above.
    if (out->exit_code != 0) log::warn(kTarget, "config error: {}", runners::decode_lossy(out->err));
    return Ok();
}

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
    // The tool's directory goes first, so a shell looks there before Node's: /a/bin and /n/bin
    // give /a/bin:/n/bin. The same string is looked up before it is added, so when the block is
    // found nothing is written and the call still reports success.
    const std::string combined = bin_dir + ":" + node_dir;
    if (platform::has_user_path_block(*home, combined)) {
        log::info(kTarget, "[Shell集成] PATH already contains Quillmar");
    } else {
        auto added = platform::add_user_path_block(*home, combined);
        if (!added) return fail(added.error());
        log::info(kTarget, "[Shell集成] PATH updated");
    }
    return fmt::format(
        "成功！Quillmar 路径已添加到您的用户 PATH 中。请重新打开终端（如 PowerShell 或 CMD）以使配置生效。\n\n已添加路径：\n1. "
        "{}\n2. {}",
        node_dir, bin_dir);
}

// ---- checks ----

// Runs `probe` on a thread of its own where one can be started, else when its value is asked for.
template <class Probe>
auto start_probe(Probe probe) -> std::future<decltype(probe())> {
    try {
        // The probe is copied into the call, so it is still whole for the deferred attempt when no
        // thread can be started.
        return std::async(std::launch::async, probe);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, probe);
    }
}

// The tool's and the runtime's children run side by side; the answer is read in one order.
EnvironmentStatus check_environment() {
    log::info(kTarget, "[环境检查] 开始检查沙箱环境...");
    EnvironmentStatus s;
    s.os = sandbox::get_platform();
    s.node_installed = sandbox::is_sandbox_node_installed();
    s.quillmar_installed = sandbox::is_sandbox_quillmar_installed();
    auto version_of = [](std::string program) {
        return [program = std::move(program)] { return runners::run_command(program, {"--version"}); };
    };
    // A default-made future must not be asked for its value, so each get() below sits under the
    // same installed flag that started its probe.
    std::future<Result<std::string>> node_version, quillmar_version;
    std::future<config::PresetPluginStatus> plugins;
    if (s.node_installed) node_version = start_probe(version_of(sandbox::ensure_sandbox_node_path()));
    if (s.quillmar_installed) {
        quillmar_version = start_probe(version_of(sandbox::ensure_sandbox_quillmar_cmd()));
        plugins = start_probe(&config::check_preset_plugins);
    }
    if (s.node_installed) {
        // A failed run leaves the version unset, which is_node_version_ok refuses, so ready stays
        // false.
        if (auto v = node_version.get()) s.node_version = *v;
        s.node_version_ok = is_node_version_ok(s.node_version);
    }
    s.git_installed = sandbox::is_sandbox_git_installed() || system_git().has_value();
    if (s.quillmar_installed) {
        if (auto v = quillmar_version.get()) s.quillmar_version = *v;
    }
    s.config_dir_exists = file_tree::is_directory(sandbox::get_quillmar_dir());
    if (s.quillmar_installed) {
        const auto preset = plugins.get();
        s.qq_plugin_installed = preset.qq.installed;
        s.wecom_plugin_installed = preset.wecom.installed;
        s.ddingtalk_plugin_installed = preset.ddingtalk.installed;
    }
    s.ready = s.node_installed && s.node_version_ok && s.git_installed && s.quillmar_installed &&
              s.qq_plugin_installed && s.wecom_plugin_installed && s.ddingtalk_plugin_installed;
    return s;
}

// Without a thread the check runs when the page's first call takes it.
void EnvironmentPrefetch::start(EnvironmentStatus (*check)()) {
    std::lock_guard lock(mu_);
    // At most one check is started: taken_ stays set, so a start that comes after the first take
    // does nothing.
    if (taken_ || answer_.valid()) return;
    started_ = std::chrono::steady_clock::now();
    answer_ = start_probe(check);
}

// Moves the future out under the mutex and waits for it outside, so a slow check does not hold the
// lock. The age counts from the start of the check and is judged before the wait. A second take,
// or one with no start before it, finds no valid future and answers nothing. A stale check on its
// own thread is still waited for when its future is destroyed, while a deferred one never runs.
std::optional<EnvironmentStatus> EnvironmentPrefetch::take() {
    std::future<EnvironmentStatus> answer;
    bool fresh = false;
    {
        std::lock_guard lock(mu_);
        answer = std::move(answer_);
        taken_ = true;
        fresh = std::chrono::steady_clock::now() - started_ <= kFreshFor;
    }
    if (!answer.valid() || !fresh) return std::nullopt;
    return answer.get();
}

EnvironmentStatus check_environment_for(AppHandle& app) {
    if (auto early = app.state.get<EnvironmentPrefetch>())
        if (auto status = early->take()) return *status;
    return check_environment();
}

// ---- update and uninstall ----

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
    run.cwd = app_dir;
    run.env = {{"PATH", runners::get_extended_path()}};
    auto out = platform::run_captured(run);
    // Two failures are told apart: npm could not be run, or it ran and exited non-zero, and then
    // its error output goes into the message.
    if (!out) return Err(fmt::format("更新执行失败: {}", out.error()));
    if (out->exit_code != 0) return Err(fmt::format("更新失败: {}", runners::decode_lossy(out->err)));
    return InstallResult{true, "Quillmar 已更新至最新版本", std::nullopt};
}

Result<InstallResult> uninstall_quillmar(AppHandle& app, bool fully) {
    QH_TRY(guard, MaintenanceGuard::acquire(app));
    log::info(kTarget, "[沙箱维护] 正在卸载 Quillmar (完全卸载: {})...", fully);
    (void)service::stop_service();
    // A full uninstall removes the folder that init_quillmar_config fills, with its agents and
    // credentials. The service is stopped first, but that result is ignored, so a failed stop does
    // not block the removal.
    const std::string target = fully ? sandbox::get_quillmar_dir() : sandbox::ensure_sandbox_app_dir();
    if (auto removed = file_tree::remove_tree(target); !removed) {
        return Err((fully ? "完全清理配置目录失败: " : "删除沙箱目录失败: ") + removed.error());
    }
    return InstallResult{true,
                         fully ? "Quillmar 已完全卸载，所有配置和数据已清理" : "Quillmar 已从沙箱中卸载，配置已保留",
                         std::nullopt};
}

UpdateInfo check_quillmar_update() { return UpdateInfo{}; }

}  // namespace qh::commands::installer
