// Preloaded into a test child: appends one line per fsync/fdatasync ("sync <path>") and per
// rename ("rename <from>\t<to>") to the file named by QH_SYNC_ORDER_LOG, in call order.
// Paths of descriptors come from /proc/self/fd, so a synced file is named as it is at that moment.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

// Serialises the threads of one process; it does not reach across processes.
static pthread_mutex_t log_mu = PTHREAD_MUTEX_INITIALIZER;

static void append_line(const char* line) {
    const char* log = getenv("QH_SYNC_ORDER_LOG");
    if (!log) return;
    pthread_mutex_lock(&log_mu);
    // Raw system calls keep the log's own traffic out of library wrappers. O_APPEND puts each
    // write at the end of the file, even when several processes share the log.
    int fd = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        syscall(SYS_write, fd, line, strlen(line));
        syscall(SYS_close, fd);
    }
    pthread_mutex_unlock(&log_mu);
}

static void fd_path(int fd, char* out, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, out, size - 1);
    // readlink adds no terminator, which is why one byte was held back above. A failed lookup
    // leaves an empty path.
    out[n < 0 ? 0 : n] = '\0';
}

// `path` as an absolute text: relative ones are read against `dirfd`.
static void absolute(int dirfd, const char* path, char* out, size_t size) {
    // An absolute path ignores dirfd, as the kernel does. Otherwise "a.tmp" against a descriptor
    // for /srv becomes "/srv/a.tmp".
    if (path[0] == '/') {
        snprintf(out, size, "%s", path);
        return;
    }
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
        if (!getcwd(base, sizeof base)) base[0] = '\0';
    } else {
        fd_path(dirfd, base, sizeof base);
    }
    snprintf(out, size, "%s/%s", base, path);
}

static void record_sync(int fd) {
    char path[PATH_MAX], line[PATH_MAX + 16];
    fd_path(fd, path, sizeof path);
    // The 16 spare bytes cover "sync ", the line feed and the terminator, 7 in all, beyond the
    // longest path.
    snprintf(line, sizeof line, "sync %s\n", path);
    append_line(line);
}

static void record_rename(int olddirfd, const char* from, int newdirfd, const char* to) {
    char a[PATH_MAX], b[PATH_MAX], line[2 * PATH_MAX + 16];
    absolute(olddirfd, from, a, sizeof a);
    absolute(newdirfd, to, b, sizeof b);
    snprintf(line, sizeof line, "rename %s\t%s\n", a, b);
    append_line(line);
}

typedef int (*sync_fn)(int);
typedef int (*rename_fn)(const char*, const char*);
typedef int (*renameat_fn)(int, const char*, int, const char*);
typedef int (*renameat2_fn)(int, const char*, int, const char*, unsigned int);

// RTLD_NEXT finds the definition after this library; a plain call by name would come back to the
// wrapper and recurse. The static pointer belongs to the function using the macro, so each wrapper
// keeps its own.
#define REAL(name, type)     \
    static type real_##name; \
    if (!real_##name) real_##name = (type)dlsym(RTLD_NEXT, #name)

int fsync(int fd) {
    REAL(fsync, sync_fn);
    int r = real_fsync(fd);
    // Recorded only after the real call succeeded, so a failed sync leaves no line and the log
    // shows completed steps.
    if (r == 0) record_sync(fd);
    return r;
}

int fdatasync(int fd) {
    REAL(fdatasync, sync_fn);
    int r = real_fdatasync(fd);
    if (r == 0) record_sync(fd);
    return r;
}

int rename(const char* from, const char* to) {
    REAL(rename, rename_fn);
    int r = real_rename(from, to);
    // Plain rename has no directory descriptors, so AT_FDCWD makes relative names resolve against
    // the working directory.
    if (r == 0) record_rename(AT_FDCWD, from, AT_FDCWD, to);
    return r;
}

int renameat(int olddirfd, const char* from, int newdirfd, const char* to) {
    REAL(renameat, renameat_fn);
    int r = real_renameat(olddirfd, from, newdirfd, to);
    if (r == 0) record_rename(olddirfd, from, newdirfd, to);
    return r;
}

int renameat2(int olddirfd, const char* from, int newdirfd, const char* to, unsigned int flags) {
    REAL(renameat2, renameat2_fn);
    int r = real_renameat2(olddirfd, from, newdirfd, to, flags);
    // The flags are not logged, so an exchange of two names reads like an ordinary rename.
    if (r == 0) record_rename(olddirfd, from, newdirfd, to);
    return r;
}
