// The environment check: the sandbox's runtime, Git, the tool and its preset plugins.

#include <future>

#include "archive/file_tree.h"
#include "commands/config/config.h"
#include "commands/installer/installer.h"
#include "commands/installer/internal.h"
#include "core/logger.h"
#include "utils/runners.h"
#include "utils/sandbox.h"

namespace qh::commands::installer {

// The tool's and the runtime's children run side by side; the answer is read in one order.
EnvironmentStatus check_environment() {
    log::info(kTarget, "[环境检查] 开始检查沙箱环境...");
    EnvironmentStatus s;
    s.os = sandbox::get_platform();
    s.node_installed = sandbox::is_sandbox_node_installed();
    s.quillmar_installed = sandbox::is_sandbox_quillmar_installed();
    // Returns a closure that owns its copy of the program path, because the probe may run on
    // another thread after version_of has returned.
    auto version_of = [](std::string program) {
        return [program = std::move(program)] { return runners::run_command(program, {"--version"}); };
    };
    // These futures hold no state until a probe is assigned. Calling get() on an empty one is
    // invalid, so the reads below are guarded by the same installed flags as the starts.
    std::future<Result<std::string>> node_version, quillmar_version;
    std::future<config::PresetPluginStatus> plugins;
    if (s.node_installed) node_version = start_probe(version_of(sandbox::ensure_sandbox_node_path()));
    if (s.quillmar_installed) {
        quillmar_version = start_probe(version_of(sandbox::ensure_sandbox_quillmar_cmd()));
        plugins = start_probe(&config::check_preset_plugins);
    }
    if (s.node_installed) {
        // A failed version command leaves node_version empty, and the check below is then made on
        // that empty value.
        if (auto v = node_version.get()) s.node_version = *v;
        s.node_version_ok = is_node_version_ok(s.node_version);
    }
    // PATH is searched only when the sandbox has no Git. This runs on the calling thread while the
    // started probes work.
    s.git_installed = sandbox::is_sandbox_git_installed() || system_git().has_value();
    if (s.quillmar_installed) {
        if (auto v = quillmar_version.get()) s.quillmar_version = *v;
    }
    s.config_dir_exists = file_tree::is_directory(sandbox::get_quillmar_dir());
    if (s.quillmar_installed) {
        // Blocks until the plugin probe ends; without the tool it was never started and the three
        // flags keep their false defaults.
        const auto preset = plugins.get();
        s.qq_plugin_installed = preset.qq.installed;
        s.wecom_plugin_installed = preset.wecom.installed;
        s.ddingtalk_plugin_installed = preset.ddingtalk.installed;
    }
    // config_dir_exists is reported but does not count here. One missing plugin is enough to make
    // ready false, even with the runtime, Git and the tool in place.
    s.ready = s.node_installed && s.node_version_ok && s.git_installed && s.quillmar_installed &&
              s.qq_plugin_installed && s.wecom_plugin_installed && s.ddingtalk_plugin_installed;
    return s;
}

}  // namespace qh::commands::installer
