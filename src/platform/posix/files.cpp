/*
 * Reads whole files, replaces files by writing a temporary and renaming it, and clears away
 * temporaries whose writer has ended. A replacement first settles which path to write, following
 * links if asked, then fills a temporary in that same directory and renames it into place, so a
 * reader finds either the old contents or the new. The temporary's name carries the writer's pid,
 * and the cleanup parses that same name format, so the two must change together. Failures travel
 * as errno values, and descriptors are closed by their `UniqueFd` holder.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <optional>

#include "platform/fd.h"

namespace qh::platform {

namespace {

constexpr int kMaxLinkDepth = 40;
constexpr int kTempAttempts = 100;
constexpr std::size_t kReadChunk = 4096;

// Shared by the threads of the process: each attempt takes its own number, so two writers of one
// path do not pick the same temporary.
std::atomic<unsigned> temp_counter{0};

std::string base_name(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Best effort: the result is dropped, because the rename has already taken effect when this runs.
void sync_dir(const std::string& dir) {
    UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

// The path with its chain of symbolic links followed to the end (the last target may not exist
// yet); `error` receives the errno when the chain cannot be followed.
std::string final_target(const std::string& path, int& error) {
    std::string current = path;
    for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        // For a link, `st_size` is the length of its target. Some links, such as those in /proc,
        // report 0, and these get 255 + 1 bytes.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0) {
            error = errno;
            return {};
        }
        target.resize(static_cast<std::size_t>(n));
        if (target.empty()) {
            error = ENOENT;
            return {};
        }
        std::string dir = parent_dir(current);
        // A relative target counts from the link's own directory: "/a/b" pointing to "c" gives
        // "/a/c", and "/b" pointing to "c" gives "/c" without a doubled slash.
        if (target.front() == '/' || dir.empty()) {
            current = std::move(target);
        } else {
            current = std::move(dir);
            if (current != "/") current += '/';
            current += target;
        }
    }
    error = ELOOP;
    return {};
}

// "{name}.tmp-{pid}-{n}": the pid of the writer, or nothing for other names.
std::optional<pid_t> temp_writer(std::string_view entry, std::string_view name) {
    const std::string prefix = std::string(name) + ".tmp-";
    if (!entry.starts_with(prefix)) return std::nullopt;
    entry.remove_prefix(prefix.size());
    auto dash = entry.find('-');
    // For the name "a.json", the entry "a.json.tmp-123-7" leaves "123-7" here: the dash is at 3
    // and the pid is 123. Both numbers must be present and all digits. The limit of 9 digits keeps
    // the pid below the range of a 32-bit int, so neither `stol` nor the cast can overflow.
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == entry.size()) return std::nullopt;
    auto digits = [](std::string_view t) { return t.find_first_not_of("0123456789") == std::string_view::npos; };
    if (!digits(entry.substr(0, dash)) || !digits(entry.substr(dash + 1)) || dash > 9) return std::nullopt;
    return static_cast<pid_t>(std::stol(std::string(entry.substr(0, dash))));
}

std::size_t remove_stale_in(const std::string& dir, const std::string& name) {
    std::size_t removed = 0;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return 0;
    while (dirent* e = ::readdir(d)) {
        auto pid = temp_writer(e->d_name, name);
        if (!pid || !writer_gone(*pid)) continue;
        const std::string file = (dir.empty() ? "" : dir + "/") + e->d_name;
        struct stat st {};
        // `lstat` does not follow links, so a link or directory that happens to bear such a name
        // stays. A file that cannot be removed is not counted.
        if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(file.c_str()) == 0) ++removed;
    }
    ::closedir(d);
    return removed;
}

// A new temporary beside `path`, opened for writing.
UniqueFd open_temporary(const std::string& path, std::string& temp, int& error) {
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        temp = fmt::format("{}.tmp-{}-{}", path, ::getpid(), temp_counter.fetch_add(1));
        // `O_EXCL` refuses a name already there, such as one left by an earlier process with the
        // same pid, and the next number is tried. Other errors end the search at once. Mode 0600
        // keeps the file private until its final mode is set.
        UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.valid()) return fd;
        if (errno != EEXIST) {
            error = errno;
            return {};
        }
    }
    error = EEXIST;
    return {};
}

// What a file of mode `mode` is, when it is neither a regular file nor a directory.
const char* other_kind(mode_t mode) {
    if (S_ISREG(mode) || S_ISDIR(mode)) return nullptr;
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "a file of an unknown kind";
}

}  // namespace

bool writer_gone(pid_t pid) {
    if (pid <= 0) return true;
    if (pid == ::getpid()) return true;
    // Signal 0 sends nothing and just checks that the process exists. EPERM means it runs under
    // another user, so ESRCH alone counts as gone. Pids of 0 or below are answered earlier, as
    // `kill` would take them for process groups.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

std::string parent_dir(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::optional<std::string> read_file(const std::string& path, int* error) {
    auto fail = [&](int err) -> std::optional<std::string> {
        if (error) *error = err;
        return std::nullopt;
    };
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return fail(errno);
    std::string out;
    std::size_t size = 0;
    struct stat st {};
    // Files that report no size, such as those in /proc, start with a 4096-byte buffer that
    // doubles as needed.
    const bool sized = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    out.resize(sized ? static_cast<std::size_t>(st.st_size) + 1 : kReadChunk);  // one more byte sees the end
    for (;;) {
        // The buffer must have room before each read: a read of 0 bytes returns 0 and would pass
        // for the end of the file.
        if (size == out.size()) out.resize(out.size() * 2);
        ssize_t n = ::read(fd.get(), out.data() + size, out.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    out.resize(size);
    return out;
}

namespace {

// The refusal for a file of mode `mode` that is not a regular file; false for a regular file.
bool refuse_kind(mode_t mode, int& error, const char*& other) {
    // The assignment is intended: it also clears `other` for regular files and directories. A
    // directory is reported through `error` instead.
    if ((other = other_kind(mode))) return true;
    if (!S_ISDIR(mode)) return false;
    error = EISDIR;
    return true;
}

}  // namespace

RegularOpen open_regular_file(const std::string& path, int flags, mode_t mode) {
    RegularOpen out;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (refuse_kind(st.st_mode, out.error, out.other)) return out;
    } else if (errno != ENOENT || !(flags & O_CREAT)) {
        out.error = errno;
        return out;
    }
    // Replaced between the look and the open: the open does not wait, and the file is looked at again.
    UniqueFd fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY, mode));
    if (!fd.valid()) {
        out.error = errno;
        return out;
    }
    // This looks at what was really opened, whatever the path names by now. On a refusal `fd`
    // closes itself and `out.fd` stays invalid.
    if (::fstat(fd.get(), &st) != 0) {
        out.error = errno;
        return out;
    }
    if (refuse_kind(st.st_mode, out.error, out.other)) return out;
    const int status = ::fcntl(fd.get(), F_GETFL);
    // The non-blocking flag served the open alone; the caller gets a descriptor with ordinary
    // blocking behaviour.
    if (status >= 0) ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
    out.fd = std::move(fd);
    return out;
}

RegularRead read_regular_file(const std::string& path) {
    RegularRead out;
    RegularOpen opened = open_regular_file(path, O_RDONLY | O_CLOEXEC);
    out.error = opened.error;
    out.other = opened.other;
    if (!opened.fd.valid()) return out;
    struct stat st {};
    if (::fstat(opened.fd.get(), &st) != 0) {
        out.error = errno;
        return out;
    }
    // An empty file still gets one byte, so the doubling below does not start from 0. A 10-byte
    // file gets 11: one read takes 10, the next returns 0, and nothing grows.
    std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');  // one more byte sees the end
    std::size_t size = 0;
    for (;;) {
        if (size == bytes.size()) bytes.resize(bytes.size() * 2);
        ssize_t n = ::read(opened.fd.get(), bytes.data() + size, bytes.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.error = errno;
            return out;
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    bytes.resize(size);
    // Set after the end was reached, so a read that fails midway hands out no partial contents.
    out.bytes = std::move(bytes);
    return out;
}

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // Without progress the loop would spin forever, so a write of 0 bytes becomes an error.
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int create_dirs(const std::string& path, mode_t mode) {
    if (path.empty()) return ENOENT;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : EEXIST;
    const std::string parent = parent_dir(path);
    // The parent of "/" is "/" itself; the comparison stops the recursion there.
    if (!parent.empty() && parent != path) {
        if (int e = create_dirs(parent, mode)) return e == EEXIST ? ENOTDIR : e;
    }
    if (::mkdir(path.c_str(), mode) == 0) return 0;
    const int e = errno;
    // Someone else may have made the directory since the first look. A trailing slash also leads
    // here: for "a/b/" the parent "a/b" is created first, and the final `mkdir` then finds it
    // present.
    if (e == EEXIST) return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : EEXIST;
    return e;
}

int write_file_atomic(const std::string& link_or_file, std::string_view bytes, const AtomicWrite& how) {
    int error = 0;
    const std::string path = how.through_links ? final_target(link_or_file, error) : link_or_file;
    if (error != 0) return error;

    mode_t mode = how.new_mode;
    struct stat st {};
    // An existing file passes on its permission bits, including setuid, setgid and sticky. When a
    // link itself is to be replaced, its mode says nothing useful and `new_mode` applies.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) mode = st.st_mode & 07777;

    std::string temp;
    UniqueFd fd = open_temporary(path, temp, error);
    if (!fd.valid()) return error;
    // `errno` is passed as an argument, so it is saved before `unlink` can change it.
    auto fail = [&](int err) {
        ::unlink(temp.c_str());
        return err;
    };
    // The mode given to `open` is cut by the umask; `fchmod` sets it exactly.
    if (::fchmod(fd.get(), mode) != 0) return fail(errno);
    if (int e = write_all(fd.get(), bytes)) return fail(e);
    // The data must reach the disk before the rename, or a crash could leave the new name on a
    // file with missing contents.
    if (how.durable && ::fsync(fd.get()) != 0) return fail(errno);
    // `release` keeps the destructor from closing the same number again, when another thread may
    // already have reused it. Closing can also report a late write error, so it is checked before
    // the rename.
    if (::close(fd.release()) != 0) return fail(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
    if (how.durable) sync_dir(parent_dir(path));
    return 0;
}

std::size_t remove_stale_temporaries(const std::string& path) {
    std::size_t removed = remove_stale_in(parent_dir(path), base_name(path));
    int error = 0;
    const std::string target = final_target(path, error);
    // Writers leave temporaries beside the link or beside its target, depending on
    // `through_links`. With "/a/l" pointing to "/b/f", /a is searched for "l.tmp-…" and /b for
    // "f.tmp-…". If the chain cannot be followed, the first search still counts.
    if (error == 0 && target != path) removed += remove_stale_in(parent_dir(target), base_name(target));
    return removed;
}

}  // namespace qh::platform
