#pragma once
// The program's registered commands with their argument keys, and the window's permitted operations,
// as the one JSON record the page tests read (ui/src/test/commandTable.json).

#include "commands/registry.h"
#include "core/json.h"
#include "desktop/permissions.h"

namespace qh::testing {

inline Document command_table_json() {
    CommandTable table;
    commands::register_all_commands(table);
    Document commands = Document::object();
    for (const auto& name : table.names()) commands[name] = *table.keys(name);
    Document operations = Document::array();
    for (auto name : desktop::main_window_permissions())
        if (desktop::check_permission(name).ok()) operations.push_back(std::string(name));
    return Document{{"commands", commands}, {"operations", operations}};
}

}  // namespace qh::testing
