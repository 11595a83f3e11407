#pragma once
// The installer: one-click installation of the sandbox (Node.js, Git, the tool, its
// configuration, the PATH block, the preset plugins), environment check, update and uninstall.

#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/command.h"
#include "core/json.h"
#include "core/result.h"

namespace qh::commands::installer {

struct InstallResult {
    bool success = true;
    std::string message;
    std::optional<std::string> error;
};
Json install_result_to_json(const InstallResult& result);

struct InstallProgress {
    std::string step;
    std::uint8_t progress = 0;
    std::string message;
    std::optional<std::string> error;
};
Json to_json(const InstallProgress& progress);

struct UpdateInfo {
    bool update_available = false;
    std::optional<std::string> current_version;
    std::optional<std::string> latest_version;
    std::optional<std::string> error;
};
Json to_json(const UpdateInfo& info);

struct EnvironmentStatus {
    bool node_installed = false;
    std::optional<std::string> node_version;
    bool node_version_ok = false;
    bool git_installed = false;
    bool quillmar_installed = false;
    bool qq_plugin_installed = false;
    bool wecom_plugin_installed = false;
    bool ddingtalk_plugin_installed = false;
    std::optional<std::string> quillmar_version;
    bool config_dir_exists = false;
    bool ready = false;
    std::string os;
};
Json to_json(const EnvironmentStatus& status);

void emit_install_progress(AppHandle& app, std::string_view step, std::uint8_t progress, std::string_view message,
                           std::optional<std::string> error = std::nullopt);
void emit_install_log(AppHandle& app, std::string_view line);

// Node.js 22.16 or later.
bool is_node_version_ok(const std::optional<std::string>& version);

// A registry handed to npm and written into .npmrc: an http(s) address without control characters.
Result<void> check_registry(std::string_view registry);

// ["a", "b"] with backslashes and double quotes escaped.
std::string format_arg_list(const std::vector<std::string>& args);

// npm's kept output (joined, lower-cased) shows a network failure.
bool is_network_failure(std::string_view lowered_output);

Result<void> init_quillmar_config();
Result<std::string> setup_shell_integration();
EnvironmentStatus check_environment();

// The first environment check, begun once the window's page has loaded (its children would slow
// the engine's start), so that it runs while the page's script starts. The page's first check
// takes that answer once, if it began at most `kFreshFor` before; every later check runs afresh,
// and a start after the first check has been asked for does nothing.
class EnvironmentPrefetch {
public:
    static constexpr std::chrono::seconds kFreshFor{10};
    void start(EnvironmentStatus (*check)() = check_environment);
    std::optional<EnvironmentStatus> take();

private:
    std::mutex mu_;
    std::future<EnvironmentStatus> answer_;
    clock::TimePoint started_;
    bool taken_ = false;
};

// The environment check command: the prefetched answer when one is there, else a fresh check.
EnvironmentStatus check_environment_for(AppHandle& app);
Result<InstallResult> install_all_components(AppHandle& app, const std::optional<std::string>& registry);
Result<InstallResult> update_quillmar(AppHandle& app);
Result<InstallResult> uninstall_quillmar(AppHandle& app, bool fully);
UpdateInfo check_quillmar_update();

}  // namespace qh::commands::installer

namespace qh::commands {

// Every command of the installer area, for the program's table (commands/registry.cpp).
void register_installer_commands(CommandTable& table);

}  // namespace qh::commands
