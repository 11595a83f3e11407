#pragma once
// What window "main" may call among the window's own operations and those of its plug-ins.
// Operations are named "{area}:{operation}"; the program's own commands have no area prefix
// and are never looked up here.

#include <span>
#include <string_view>

#include "core/result.h"

namespace qh::desktop {

// The resolved allow list of window "main", sorted by name.
std::span<const std::string_view> main_window_permissions();

// True when the name is addressed to an area or plug-in ("{area}:{operation}").
bool is_facility_operation(std::string_view name);

// Refuses an operation outside the allow list with "Command {name} not allowed by ACL".
Result<void> check_permission(std::string_view name);

}  // namespace qh::desktop
