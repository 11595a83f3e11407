// Start-up: logger, assembly of the desktop application, event loop.

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "commands/registry.h"
#include "core/logger.h"
#include "desktop/application.h"
#include "desktop/context.h"
#include "commands/diagnostics/feishu.h"
#include "commands/config/config.h"
#include "commands/installer/installer.h"
#include "updater/start.h"

int main() {
    // First of all: the folder this program runs from is held for the process's life.
    const qh::updater::OwnFolder own_folder = qh::updater::hold_own_folder();
    qh::log::init_from_env();
    qh::log::info("quillmar_helper", "🪲 Quillmar Helper 启动");
    // The folder is held before the logger is set up, so a restart is reported here, from the flag
    // that the hold returned.
    if (own_folder.started_again) {
        qh::log::info("quillmar_helper", "[更新] 程序目录在启动时已被替换，已通过链接重新启动 (已锁定: {})",
                      own_folder.running.held() ? "是" : "否");
    }
    qh::commands::config::remove_abandoned_temp_files();

    using qh::desktop::Plugin;
    qh::desktop::ApplicationBuilder builder;
    builder.plugin(Plugin::updater)
        .plugin(Plugin::shell)
        .plugin(Plugin::fs)
        .plugin(Plugin::process)
        .plugin(Plugin::notification);
    builder.manage(std::make_shared<qh::commands::FeishuInstallSession>());
    auto environment = std::make_shared<qh::commands::installer::EnvironmentPrefetch>();
    // The callback captures the shared pointer by value, so the prefetch it starts is the very
    // object handed to `manage` and stays alive as long as the callback does.
    builder.manage(environment).on_page_loaded([environment] { environment->start(); });
    builder.register_commands(qh::commands::register_all_commands);

    qh::desktop::AppContext context = qh::desktop::build_context_or_exit();

    auto outcome = builder.run(std::move(context));
    // `_Exit` runs no destructors or exit handlers and need not write out buffered streams, so
    // output still held by stdio is flushed by hand. The locals of `main`, `own_folder` among
    // them, are likewise not destroyed on either way out.
    std::fflush(nullptr);
    if (!outcome) {
        std::fprintf(stderr, "运行应用程序时发生错误: %s\n", outcome.error().c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    // Command tasks still running end with the process.
    std::_Exit(0);
}
