#pragma once
// Whole files: reading, writing all bytes, atomic replacement, the copies a killed writer leaves
// behind, and directories.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fd.h"

namespace qh::platform {

// The whole file; nothing when it cannot be opened or read, with the errno in `error` (ENOENT
// for a file that does not exist).
std::optional<std::string> read_file(const std::string& path, int* error = nullptr);

// What stands at a path in place of a regular file ("a named pipe", "a socket", "a device"), or
// nothing for a regular file, a directory or a path that cannot be looked at.
struct RegularRead {
    std::optional<std::string> bytes;  // the whole file; nothing on failure
    int error = 0;                     // the errno of the failure (ENOENT: no file; EISDIR: a directory)
    const char* other = nullptr;       // set instead of `error` when something else than a file stands there
};

// A regular file opened with `flags` (and `mode` when O_CREAT makes it), links followed.
struct RegularOpen {
    UniqueFd fd;                  // not valid on failure
    int error = 0;                // the errno of the failure (EISDIR: a directory)
    const char* other = nullptr;  // set instead of `error` when something else than a file stands there
};

// Opens `path` only when it is a regular file, or does not exist and `flags` create it; anything
// else is refused at once and never opened, so a named pipe is neither waited on nor disturbed.
// The open itself does not wait either, and the file is looked at again once open.
RegularOpen open_regular_file(const std::string& path, int flags, mode_t mode = 0600);

// The whole file at `path` (links followed), when it is a regular file. Anything else is refused
// at once and never opened, so a named pipe is neither waited on nor disturbed; the file itself is
// opened without blocking and checked again once open.
RegularRead read_regular_file(const std::string& path);

// Writes every byte, going on after EINTR; answers 0 or the errno (a full non-blocking pipe is
// EAGAIN). Async-signal-safe.
[[nodiscard]] int write_all(int fd, std::string_view bytes);

// mkdir -p with `mode` for the directories it creates. Answers 0 or the errno: ENOENT for an
// empty path, EEXIST when the path is something else than a directory, ENOTDIR when a parent is.
[[nodiscard]] int create_dirs(const std::string& path, mode_t mode);

// The directory part of a path: "" for a bare name, "/" for a name in the root.
std::string parent_dir(const std::string& path);

struct AtomicWrite {
    mode_t new_mode = 0600;     // the mode of a file that does not exist yet; an existing file keeps its own
    bool through_links = true;  // a symbolic link stays and its final target is replaced (else the link is)
    bool durable = true;        // the data synced before the rename, the directory after it
};

// Replaces `path` with `bytes`: a temporary "{file}.tmp-{pid}-{n}" in the directory of the file
// written, renamed over it. Answers 0, or the errno of the step that failed (the temporary goes).
// A link chain that loops or is deeper than 40 is ELOOP.
[[nodiscard]] int write_file_atomic(const std::string& path, std::string_view bytes, const AtomicWrite& how = {});

// Whether the process `pid` that named a temporary has ended; this process counts as ended, as
// nothing of it is under way when it looks for what earlier writers left.
bool writer_gone(pid_t pid);

// Removes the temporaries of `path` whose writer has ended, beside the path and beside its final
// target when it is a link; answers how many. This process counts as ended (for the start).
std::size_t remove_stale_temporaries(const std::string& path);

}  // namespace qh::platform
