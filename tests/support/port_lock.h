#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qh::testing {

// A machine-wide advisory lock on the gateway port, held for the holder's life, for programs
// outside this CTest run that honour it (the end-to-end suites take the same lock).
class PortLock {
public:
    PortLock() : fd_(::open("/tmp/quillmar-port18789.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~PortLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

private:
    int fd_;
};

}  // namespace qh::testing
