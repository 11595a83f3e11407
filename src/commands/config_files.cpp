// Files of the configuration directory: reading, atomic replacement, per-file locks.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "platform/files.h"

namespace qh::commands::config {

namespace {

using platform::os_error_text;
using platform::UniqueFd;

// Handles configuration files as bytes: reading them whole, replacing them atomically, creating
// their directories, checking UTF-8 and running work under a lock per path. System failures come
// back as error texts, except that a missing file is an empty optional when reading. Reading and
// writing take no lock themselves, so a caller that reads, changes and writes a file must wrap the
// whole sequence in with_file_lock. For parent_of, "/a" has the parent "/" and a path without a
// slash has an empty one.
std::string parent_of(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// mkdir -p; directories created here get 0700.
Result<void> create_dirs(const std::string& dir) {
    // Empty means that the path had no slash, so the file lies in the current directory and
    // nothing has to be created.
    if (dir.empty()) return Ok();
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Ok();
        return Err(os_error_text(ENOTDIR));
    }
    // mkdir creates one level only, so the parents come first. The recursion stops at the nearest
    // directory that exists.
    QH_CHECK(create_dirs(parent_of(dir)));
    // EEXIST is accepted because another thread or process may have created the directory since
    // the stat above.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Err(os_error_text(errno));
    return Ok();
}

}  // namespace

std::size_t remove_stale_temp_files(const std::vector<std::string>& paths) {
    std::size_t removed = 0;
    for (const auto& path : paths) removed += platform::remove_stale_temporaries(path);
    return removed;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    // The range is tested before the byte, so a sequence cut off at the end of the text is invalid
    // and not read past.
    auto cont = [&](std::size_t k) { return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // C0 and C1 could only start overlong forms of ASCII, which is why this range begins
            // at C2.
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
            // F0 with a second byte below 90 is an overlong form; F4 with one from 90 up would lie
            // above U+10FFFF.
            if (c == 0xF0 && c1 < 0x90) return false;
            if (c == 0xF4 && c1 >= 0x90) return false;
            i += 4;
        } else {
            // A continuation byte without a lead, C0, C1 and F5 to FF cannot start a character.
            return false;
        }
    }
    return true;
}

Result<std::optional<std::string>> read_file_bytes(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // Lets callers tell a missing file from an empty one, which gives an empty string.
        if (errno == ENOENT) return std::optional<std::string>{};
        return Err(os_error_text(errno));
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the read before any data arrived, so it is simply repeated.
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
    // The call returns 0 on success and otherwise an error number for os_error_text.
    if (int e = platform::write_file_atomic(link_or_file, bytes)) return Err(os_error_text(e));
    return Ok();
}

void with_file_lock(const std::string& path, const std::function<void()>& unit) {
    // One mutex per file path for the life of the process.
    static std::mutex registry_mu;
    // Entries are never removed, so later callers find the same mutex. The key is the path text,
    // so callers must spell a file's path the same way to share its lock.
    static std::map<std::string, std::shared_ptr<std::mutex>> locks;
    std::shared_ptr<std::mutex> mu;
    {
        // Held only for the lookup, so long work on one file does not hold up work on another.
        std::lock_guard guard(registry_mu);
        auto& slot = locks[path];
        if (!slot) slot = std::make_shared<std::mutex>();
        mu = slot;
    }
    // unit must not call with_file_lock for the same path, because std::mutex is not recursive.
    // The guard also releases the lock if unit throws.
    std::lock_guard guard(*mu);
    unit();
}

}  // namespace qh::commands::config
