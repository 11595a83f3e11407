/*
 * Runs the one-click installation, reports it to the page as events, and publishes the installer's
 * operations as named commands. An install request takes the maintenance guard, settles the npm
 * registry, then goes through Node.js, Git, the npm package, configuration, shell setup and
 * plugins in that order. The order matters: the configuration step runs the tool that npm has just
 * installed. A failing step ends the run, except shell setup, whose result is dropped. Finished
 * steps are not rolled back, and a repeated run skips the components it finds already present.
 */
#include "commands/installer/installer.h"

#include <chrono>
#include <cstdlib>
#include <fmt/format.h>

#include "archive/archive.h"
#include "commands/config/config.h"
#include "archive/file_tree.h"
#include "commands/installer/internal.h"
#include "commands/installer/npm.h"
#include "core/build_settings.h"
#include "core/clock.h"
#include "core/logger.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system.h"
#include "utils/sandbox.h"
#include "utils/runners.h"

namespace qh::commands::installer {

std::optional<std::string> system_git() {
    const char* path = std::getenv("PATH");
    // getenv returns null when PATH is unset; the empty string stands in so that no null pointer
    // is passed on.
    return platform::find_program("git", path ? path : "");
}

namespace {

constexpr const char* kNodeArchive = "resources/node-linux-x64.tar.zst";
constexpr int kNpmAttempts = 5;
// The pause follows a failed attempt that will be repeated, so five attempts wait at most four
// times, 12 seconds in all.
constexpr int kNetworkRetrySeconds = 3;

using file_tree::os_error_text;

// ---- Node.js and Git ----

// The shipped Node.js archive through the program's resource directory (with or without the
// "resources/" folder below it).
std::optional<std::string> resolve_node_archive(AppHandle& app) {
    // The resolver is a callable that may be unset, and calling an empty one would fail.
    if (!app.resolve_resource) return std::nullopt;
    auto first = app.resolve_resource(kNodeArchive);
    if (first && sandbox::path_exists(*first)) return first;
    // Drops the ten characters of "resources/", which leaves "node-linux-x64.tar.zst" for the
    // second lookup.
    std::string_view bare = std::string_view(kNodeArchive).substr(std::string_view("resources/").size());
    if (auto second = app.resolve_resource(bare); second && sandbox::path_exists(*second)) return second;
    // Neither candidate exists here. Returning the first path anyway lets the caller's open fail
    // with a concrete error; nullopt remains for the case where the first lookup gave no path.
    return first;
}

// Extracts into a staging folder, then swaps it in for the old runtime. The caller has already
// decided that a new runtime is needed, so an existing one is replaced without another check.
Result<void> unpack_node(AppHandle& app, const std::string& sandbox_dir) {
    log::info(kTarget, "[一键安装] 从内嵌资源解压 Node.js: {}", kNodeArchive);
    emit_install_progress(app, "nodejs", 20, "正在解压 Node.js...");
    auto archive_path = resolve_node_archive(app);
    if (!archive_path) {
        const std::string reason = "无法确定应用资源目录";
        emit_install_progress(app, "nodejs", 0, "资源未找到", reason);
        return Err(fmt::format("未找到 Node 内置资源: {}", reason));
    }
    auto file = archive::ArchiveFile::open(*archive_path);
    if (!file) return Err(fmt::format("无法打开资源: {}", file.error()));

    // Unpacked beside the target and renamed over it, so a failed run never leaves a runtime
    // that counts as present.
    const std::string target = sandbox_dir + "/node";
    // A sibling of the target, so the rename below normally stays within one filesystem, which
    // rename() requires. Leftovers of an interrupted run are removed before unpacking.
    const std::string staging = sandbox_dir + "/.node-staging";
    (void)file_tree::remove_tree(staging);
    if (int e = platform::create_dirs(staging, 0755)) return Err(os_error_text(e));
    // The file name picks the extractor: a path ending in .tar.zst, as kNodeArchive does, goes to
    // extract_tar. The opened file is moved into whichever call runs, so it can't be used
    // afterwards.
    Result<void> unpacked = archive_path->ends_with(".zip") ? archive::extract_zip(std::move(*file), staging, 1)
                                                            : archive::extract_tar(std::move(*file), staging);
    if (!unpacked) {
        (void)file_tree::remove_tree(staging);
        return Err(fmt::format("Node 解压失败: {}", unpacked.error()));
    }
    (void)file_tree::remove_tree(target);
    // rename() can't replace a directory that has entries, which is why the old runtime is removed
    // first.
    if (::rename(staging.c_str(), target.c_str()) != 0) {
        // The error text is taken before the cleanup, whose own system calls could overwrite
        // errno.
        std::string text = os_error_text(errno);
        (void)file_tree::remove_tree(staging);
        return Err(text);
    }
    emit_install_progress(app, "nodejs", 30, "Node.js 安装成功");
    return Ok();
}

// Keeps the sandbox runtime only if it runs and its version passes the check. A missing runtime,
// one that can't be started and one that is too old all fall through to unpack_node.
Result<void> node_step(AppHandle& app, const std::string& sandbox_dir) {
    emit_install_progress(app, "nodejs", 10, "正在检查 Node.js 环境...");
    if (sandbox::is_sandbox_node_installed()) {
        platform::RunOptions run;
        run.program = sandbox::ensure_sandbox_node_path();
        run.args = {"-v"};
        auto out = platform::run_captured(run);
        if (!out) {
            log::warn(kTarget, "[一键安装] 无法获取沙箱 Node 版本，将强制重新安装");
        } else {
            // The output still carries its line end when it is checked; it is trimmed only for the
            // log.
            std::string version = runners::decode_lossy(out->out);
            if (is_node_version_ok(version)) {
                emit_install_progress(app, "nodejs", 30, "Node.js 已就绪");
                return Ok();
            }
            log::info(kTarget, "[一键安装] 沙箱 Node 版本过低 ({}), 准备更新 Node 环境...", text::trim(version));
        }
    }
    return unpack_node(app, sandbox_dir);
}

// No Git archive is shipped for Linux: the sandbox Git when present, else the system's.
Result<void> git_step(AppHandle& app) {
    emit_install_progress(app, "git", 40, "正在检查 Git 环境...");
    if (sandbox::is_sandbox_git_installed()) {
        emit_install_progress(app, "git", 60, "Git 已就绪");
        return Ok();
    }
    // system_git reads this process's PATH, so a Git installed in a folder outside it is not
    // found.
    if (auto git = system_git()) {
        log::info(kTarget, "[一键安装] 使用系统 Git: {}", *git);
        emit_install_progress(app, "git", 60, "Git 已就绪");
        return Ok();
    }
    const std::string reason = "系统中未找到 git，请先安装软件包 git（例如 sudo apt install git）后重试";
    log::error(kTarget, "[一键安装] {}", reason);
    emit_install_progress(app, "git", 0, "资源未找到", reason);
    return Err(fmt::format("未找到 Git 内置资源: {}", reason));
}

// ---- the tool through npm ----

Result<void> tool_step(AppHandle& app, const std::string& registry) {
    emit_install_progress(app, "quillmar", 70, "正在安装 Quillmar...");
    // An installed tool is accepted whatever its version, so this step never upgrades it.
    if (sandbox::is_sandbox_quillmar_installed()) {
        emit_install_progress(app, "quillmar", 90, "Quillmar 已就绪");
        return Ok();
    }
    const std::string npm = sandbox::ensure_sandbox_npm_path();
    log::info(kTarget, "[一键安装] 正在准备执行沙箱 NPM: {}", npm);
    if (!sandbox::path_exists(npm)) {
        std::string m = fmt::format("找不到 npm 执行文件: {}, 请检查解压是否完整", npm);
        log::error(kTarget, "{}", m);
        emit_install_progress(app, "quillmar", 0, "环境异常", m);
        return Err(m);
    }
    const std::string app_dir = sandbox::ensure_sandbox_app_dir();
    platform::RunOptions run;
    run.program = npm;
    // The registry is given on the command line here, and again through the environment and .npmrc
    // below.
    run.args = {"install", "quillmar@latest", "--cache", sandbox::ensure_sandbox_npm_cache(), "--registry", registry};
    run.cwd = app_dir;
    run.env = npm_environment(registry);
    log::info(kTarget, "[一键安装] 执行参数: {}", format_arg_list(run.args));

    // One round empties the app folder, writes .npmrc and runs npm. Only a non-zero exit that
    // looks like a network failure leads to another round; other outcomes return from inside the
    // loop.
    for (int attempt = 1; attempt <= kNpmAttempts; ++attempt) {
        // Starts each attempt from an empty folder, so a partial install can't affect the next
        // one. The folder itself is kept, and created only if absent.
        if (file_tree::is_directory(app_dir)) {
            log::info(kTarget, "[一键安装] 清理 Quillmar app 目录内容: {}", app_dir);
            file_tree::remove_entries(app_dir);
        } else if (int e = platform::create_dirs(app_dir, 0755)) {
            return Err(fmt::format("无法创建应用目录: {}", os_error_text(e)));
        }
        // Must come after the emptying above, which would otherwise delete the file.
        write_npmrc(app_dir, registry);
        const std::string message = fmt::format("正在安装 Quillmar ({}/{})...", attempt, kNpmAttempts);
        emit_install_progress(app, "quillmar", 72, message);
        emit_install_log(app, message);
        log::info(kTarget, "[一键安装] {}", message);

        // An error here means npm gave no exit code to judge, so it is returned at once without a
        // retry.
        QH_TRY(npm_run, run_npm_keeping_lines(run));
        if (npm_run.exit_code == 0) {
            for (const auto& line : npm_run.kept) emit_install_log(app, line);
            emit_install_progress(app, "quillmar", 90, "Quillmar 安装完成");
            return Ok();
        }
        const std::string failure = fmt::format("Quillmar 安装失败，退出码: Some({})", npm_run.exit_code);
        std::string joined;
        for (const auto& line : npm_run.kept) {
            if (!joined.empty()) joined += '\n';
            joined += line;
        }
        // is_network_failure expects joined, lower-cased text; the kept lines themselves stay
        // unchanged for the log events.
        const bool network = is_network_failure(to_lower_ascii(joined));
        // On attempts 1 to 4 a network failure waits and repeats; on attempt 5 the same failure
        // falls through to the final error. Output of a repeated attempt is not sent to the page.
        if (network && attempt < kNpmAttempts) {
            log::warn(kTarget, "{}；检测到 GitHub 依赖拉取网络异常，{} 秒后自动重试", failure, kNetworkRetrySeconds);
            emit_install_progress(app, "quillmar", 72, "安装依赖时网络波动，正在自动重试...");
            emit_install_log(app, fmt::format("检测到网络波动，准备在 {} 秒后自动重试...", kNetworkRetrySeconds));
            clock::sleep_for(std::chrono::seconds(kNetworkRetrySeconds));
            continue;
        }
        const std::string final_text =
            network ? fmt::format("{}；检测到 GitHub 依赖拉取网络异常，已自动重试 {} 次仍未成功，请稍后再试。", failure,
                                  kNpmAttempts)
                    : failure;
        log::error(kTarget, "{}", final_text);
        for (const auto& line : npm_run.kept) emit_install_log(app, line);
        emit_install_progress(app, "quillmar", 0, "Quillmar 安装失败", final_text);
        return Err(final_text);
    }
    return Ok();  // not reached: the last attempt always returns
}

// ---- preset plugins ----

constexpr int kPresetPause = 2;  // seconds between two plugin installs

// Returns the text for the log: a skip notice if the plugin is already there, else the installer's
// own result. It tries three times whatever the error, and only the last error is returned.
Result<std::string> install_preset(AppHandle& app, const config::PresetPlugin& plugin) {
    if (plugin.check().installed) {
        std::string line = fmt::format("[一键安装] {}已安装，跳过", plugin.log_name);
        log::info(kTarget, "{}", line);
        emit_install_log(app, line);
        return fmt::format("{}已安装，已跳过", plugin.log_name);
    }
    std::string last_error;
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto installed = plugin.install(app);
        if (installed) return installed;
        last_error = installed.error();
        // Pauses after attempts 0 and 1, shown as 1/2 and 2/2; after attempt 2 no retry follows,
        // so there is no wait.
        if (attempt < 2) {
            std::string line = fmt::format("[一键安装] {}安装失败，3 秒后重试 ({}/2): {}", plugin.log_name, attempt + 1,
                                           last_error);
            log::info(kTarget, "{}", line);
            emit_install_log(app, line);
            clock::sleep_for(std::chrono::seconds(3));
        }
    }
    return Err(last_error);
}

// A failed plugin does not stop the others: failures are collected and reported together, and one
// is enough to fail the step. Running the installation again skips the plugins that did install.
Result<void> plugins_step(AppHandle& app) {
    emit_install_progress(app, "plugins", 98, "正在安装预置通道插件...");
    log::info(kTarget, "[一键安装] 开始安装预置通道插件...");
    std::vector<std::string> failures;
    const auto presets = config::preset_plugins();
    for (const auto& plugin : presets) {
        auto outcome = install_preset(app, plugin);
        if (outcome) {
            log::info(kTarget, "[一键安装] {}安装成功: {}", plugin.log_name, *outcome);
        } else {
            log::error(kTarget, "[一键安装] {}安装失败: {}", plugin.log_name, outcome.error());
            failures.push_back(fmt::format("{}: {}", plugin.list_name, outcome.error()));
        }
        // The loop binds by reference, so comparing addresses identifies the last element. Three
        // plugins would give two pauses, and none after the last.
        if (&plugin != &presets.back()) clock::sleep_for(std::chrono::seconds(kPresetPause));
    }
    if (failures.empty()) return Ok();
    std::string joined;
    for (const auto& f : failures) {
        if (!joined.empty()) joined += "；";
        joined += f;
    }
    std::string e = "预置插件安装失败，请重试。" + joined;
    emit_install_log(app, "[一键安装] " + e);
    emit_install_progress(app, "plugins", 0, "预置插件安装失败，请重试", e);
    return Err(e);
}

// ---- the installation ----

bool blank(std::string_view s) { return text::trim(s).empty(); }

// Reports failures through the returned error; the page additionally gets an event where a step
// sends one. The caller must hold the maintenance guard, since this function takes no lock.
Result<InstallResult> run_installation(AppHandle& app, const std::optional<std::string>& requested) {
    log::info(kTarget, "[一键安装] 开始沙箱环境初始化");
    std::string registry;
    // A registry of spaces alone counts as not given. Otherwise the text is used exactly as
    // passed, untrimmed.
    if (requested && !blank(*requested)) {
        registry = *requested;
    } else {
        registry = fmt::format("{}/", build::kNpmRegistryMirror);
        log::info(kTarget, "[一键安装] 未指定 registry，使用默认阿里镜像: {}", registry);
    }
    // Checked before the sandbox is touched, because the value reaches npm's arguments and .npmrc.
    // The default goes through the same check.
    QH_CHECK(check_registry(registry));
    const std::string sandbox_dir = sandbox::ensure_sandbox_dir();

    QH_CHECK(node_step(app, sandbox_dir));
    QH_CHECK(git_step(app));
    QH_CHECK(tool_step(app, registry));

    emit_install_progress(app, "config", 95, "正在初始化配置...");
    // init_quillmar_config has no AppHandle and can't send events, so its failure is reported to
    // the page here.
    if (auto configured = init_quillmar_config(); !configured) {
        emit_install_progress(app, "config", 0, "配置初始化失败", configured.error());
        return Err(std::move(configured).error());
    }
    // A failed shell setup does not fail the installation, since the plugin step goes on
    // regardless.
    emit_install_progress(app, "shell", 96, "正在配置终端命令行支持...");
    (void)setup_shell_integration();

    QH_CHECK(plugins_step(app));
    emit_install_progress(app, "done", 100, "所有组件及预置插件已安装并就绪！");
    return InstallResult{true, "沙箱环境准备完毕", std::nullopt};
}

}  // namespace

