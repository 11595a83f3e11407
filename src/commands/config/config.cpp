// Registers every configuration command.

#include "commands/config/config.h"
#include "commands/config/internal.h"

namespace qh::commands {

// Passes one table through each area's own register function. Commands of a new area can be called
// only once its function is added here.
void register_config_commands(CommandTable& table) {
    config::register_document_commands(table);
    config::register_token_commands(table);
    config::register_channel_commands(table);
    config::register_preset_commands(table);
    config::register_provider_commands(table);
    config::register_plugin_commands(table);
}

}  // namespace qh::commands
