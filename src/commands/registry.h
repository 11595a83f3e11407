#pragma once
// The command table of the program: every area registers its own commands.

#include "commands/config/config.h"
#include "commands/diagnostics/diagnostics.h"
#include "commands/installer/installer.h"
#include "commands/service/service.h"
#include "core/command.h"

namespace qh::commands {

// Names the program no longer serves (commands/retired.cpp).
void register_retired_commands(CommandTable& table);

// Every command of the program.
void register_all_commands(CommandTable& table);

}  // namespace qh::commands
