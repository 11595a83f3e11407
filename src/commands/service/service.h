#pragma once
// The gateway service: port probes, start (detached), stop, restart and status.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/command.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/net.h"

namespace qh::commands::service {

inline constexpr std::uint16_t kGatewayPort = 18789;

struct ServiceStatus {
    bool running = false;
    std::optional<std::uint32_t> pid;
    std::uint16_t port = kGatewayPort;
    std::optional<std::uint64_t> uptime_seconds;
    std::optional<double> memory_mb;
    std::optional<double> cpu_percent;  // never measured: always null
};
Json to_json(const ServiceStatus& status);

// The sockets listening on the gateway port and their processes; the holder found last is
// looked at first.
platform::PortListeners gateway_port_listeners();
// The stop's failure while a process of another user holds the port.
std::string other_user_listener_text();

// Listening flag and the first listening PID of the gateway port (no PID when the listener's
// process cannot be seen).
std::pair<bool, std::optional<pid_t>> check_port_listening();
// SIGTERM, or SIGKILL when `force`; every failure is ignored.
void kill_process(pid_t pid, bool force);

ServiceStatus get_service_status();

// Starts the tool's gateway detached, output appended to {config}/logs; answers the child's PID.
Result<pid_t> start_gateway_detached();

Result<std::string> start_service();
Result<std::string> stop_service();
Result<std::string> restart_service();

// "[4242, 4243]"
std::string format_pid_list(const std::vector<pid_t>& pids);

void register_commands(CommandTable& table);

}  // namespace qh::commands::service

namespace qh::commands {

// Every command of the gateway service area, for the program's table (commands/registry.cpp).
void register_service_commands(CommandTable& table);

}  // namespace qh::commands
