#pragma once
// Listening sockets for the benchmarks: one on the gateway port, and any number of others on
// loopback ports the kernel picks.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

inline int listen_on_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Listens on 127.0.0.1:port for the object's life when the port is free.
class PortListener {
public:
    explicit PortListener(std::uint16_t port) : fd_(listen_on_loopback(port)) {}
    ~PortListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    PortListener(const PortListener&) = delete;
    PortListener& operator=(const PortListener&) = delete;
    bool ours() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// `count` listening sockets on ports of the kernel's choosing (the file limit is raised as far
// as the hard limit allows); `made()` tells how many could be opened.
class OtherListeners {
public:
    explicit OtherListeners(std::size_t count) {
        rlimit lim{};
        if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < count + 256) {
            lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, count + 256);
            ::setrlimit(RLIMIT_NOFILE, &lim);
        }
        for (std::size_t i = 0; i < count; ++i) {
            int fd = listen_on_loopback(0);
            if (fd < 0) break;
            fds_.push_back(fd);
        }
    }
    ~OtherListeners() {
        for (int fd : fds_) ::close(fd);
    }
    OtherListeners(const OtherListeners&) = delete;
    OtherListeners& operator=(const OtherListeners&) = delete;
    std::size_t made() const { return fds_.size(); }

private:
    std::vector<int> fds_;
};
