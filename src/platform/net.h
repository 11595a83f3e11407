#pragma once
// The listening-socket table and a local port probe.

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace qh::platform {

// PIDs of the processes that hold a TCP socket listening on the port (IPv4 or IPv6, any
// address), read from /proc/net/tcp{,6} and /proc/<pid>/fd; in ascending order, no repeats.
std::vector<pid_t> listening_pids(std::uint16_t port);

// True when some socket listens on the port, whether or not its owner is visible.
bool port_listening(std::uint16_t port);

// A TCP connect to 127.0.0.1:port, non-blocking, waiting at most `timeout_ms`.
bool tcp_connect_probe(std::uint16_t port, int timeout_ms);

}  // namespace qh::platform
