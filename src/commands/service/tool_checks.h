#pragma once
// Tool presence and version, and the port check.

#include <cstdint>
#include <optional>
#include <string>

#include "core/command.h"

namespace qh::commands::tool_checks {

std::optional<std::string> get_quillmar_version();
bool check_quillmar_installed();
// The gateway port asks the tool's health check; any other port gets a loopback TCP connect.
bool check_port_in_use(std::uint16_t port);

void register_commands(CommandTable& table);

}  // namespace qh::commands::tool_checks
