#include "commands/registry.h"

// Commands kept for old pages: they always fail with a pointer to the one-click installation.
namespace qh::commands {

void register_retired_commands(CommandTable& table) {
    table.add("install_nodejs",
              [](const Args&, AppHandle&) -> Result<Json> { return Err("遗留接口，请使用 install_all_components"); });
    table.add("install_quillmar",
              [](const Args&, AppHandle&) -> Result<Json> { return Err("遗留接口，请使用 install_all_components"); });
    table.add("open_install_terminal", {"installType"}, [](const Args& args, AppHandle&) -> Result<Json> {
        QH_TRY(install_type, args.string("installType"));
        (void)install_type;
        return Err("请使用向导全自动安装");
    });
}

}  // namespace qh::commands
