#pragma once
// The gateway's two log files: tail reading and clearing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/command.h"

namespace qh::commands::service {

inline constexpr std::uint32_t kDefaultLogLines = 100;
// Bytes of one log line that are answered; a longer line is cut there, with a marker.
inline constexpr std::size_t kTailLineLimit = std::size_t{64} * 1024;

std::string gateway_log_path();      // {config}/logs/gateway.log
std::string gateway_err_log_path();  // {config}/logs/gateway.err.log

// The last `max_lines` non-empty lines of one file, in file order, trimmed; failures give nothing.
std::vector<std::string> read_last_lines(const std::string& path, std::uint32_t max_lines);

// The merged, sorted, repeat-free tail of both files.
std::vector<std::string> get_logs(std::optional<std::uint32_t> lines);
std::string clear_service_logs();

void register_log_commands(CommandTable& table);

}  // namespace qh::commands::service
