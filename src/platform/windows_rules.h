#pragma once
// Text rules of the Windows build, kept as pure functions so that both builds agree on them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qh::platform::windows_rules {

// One line of "netstat -ano": the PID when it is a TCP line in state LISTENING on the port.
std::optional<std::uint32_t> netstat_listening_pid(std::string_view line, std::uint16_t port);

// Program and arguments for a located tool: ".cmd" tools (case-sensitive suffix) run through "cmd /c".
struct Invocation {
    std::string program;
    std::vector<std::string> args;
};
Invocation tool_invocation(const std::string& located, const std::vector<std::string>& args);

// Command-line quoting of one argument (CommandLineToArgvW rules).
std::string quote_argument(std::string_view arg);
std::string join_command_line(const std::vector<std::string>& args);

// Strips every leading "\\?\" and turns "\" into "/".
std::string normalize_path_string(std::string_view path);

}  // namespace qh::platform::windows_rules
