#pragma once
// Diagnostics: system information, doctor checks, AI and channel test messages, channel login.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/json.h"

namespace qh::commands::diagnostics {

struct SystemInfo {
    std::string os;
    std::string os_version;
    std::string arch;
    bool quillmar_installed = false;
    std::optional<std::string> quillmar_version;
    std::optional<std::string> node_version;
    std::string config_dir;
};
Json to_json(const SystemInfo& info);

struct DiagnosticResult {
    std::string name;
    bool passed = false;
    std::string message;
    std::optional<std::string> suggestion;
};
Json to_json(const DiagnosticResult& result);

struct AITestResult {
    bool success = false;
    std::string provider = "current";
    std::string model = "default";
    std::optional<std::string> response;
    std::optional<std::string> error;
    std::uint64_t latency_ms = 0;
};
Json to_json(const AITestResult& result);

struct ChannelTestResult {
    bool success = false;
    std::string channel;
    std::string message;
    std::optional<std::string> error;
};
Json to_json(const ChannelTestResult& result);

SystemInfo get_system_info();
std::vector<DiagnosticResult> run_doctor();
AITestResult test_ai_connection();
ChannelTestResult test_channel(const std::string& channel_type);
// Always an error text.
std::string start_channel_login(const std::string& channel_type);

// The agent output without its "ExperimentalWarning" lines, joined with "\n".
std::string clean_agent_output(std::string_view output);
// The JSON block inside console output (escape sequences removed), or nothing.
std::optional<std::string> extract_json_from_output(std::string_view text);
// The version inside the first "[" and the last "]" of a `ver` output, "版本" removed.
std::string parse_ver_output(std::string_view output);

void register_commands(CommandTable& table);

}  // namespace qh::commands::diagnostics

namespace qh::commands {

// Every command of the diagnostics area, for the program's table (commands/registry.cpp).
void register_diagnostics_commands(CommandTable& table);

}  // namespace qh::commands
