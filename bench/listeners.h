#pragma once
// Listening sockets for the benchmarks: one on the gateway port, and any number of others on
// loopback ports the kernel picks, held by another process.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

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

// `count` listening sockets on ports of the kernel's choosing, held by a child process (as other
// programs would hold them) until the object goes; `made()` tells how many it could open.
class OtherListeners {
public:
    explicit OtherListeners(std::size_t count) {
        int ready[2], hold[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        if (::pipe2(hold, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            rlimit lim{};
            if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < count + 256) {
                lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, count + 256);
                ::setrlimit(RLIMIT_NOFILE, &lim);
            }
            std::size_t made = 0;
            while (made < count && listen_on_loopback(0) >= 0) ++made;
            (void)!::write(ready[1], &made, sizeof made);
            char c;
            (void)!::read(hold[0], &c, 1);  // until the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        if (child_ > 0 && ::read(ready[0], &made_, sizeof made_) != sizeof made_) made_ = 0;
        ::close(ready[0]);
    }
    ~OtherListeners() {
        if (hold_ >= 0) ::close(hold_);
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
    }
    OtherListeners(const OtherListeners&) = delete;
    OtherListeners& operator=(const OtherListeners&) = delete;
    std::size_t made() const { return made_; }

private:
    pid_t child_ = -1;
    int hold_ = -1;
    std::size_t made_ = 0;
};
