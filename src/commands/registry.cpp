#include "commands/registry.h"

namespace qh::commands {

void register_all_commands(CommandTable& table) {
#if QH_CONFIG_AVAILABLE
    register_config_commands(table);
#endif
#if QH_SERVICE_AVAILABLE
    register_service_commands(table);
#endif
#if QH_INSTALLER_AVAILABLE
    register_installer_commands(table);
#endif
    register_retired_commands(table);
}

}  // namespace qh::commands
