#include "platform/net.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.h"
#include "platform/files.h"

namespace qh::platform {

namespace {

constexpr unsigned kTcpListen = 10;  // TCP_LISTEN of the kernel's state numbering
constexpr const char* kListenState = "0A";

struct SocketEntry {
    unsigned long inode = 0;
    uid_t uid = 0;
};

// ---- the kernel's table over netlink ----

// NLMSG_OK, with the message length compared as unsigned (the macro compares it with the int it takes).
bool message_fits(const nlmsghdr* h, int left) {
    return left >= static_cast<int>(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
           h->nlmsg_len <= static_cast<unsigned>(left);
}

// Sends one whole request to the kernel's end of the netlink socket.
bool send_to_kernel(int fd, const void* msg, std::size_t size) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    for (;;) {
        ssize_t n = ::sendto(fd, msg, size, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
        if (n == static_cast<ssize_t>(size)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// The kernel's filter for the port: source port >= port, then source port <= port. A jump of
// the remaining length plus 4 rejects the socket.
struct PortCondition {
    inet_diag_bc_op at_least{INET_DIAG_BC_S_GE, 8, 20};
    inet_diag_bc_op at_least_port{0, 0, 0};
    inet_diag_bc_op at_most{INET_DIAG_BC_S_LE, 8, 12};
    inet_diag_bc_op at_most_port{0, 0, 0};
};

// Asks for the listening sockets of one family whose source port is `port`: the kernel filters,
// so the answer does not grow with the other sockets of the machine.
bool send_dump_request(int fd, int family, std::uint32_t seq, std::uint16_t port) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
        rtattr bytecode_attr;
        PortCondition bytecode;
    } msg{};
    static_assert(sizeof(PortCondition) == 16);
    msg.header.nlmsg_len = sizeof msg;
    msg.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    msg.header.nlmsg_seq = seq;
    msg.request.sdiag_family = static_cast<std::uint8_t>(family);
    msg.request.sdiag_protocol = IPPROTO_TCP;
    msg.request.idiag_states = 1u << kTcpListen;
    msg.request.id.idiag_sport = htons(port);
    msg.bytecode_attr.rta_type = INET_DIAG_REQ_BYTECODE;
    msg.bytecode_attr.rta_len = RTA_LENGTH(sizeof(PortCondition));
    msg.bytecode.at_least_port.no = port;
    msg.bytecode.at_most_port.no = port;
    return send_to_kernel(fd, &msg, sizeof msg);
}

// Reads the answers to one dump; false when the kernel refuses it.
bool read_dump(int fd, std::uint32_t seq, std::uint16_t port, std::vector<SocketEntry>& out) {
    alignas(nlmsghdr) char buf[16384];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); message_fits(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != seq) continue;
            if (h->nlmsg_type == NLMSG_DONE) return true;
            if (h->nlmsg_type == NLMSG_ERROR) return false;
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
            const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            if (ntohs(d->id.idiag_sport) != port || d->idiag_state != kTcpListen) continue;
            out.push_back({static_cast<unsigned long>(d->idiag_inode), static_cast<uid_t>(d->idiag_uid)});
        }
    }
}

// Asks the kernel for the one socket that a connection to `address`:`port` would reach: its own
// lookup, which costs the same however many other sockets listen. The answer is the listener bound
// to that address or to the wildcard (an IPv6 wildcard listener serves IPv4 too).
bool send_lookup_request(int fd, int family, const void* address, std::size_t address_len, std::uint32_t seq,
                         std::uint16_t port) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } msg{};
    msg.header.nlmsg_len = sizeof msg;
    msg.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.header.nlmsg_flags = NLM_F_REQUEST;
    msg.header.nlmsg_seq = seq;
    msg.request.sdiag_family = static_cast<std::uint8_t>(family);
    msg.request.sdiag_protocol = IPPROTO_TCP;
    msg.request.idiag_states = 1u << kTcpListen;
    msg.request.id.idiag_sport = htons(port);
    std::memcpy(msg.request.id.idiag_src, address, address_len);
    msg.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    msg.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return send_to_kernel(fd, &msg, sizeof msg);
}