// The guard is a local that lives until the installation returns, so it is released on success and
// on error alike. If it can't be acquired, nothing is installed.
Result<InstallResult> install_all_components(AppHandle& app, const std::optional<std::string>& registry) {
    QH_TRY(guard, MaintenanceGuard::acquire(app));
    return run_installation(app, registry);
}

// ---- records and events ----

QH_JSON_WRITER(install_result_to_json, InstallResult, success, message, error)

QH_JSON_RECORD(InstallProgress, step, progress, message, error)

QH_JSON_RECORD(UpdateInfo, update_available, current_version, latest_version, error)

QH_JSON_RECORD(EnvironmentStatus, node_installed, node_version, node_version_ok, git_installed, quillmar_installed,
               qq_plugin_installed, wecom_plugin_installed, ddingtalk_plugin_installed, quillmar_version,
               config_dir_exists, ready, os)

void emit_install_progress(AppHandle& app, std::string_view step, std::uint8_t progress, std::string_view message,
                           std::optional<std::string> error) {
    // Callers mark a reported failure with progress 0 and an error text. The views are copied into
    // strings, so the record does not depend on the caller's buffers.
    app.events.emit("install-progress",
                    to_json(InstallProgress{std::string(step), progress, std::string(message), std::move(error)}));
}

void emit_install_log(AppHandle& app, std::string_view line) {
    app.events.emit("install-log", Json(std::string(line)));
}

}  // namespace qh::commands::installer

