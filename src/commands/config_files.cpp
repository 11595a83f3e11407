// Files of the configuration directory: reading, atomic replacement, per-file locks.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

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

constexpr int kMaxLinkDepth = 40;

// The file a write lands in: the path with its chain of symbolic links followed to the end (the
// last target may not exist yet). A chain that loops or is too deep is the system's ELOOP.
Result<std::string> final_target(const std::string& path) {
    std::string current = path;
    for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0) return Err(os_error_text(errno));
        target.resize(static_cast<std::size_t>(n));
        if (target.empty()) return Err(os_error_text(ENOENT));
        const std::string dir = parent_of(current);
        current = target.front() == '/' || dir.empty() ? target : (dir == "/" ? "/" : dir + "/") + target;
    }
    return Err(os_error_text(ELOOP));
}

std::string base_name(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "{name}.tmp-{pid}-{n}": the pid of the writer, or nothing for other names.
std::optional<pid_t> temp_writer(std::string_view entry, std::string_view name) {
    const std::string prefix = std::string(name) + ".tmp-";
    if (!entry.starts_with(prefix)) return std::nullopt;
    entry.remove_prefix(prefix.size());
    auto dash = entry.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == entry.size()) return std::nullopt;
    auto digits = [](std::string_view t) { return t.find_first_not_of("0123456789") == std::string_view::npos; };
    if (!digits(entry.substr(0, dash)) || !digits(entry.substr(dash + 1)) || dash > 9) return std::nullopt;
    return static_cast<pid_t>(std::stol(std::string(entry.substr(0, dash))));
}

bool writer_gone(pid_t pid) {
    if (pid <= 0) return true;
    if (pid == ::getpid()) return true;  // called at start: this process has no write under way
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Removes the temporary copies of `path` in `dir` whose writer is gone; answers how many.
std::size_t remove_stale_in(const std::string& dir, const std::string& name) {
    std::size_t removed = 0;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return 0;
    while (dirent* e = ::readdir(d)) {
        auto pid = temp_writer(e->d_name, name);
        if (!pid || !writer_gone(*pid)) continue;
        const std::string file = (dir.empty() ? "" : dir + "/") + e->d_name;
        struct stat st {};
        if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(file.c_str()) == 0) ++removed;
    }
    ::closedir(d);
    return removed;
}

}  // namespace

std::size_t remove_stale_temp_files(const std::vector<std::string>& paths) {
    std::size_t removed = 0;
    for (const auto& path : paths) {
        removed += remove_stale_in(parent_of(path), base_name(path));
        auto target = final_target(path);
        if (target && *target != path) removed += remove_stale_in(parent_of(*target), base_name(*target));
    }
    return removed;
}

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

Result<void> write_file_with_dirs(const std::string& link_or_file, std::string_view bytes) {
    QH_CHECK(create_dirs(parent_of(link_or_file)));
    // A link stays a link: its final target is what gets replaced.
    QH_TRY(path, final_target(link_or_file));
    const std::string dir = parent_of(path);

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
