#pragma once
// The listening-socket table and a local port probe.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qh::platform {

// The TCP sockets listening on one port (IPv4 and IPv6, any address) and the processes that
// hold them.
struct PortListeners {
    std::size_t sockets = 0;           // listening sockets on the port, whether or not their owner is seen
    std::vector<pid_t> pids;           // per socket in table order (IPv4, then IPv6), the visible processes holding
                                       // it; a process listening on both is listed twice
    std::vector<uid_t> hidden_owners;  // owners (uid) of the sockets no visible process holds
    bool any() const { return sockets > 0; }
};

// The process (and its fd) that held a listening socket of the port last time.
struct ListenerHint {
    pid_t pid = 0;
    int fd = -1;  // -1: not known yet
};

// Reads the kernel's listening table (sock_diag over netlink, /proc/net/tcp{,6} where netlink
// is refused) and maps the sockets to processes: `hint` is looked at first, /proc is scanned
// only for the sockets it does not hold. The hint is updated to the holder found.
PortListeners port_listeners(std::uint16_t port, ListenerHint* hint = nullptr);

// The listener a local connection to the port reaches (127.0.0.1, then ::1), found by the
// kernel's own lookup so that its cost does not grow with other sockets; the whole table as
// `port_listeners` reads it when neither address reaches one (a listener bound only to another
// address).
PortListeners first_port_listener(std::uint16_t port, ListenerHint* hint = nullptr);

// PIDs of the processes that hold a TCP socket listening on the port: per socket in table order,
// repeats included.
std::vector<pid_t> listening_pids(std::uint16_t port);

// True when some socket listens on the port, whether or not its owner is visible.
bool port_listening(std::uint16_t port);

// A TCP connect to 127.0.0.1:port, non-blocking, waiting at most `timeout_ms`.
bool tcp_connect_probe(std::uint16_t port, int timeout_ms);

}  // namespace qh::platform
