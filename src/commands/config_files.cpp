// Files of the configuration directory: reading, atomic replacement, per-file locks.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "commands/config_internal.h"
#include "platform/errors.h"
#include "platform/fd.h"

namespace qh::commands::config {

namespace {

using platform::os_error_text;
using platform::UniqueFd;

std::string parent_of(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// mkdir -p; directories created here get 0700.
Result<void> create_dirs(const std::string& dir) {
    if (dir.empty()) return Ok();
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Ok();
        return Err(os_error_text(ENOTDIR));
    }
    QH_CHECK(create_dirs(parent_of(dir)));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Err(os_error_text(errno));
    return Ok();
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err(os_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return Ok();
}

void sync_dir(const std::string& dir) {
    UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

std::atomic<unsigned> temp_counter{0};

}  // namespace

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    auto cont = [&](std::size_t k) { return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
        } else if (c >= 0xC2 && c <= 0xDF) {
            if (!cont(i + 1)) return false;
            i += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (!cont(i + 1) || !cont(i + 2)) return false;
            unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
            if (c == 0xE0 && c1 < 0xA0) return false;   // overlong
            if (c == 0xED && c1 >= 0xA0) return false;  // surrogates
            i += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return false;
            unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
            if (c == 0xF0 && c1 < 0x90) return false;
            if (c == 0xF4 && c1 >= 0x90) return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

Result<std::optional<std::string>> read_file_bytes(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return Err(os_error_text(errno));
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err(os_error_text(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return std::optional<std::string>(std::move(out));
}

Result<void> write_file_with_dirs(const std::string& path, std::string_view bytes) {
    const std::string dir = parent_of(path);
    QH_CHECK(create_dirs(dir));

    mode_t mode = 0600;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

    std::string temp;
    int raw = -1;
    for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
        temp = fmt::format("{}.tmp-{}-{}", path, ::getpid(), temp_counter.fetch_add(1));
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (raw < 0 && errno != EEXIST) return Err(os_error_text(errno));
    }
    if (raw < 0) return Err(os_error_text(EEXIST));
    UniqueFd fd(raw);

    auto fail = [&](std::string text) -> Result<void> {
        ::unlink(temp.c_str());
        return Err(std::move(text));
    };
    if (::fchmod(fd.get(), mode) != 0) return fail(os_error_text(errno));
    if (auto w = write_all(fd.get(), bytes); !w) return fail(w.error());
    if (::fsync(fd.get()) != 0) return fail(os_error_text(errno));
    if (::close(fd.release()) != 0) return fail(os_error_text(errno));
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(os_error_text(errno));
    sync_dir(dir);
    return Ok();
}

void with_file_lock(const std::string& path, const std::function<void()>& unit) {
    // One mutex per file path for the life of the process.
    static std::mutex registry_mu;
    static std::map<std::string, std::shared_ptr<std::mutex>> locks;
    std::shared_ptr<std::mutex> mu;
    {
        std::lock_guard guard(registry_mu);
        auto& slot = locks[path];
        if (!slot) slot = std::make_shared<std::mutex>();
        mu = slot;
    }
    std::lock_guard guard(*mu);
    unit();
}

}  // namespace qh::commands::config
