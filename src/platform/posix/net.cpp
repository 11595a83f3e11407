#include "platform/net.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.h"

namespace qh::platform {

namespace {

constexpr const char* kListenState = "0A";

// The whole table in as few reads as possible: generating it is the costly part.
std::string read_table(const char* path) {
    std::string text;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    std::vector<char> buf(256 * 1024);
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// Socket inodes of the sockets listening on the port in one /proc/net/tcp{,6} table.
void collect_listening_inodes(const char* table, std::uint16_t port, std::set<unsigned long>& inodes,
                              bool& any) {
    std::istringstream in(read_table(table));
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
        any = true;
        unsigned long n = std::strtoul(inode.c_str(), nullptr, 10);
        if (n != 0) inodes.insert(n);
    }
}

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

// True when one of the process's fds is a socket with an inode of the set.
bool holds_socket(int proc_fd, const char* pid, const std::set<unsigned long>& inodes) {
    const std::string fd_dir = std::string(pid) + "/fd";
    int fd = ::openat(proc_fd, fd_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;  // gone, or not ours to look at
    DirPtr dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return false;
    }
    char target[64];
    while (dirent* e = ::readdir(dir.get())) {
        if (!all_digits(e->d_name)) continue;
        // Relative to the open directory: no walk through /proc/<pid> for every fd.
        ssize_t n = ::readlinkat(::dirfd(dir.get()), e->d_name, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        constexpr std::string_view kPrefix = "socket:[";
        std::string_view t(target, static_cast<std::size_t>(n));
        if (t.substr(0, kPrefix.size()) != kPrefix) continue;
        unsigned long inode = std::strtoul(target + kPrefix.size(), nullptr, 10);
        if (inodes.count(inode)) return true;
    }
    return false;
}

struct Listening {
    std::set<unsigned long> inodes;
    bool any = false;
};

Listening listening_sockets(std::uint16_t port) {
    Listening l;
    collect_listening_inodes("/proc/net/tcp", port, l.inodes, l.any);
    collect_listening_inodes("/proc/net/tcp6", port, l.inodes, l.any);
    return l;
}

}  // namespace

std::vector<pid_t> listening_pids(std::uint16_t port) {
    Listening l = listening_sockets(port);
    std::vector<pid_t> pids;
    if (l.inodes.empty()) return pids;
    DirPtr proc(::opendir("/proc"));
    if (!proc) return pids;
    while (dirent* e = ::readdir(proc.get())) {
        if (!all_digits(e->d_name)) continue;
        if (holds_socket(::dirfd(proc.get()), e->d_name, l.inodes)) pids.push_back(static_cast<pid_t>(std::atol(e->d_name)));
    }
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    return pids;
}

bool port_listening(std::uint16_t port) { return listening_sockets(port).any; }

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
