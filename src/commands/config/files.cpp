// Files of the configuration directory: reading, atomic replacement, per-file locks.

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "commands/config/internal.h"
#include "core/text.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace qh::commands::config {

namespace {

using platform::os_error_text;

}  // namespace

// Wraps the platform's file calls for the configuration code, turning their error numbers into
// result texts. Reading is layered: raw bytes first, then a check for UTF-8. Writing makes the
// parent directories before the atomic replacement. The lock is separate from both, so a caller
// that reads, changes and writes back must hold it around the whole sequence.
std::size_t remove_stale_temp_files(const std::vector<std::string>& paths) {
    std::size_t removed = 0;
    for (const auto& path : paths) removed += platform::remove_stale_temporaries(path);
    return removed;
}

Result<std::optional<std::string>> read_file_bytes(const std::string& path) {
    auto read = platform::read_regular_file(path);
    if (read.other) return Err(fmt::format("the path holds {}, not a regular file", read.other));
    // ENOENT is the one error let through; it becomes an empty optional, which callers read as an
    // absent file.
    if (!read.bytes && read.error != ENOENT) return Err(os_error_text(read.error));
    return std::move(read.bytes);
}

Result<std::string> read_text_file(const std::string& path, bool* missing) {
    // On a failure this returns before `missing` is set, so callers must check the result before
    // they trust the flag.
    QH_TRY(bytes, read_file_bytes(path));
    *missing = !bytes.has_value();
    if (!bytes) return std::string();
    if (!text::is_valid_utf8(*bytes)) return Err("stream did not contain valid UTF-8");
    return std::move(*bytes);
}

Result<void> write_file_with_dirs(const std::string& link_or_file, std::string_view bytes) {
    // Directories made here are private; a parent that is not a directory is the file's ENOTDIR.
    if (const std::string dir = platform::parent_dir(link_or_file); !dir.empty()) {
        if (int e = platform::create_dirs(dir, 0700)) return Err(os_error_text(e == EEXIST ? ENOTDIR : e));
    }
    if (int e = platform::write_file_atomic(link_or_file, bytes)) return Err(os_error_text(e));
    return Ok();
}

void with_file_lock(const std::string& path, const std::function<void()>& unit) {
    // One mutex per file path for the life of the process.
    static std::mutex registry_mu;
    // The key is the path string as given, so two callers exclude each other only when they spell
    // the path alike.
    static std::map<std::string, std::shared_ptr<std::mutex>> locks;
    std::shared_ptr<std::mutex> mu;
    {
        // Guards only the lookup and is released before the wait on the file's own mutex, so a
        // long unit on one path does not hold up work on another.
        std::lock_guard guard(registry_mu);
        auto& slot = locks[path];
        if (!slot) slot = std::make_shared<std::mutex>();
        mu = slot;
    }
    // Held until `unit` returns or throws. The mutex is not recursive: a unit that locks the same
    // path again would deadlock.
    std::lock_guard guard(*mu);
    unit();
}

}  // namespace qh::commands::config