namespace qh::commands {

// Wraps the installer functions as JSON commands; a Result error is passed on as the command's own
// error. The names and argument names are what callers use, so renaming one breaks them.
void register_installer_commands(CommandTable& table) {
    namespace in = installer;
    table.add("install_all_components", {"registry"}, [](const Args& args, AppHandle& app) -> Result<Json> {
        QH_TRY(registry, args.optional_string("registry"));
        QH_TRY(result, in::install_all_components(app, registry));
        return in::install_result_to_json(result);
    });
    // The function yields no value on success, so a fixed InstallResult is built to give the
    // caller the same shape as an install.
    table.add("init_quillmar_config", [](const Args&, AppHandle&) -> Result<Json> {
        QH_CHECK(in::init_quillmar_config());
        return in::install_result_to_json(in::InstallResult{true, "OK", std::nullopt});
    });
    table.add("setup_shell_integration", [](const Args&, AppHandle&) -> Result<Json> {
        QH_TRY(text, in::setup_shell_integration());
        return Json(text);
    });
    // Goes through check_environment_for, so the answer may be the prefetched one and not a new
    // check.
    table.add("check_environment",
              [](const Args&, AppHandle& app) -> Result<Json> { return in::to_json(in::check_environment_for(app)); });
    table.add("update_quillmar", [](const Args&, AppHandle& app) -> Result<Json> {
        QH_TRY(result, in::update_quillmar(app));
        return in::install_result_to_json(result);
    });
    table.add("uninstall_quillmar", {"fully"}, [](const Args& args, AppHandle& app) -> Result<Json> {
        QH_TRY(fully, args.boolean("fully"));
        QH_TRY(result, in::uninstall_quillmar(app, fully));
        return in::install_result_to_json(result);
    });
    // This returns a plain UpdateInfo, so a failed lookup can reach the caller only in the
    // record's error field, not as a command error.
    table.add("check_quillmar_update",
              [](const Args&, AppHandle&) -> Result<Json> { return in::to_json(in::check_quillmar_update()); });
}

}  // namespace qh::commands
