/*
 * Fills the command table by calling each area's own registration in turn, retired names last.
 */
#include "commands/registry.h"

namespace qh::commands {

void register_all_commands(CommandTable& table) {
    register_config_commands(table);
    register_service_commands(table);
    register_diagnostics_commands(table);
    register_installer_commands(table);
    register_retired_commands(table);
}

}  // namespace qh::commands
