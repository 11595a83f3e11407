#pragma once
// The command table of the program: every area registers its own commands.

#include "core/command.h"

namespace qh::commands {

void register_config_commands(CommandTable& table);       // commands/config/config.cpp
void register_service_commands(CommandTable& table);      // commands/service/service.cpp
void register_diagnostics_commands(CommandTable& table);  // commands/diagnostics/diagnostics.cpp
void register_installer_commands(CommandTable& table);    // commands/installer/installer.cpp
void register_retired_commands(CommandTable& table);      // commands/retired.cpp

// Every command of the program.
void register_all_commands(CommandTable& table);

}  // namespace qh::commands
