// Start-up: logger, assembly of the desktop application, event loop.

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "commands/registry.h"
#include "core/logger.h"
#include "desktop/application.h"
#include "desktop/context.h"
#if QH_SERVICE_AVAILABLE
#include "commands/feishu.h"
#endif
#if QH_CONFIG_AVAILABLE
#include "commands/config.h"
#endif
#if QH_INSTALLER_AVAILABLE
#include "commands/installer.h"
#endif

int main() {
    qh::log::init_from_env();
    qh::log::info("quillmar_helper", "🪲 Quillmar Helper 启动");
#if QH_CONFIG_AVAILABLE
    qh::commands::config::remove_abandoned_temp_files();
#endif

    using qh::desktop::Plugin;
    qh::desktop::ApplicationBuilder builder;
    builder.plugin(Plugin::updater)
        .plugin(Plugin::shell)
        .plugin(Plugin::fs)
        .plugin(Plugin::process)
        .plugin(Plugin::notification);
#if QH_SERVICE_AVAILABLE
    builder.manage(std::make_shared<qh::commands::FeishuInstallSession>());
#endif
#if QH_INSTALLER_AVAILABLE
    auto environment = std::make_shared<qh::commands::installer::EnvironmentPrefetch>();
    builder.manage(environment).on_page_loaded([environment] { environment->start(); });
#endif
    builder.invoke_handler(qh::commands::register_all_commands);

    qh::desktop::AppContext context = qh::desktop::build_context_or_exit();

    auto outcome = builder.run(std::move(context));
    std::fflush(nullptr);
    if (!outcome) {
        std::fprintf(stderr, "运行应用程序时发生错误: %s\n", outcome.error().c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    // Command tasks still running end with the process.
    std::_Exit(0);
}
