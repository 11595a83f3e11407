/*
 * Deletes directory trees through directory descriptors, so that a symbolic link met on the way is
 * removed rather than entered. Both removals open the top directory with O_NOFOLLOW and hand the
 * descriptor to one recursive helper, which owns it from then on and keeps going past failures.
 * The helper reports the first errno; one caller turns it into an error text, the other drops it.
 */
#include "archive/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <string_view>

namespace qh::file_tree {

namespace {

// Empties the directory open as `dir_fd` (taken over). Answers the first errno, 0 when all went.
int remove_children(int dir_fd) {
    DIR* dir = ::fdopendir(dir_fd);
    if (!dir) {
        // On failure the descriptor is still ours to close, and errno is saved first because close
        // may change it. On success closedir releases it.
        int e = errno;
        ::close(dir_fd);
        return e;
    }
    int first_error = 0;
    while (true) {
        // readdir answers null both at the end and on failure; only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        dirent* ent = ::readdir(dir);
        if (!ent) {
            if (errno != 0 && first_error == 0) first_error = errno;
            break;
        }
        std::string_view name = ent->d_name;
        if (name == "." || name == "..") continue;
        int fd = ::dirfd(dir);
        struct stat st {};
        if (::fstatat(fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that vanished since readdir is as good as removed, so ENOENT is not
            // recorded.
            if (errno != ENOENT && first_error == 0) first_error = errno;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // If the entry has become a link since fstatat, O_NOFOLLOW makes this open fail
            // instead of emptying the link's target.
            int child = ::openat(fd, ent->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                if (first_error == 0) first_error = errno;
                continue;
            }
            int e = remove_children(child);
            if (e != 0 && first_error == 0) first_error = e;
            if (::unlinkat(fd, ent->d_name, AT_REMOVEDIR) != 0 && first_error == 0) first_error = errno;
        } else if (::unlinkat(fd, ent->d_name, 0) != 0 && errno != ENOENT && first_error == 0) {
            first_error = errno;
        }
    }
    ::closedir(dir);
    return first_error;
}

}  // namespace

Result<void> remove_tree(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return Ok();
        return Err(os_error_text(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Err(os_error_text(errno));
        return Ok();
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Err(os_error_text(errno));
    if (int e = remove_children(fd); e != 0) return Err(os_error_text(e));
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return Err(os_error_text(errno));
    return Ok();
}

void remove_entries(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    (void)remove_children(fd);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace qh::file_tree