// The answer to one lookup: the listening socket, nothing when none is found (the kernel's
// "no such socket"), or no answer at all when the kernel refuses the request.
std::optional<std::optional<SocketEntry>> read_lookup(int fd, std::uint32_t seq, std::uint16_t port) {
    alignas(nlmsghdr) char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); message_fits(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != seq) continue;
            if (h->nlmsg_type == NLMSG_ERROR) {
                if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return std::nullopt;
                const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                if (e->error == -ENOENT) return std::optional<SocketEntry>();
                return std::nullopt;
            }
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return std::nullopt;
            const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            if (ntohs(d->id.idiag_sport) != port || d->idiag_state != kTcpListen) return std::optional<SocketEntry>();
            return std::optional<SocketEntry>(
                SocketEntry{static_cast<unsigned long>(d->idiag_inode), static_cast<uid_t>(d->idiag_uid)});
        }
    }
}

// The listener that a local connection to the port reaches, over IPv4 (127.0.0.1) and then IPv6
// (::1); nothing when neither finds one or the kernel refuses the lookup.
std::optional<SocketEntry> loopback_listener(std::uint16_t port) {
    UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd.valid()) return std::nullopt;
    const in_addr v4{htonl(INADDR_LOOPBACK)};
    const in6_addr v6 = IN6ADDR_LOOPBACK_INIT;
    if (!send_lookup_request(fd.get(), AF_INET, &v4, sizeof v4, 1, port)) return std::nullopt;
    if (auto found = read_lookup(fd.get(), 1, port); found && *found) return *found;
    if (!send_lookup_request(fd.get(), AF_INET6, &v6, sizeof v6, 2, port)) return std::nullopt;
    if (auto found = read_lookup(fd.get(), 2, port); found && *found) return *found;
    return std::nullopt;
}

std::optional<std::vector<SocketEntry>> netlink_listening(std::uint16_t port) {
    UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd.valid()) return std::nullopt;
    std::vector<SocketEntry> out;
    std::uint32_t seq = 1;
    for (int family : {AF_INET, AF_INET6}) {
        if (!send_dump_request(fd.get(), family, seq, port) || !read_dump(fd.get(), seq, port, out))
            return std::nullopt;
        ++seq;
    }
    return out;
}

// ---- the /proc/net tables, where netlink is refused ----

void collect_from_table(const char* table, std::uint16_t port, std::vector<SocketEntry>& out) {
    std::istringstream in(read_file(table).value_or(std::string()));
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        if (state != kListenState) continue;
        auto colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) continue;
        out.push_back(
            {std::strtoul(inode.c_str(), nullptr, 10), static_cast<uid_t>(std::strtoul(uid.c_str(), nullptr, 10))});
    }
}

std::vector<SocketEntry> listening_sockets(std::uint16_t port) {
    if (auto kernel = netlink_listening(port)) return std::move(*kernel);
    std::vector<SocketEntry> out;
    collect_from_table("/proc/net/tcp", port, out);
    collect_from_table("/proc/net/tcp6", port, out);
    return out;
}

// ---- sockets to processes ----

bool all_digits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9') return false;
    }
    return true;
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// The socket inode an fd link names, or 0.
unsigned long socket_inode_at(int dir_fd, const char* name) {
    char target[64];
    ssize_t n = ::readlinkat(dir_fd, name, target, sizeof target - 1);
    if (n <= 0) return 0;
    target[n] = '\0';
    constexpr std::string_view kPrefix = "socket:[";
    if (std::string_view(target, static_cast<std::size_t>(n)).substr(0, kPrefix.size()) != kPrefix) return 0;
    return std::strtoul(target + kPrefix.size(), nullptr, 10);
}

