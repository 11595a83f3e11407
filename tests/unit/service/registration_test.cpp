// The command names of the service and diagnostics areas.

#include <gtest/gtest.h>

#include "commands/registry.h"

// Fills one table from both register functions and compares its full list of names, so an added,
// dropped or renamed command fails here.
TEST(ServiceCommands, TheTwoAreasRegisterTheSeventeenCommands) {
    qh::CommandTable table;
    qh::commands::register_service_commands(table);
    qh::commands::register_diagnostics_commands(table);
    // The order counts in the comparison: names stand alphabetically, with the two areas mixed.
    std::vector<std::string> expected = {
        "check_port_in_use",    "check_quillmar_installed",  "clear_service_logs",  "get_logs",
        "get_quillmar_version", "get_service_status",        "get_system_info",     "restart_service",
        "run_doctor",           "send_feishu_install_input", "start_channel_login", "start_feishu_interactive_install",
        "start_service",        "stop_feishu_install",       "stop_service",        "test_ai_connection",
        "test_channel"};
    EXPECT_EQ(table.names(), expected);
}