// The sockets of the port and the visible processes seen holding each, in the order they were seen.
struct Pending {
    std::map<unsigned long, std::vector<pid_t>> holders;  // inode -> pids
    bool done() const {
        return std::all_of(holders.begin(), holders.end(), [](const auto& e) { return !e.second.empty(); });
    }
    // Records `pid` as a holder of the socket; false for a socket of another port.
    bool mark(unsigned long inode, pid_t pid) {
        auto it = holders.find(inode);
        if (it == holders.end()) return false;
        if (std::find(it->second.begin(), it->second.end(), pid) == it->second.end()) it->second.push_back(pid);
        return true;
    }
};

// Marks the sockets the process holds; true when it holds one. `last_fd` receives the fd found.
bool match_process(int proc_fd, pid_t pid_number, Pending& pending, int* last_fd) {
    const std::string pid = std::to_string(pid_number);
    UniqueFd fd(::openat(proc_fd, (pid + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return false;  // gone, or not ours to look at
    DirPtr dir(::fdopendir(fd.get()));
    if (!dir) return false;
    fd.release();
    bool holds = false;
    while (dirent* e = ::readdir(dir.get())) {
        if (!all_digits(e->d_name)) continue;
        // Relative to the open directory: no walk through /proc/<pid> for every fd.
        if (!pending.mark(socket_inode_at(::dirfd(dir.get()), e->d_name), pid_number)) continue;
        if (!holds && last_fd) *last_fd = std::atoi(e->d_name);
        holds = true;
    }
    return holds;
}

// The remembered process and fd: one readlink tells whether it still holds a socket of the port.
bool hint_still_holds(int proc_fd, const ListenerHint& hint, Pending& pending) {
    if (hint.pid <= 0 || hint.fd < 0) return false;
    const std::string link = std::to_string(hint.pid) + "/fd/" + std::to_string(hint.fd);
    return pending.mark(socket_inode_at(proc_fd, link.c_str()), hint.pid);
}

// The processes that hold `sockets`: per socket in table order, each process holding it, the
// hint looked at first; /proc is scanned only when the hint does not hold every socket.
PortListeners holders_of(const std::vector<SocketEntry>& sockets, ListenerHint* hint) {
    PortListeners out;
    out.sockets = sockets.size();
    if (sockets.empty()) return out;

    Pending pending;
    for (const auto& s : sockets) pending.holders.emplace(s.inode, std::vector<pid_t>{});
    DirPtr proc(::opendir("/proc"));
    if (!proc) return out;
    const int proc_fd = ::dirfd(proc.get());

    bool hint_held = false;
    if (hint && hint->pid > 0) {
        hint_held = hint_still_holds(proc_fd, *hint, pending);
        if (!hint_held || !pending.done())
            hint_held = match_process(proc_fd, hint->pid, pending, &hint->fd) || hint_held;
    }
    if (!pending.done()) {
        bool found = hint_held;
        while (dirent* e = ::readdir(proc.get())) {
            if (!all_digits(e->d_name)) continue;
            const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
            if (hint && pid == hint->pid) continue;
            int fd = -1;
            if (!match_process(proc_fd, pid, pending, &fd)) continue;
            if (hint && !found) *hint = ListenerHint{pid, fd};
            found = true;
        }
    }
    for (const auto& s : sockets) {
        const auto& held_by = pending.holders[s.inode];
        if (held_by.empty()) out.hidden_owners.push_back(s.uid);
        out.pids.insert(out.pids.end(), held_by.begin(), held_by.end());
    }
    return out;
}

}  // namespace

PortListeners port_listeners(std::uint16_t port, ListenerHint* hint) {
    return holders_of(listening_sockets(port), hint);
}

PortListeners first_port_listener(std::uint16_t port, ListenerHint* hint) {
    if (auto local = loopback_listener(port)) return holders_of({*local}, hint);
    return port_listeners(port, hint);
}

std::vector<pid_t> listening_pids(std::uint16_t port) { return port_listeners(port).pids; }

bool port_listening(std::uint16_t port) { return !listening_sockets(port).empty(); }

bool tcp_connect_probe(std::uint16_t port, int timeout_ms) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    UniqueFd closer(fd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return false;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
    return err == 0;
}

}  // namespace qh::platform
