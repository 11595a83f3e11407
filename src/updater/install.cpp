#include "updater/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "archive/archive.h"
#include "archive/file_tree.h"
#include "platform/errors.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "platform/system.h"
#include "updater/manifest.h"

namespace qh::updater {

namespace {

namespace fs = std::filesystem;
using file_tree::remove_tree;
using platform::os_error_text;

constexpr const char* kBusyText = "更新正在进行中，请稍候";
// The kinds of entry an install makes beside the link under a name that carries its pid.
constexpr const char* kStagingKind = "update";
constexpr const char* kLinkKind = "link";
constexpr const char* kParkedKind = "old";

std::string unwritable_text(const std::string& dir) {
    return fmt::format("安装目录 {} 不可写，请通过系统的软件包管理器更新小珀虫助手", dir);
}

std::string not_installed_text(const std::string& dir) {
    return fmt::format("{} 不是小珀虫助手的安装目录，无法自动更新，请重新安装新版本", dir);
}

std::string no_links_text(const std::string& dir) {
    return fmt::format("{} 所在的文件系统不支持符号链接，无法自动更新；请下载新版本的安装包，解压后替换此目录", dir);
}

bool is_permission_error(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// ".{program}.{kind}-{pid}-{random}" in the folder of the link.
std::string own_entry(const InstallLayout& layout, const char* kind) {
    return fmt::format("{}/.{}.{}-{}-{}", layout.lib, layout.program, kind, ::getpid(), platform::random_hex(8));
}

// The pid in an entry named by own_entry, or nothing for other names.
std::optional<pid_t> entry_writer(std::string_view entry, const std::string& program) {
    for (const char* kind : {kStagingKind, kLinkKind, kParkedKind}) {
        if (auto pid = writer_in_name(entry, fmt::format(".{}.{}-", program, kind))) return pid;
    }
    return std::nullopt;
}

bool is_program_folder_name(std::string_view entry, const std::string& program) {
    return entry.starts_with(program + "-") && parse_version(entry.substr(program.size() + 1)).has_value();
}

bool is_file(const std::string& path, bool executable) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return !executable || (st.st_mode & S_IXUSR) != 0;
}

bool is_program_dir(const std::string& dir, const std::string& program) {
    return is_file(dir + "/" + kDesktopEntry, false) && is_file(dir + "/" + program, true);
}

std::optional<std::string> real_path(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// A file by its device and inode, whatever path spells it.
struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> id_of(const std::string& path, bool follow) {
    struct stat st {};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// Whether the resolved path `path` stands directly in the folder `lib`, however `lib` is spelled.
bool directly_in(const std::string& lib, const std::string& path) {
    const auto parent = id_of(fs::path(path).parent_path().string(), true);
    return parent && parent == id_of(lib, true);
}

// The folder the link resolves to, when it is a folder directly inside `lib`: its resolved path.
// A link spelled in any way names the same folder; a dangling link or one that leads outside
// `lib` names none.
std::optional<std::string> linked_folder(const std::string& lib, const std::string& link) {
    struct stat st {};
    if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    auto resolved = real_path(link);
    if (!resolved || !file_tree::is_directory(*resolved) || !directly_in(lib, *resolved)) return std::nullopt;
    return resolved;
}

bool lacks_links(int err) { return err == EPERM || err == ENOSYS || err == EOPNOTSUPP; }

// Whether the file system of `dir` refuses symbolic links (FAT, some network shares).
bool refuses_links(const std::string& dir, const std::string& program) {
    const std::string probe = fmt::format("{}/.{}.probe-{}-{}", dir, program, ::getpid(), platform::random_hex(8));
    if (::symlink(program.c_str(), probe.c_str()) == 0) {
        ::unlink(probe.c_str());
        return false;
    }
    return lacks_links(errno);
}

// Opens a lock file inside the folder `dir` without following a link and without blocking (a
// FIFO in its place answers at once); nothing when it is not a regular file. `error` is 0 when
// the file is missing.
platform::UniqueFd open_lock_file(int dir, int flags, int& error) {
    platform::UniqueFd fd(::openat(dir, kInUseFile, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    error = fd.valid() ? 0 : errno;
    struct stat st {};
    if (fd.valid() && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        error = EINVAL;
        return {};
    }
    if (error == ENOENT) error = 0;
    return fd;
}

// The exclusive hold on a program folder that its removal takes first, without waiting: none
// while a running program holds the folder itself or its lock file, and none when either lock
// cannot be taken or the lock file is anything but a regular file. A folder without the lock
// file is decided by the lock on the folder alone.
class RemovalHold {
public:
    static std::optional<RemovalHold> take(const std::string& folder) {
        platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir.valid() || ::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
        int error = 0;
        platform::UniqueFd file = open_lock_file(dir.get(), O_RDONLY, error);
        if (error != 0 || (file.valid() && ::flock(file.get(), LOCK_EX | LOCK_NB) != 0)) return std::nullopt;
        return RemovalHold(std::move(dir), std::move(file));
    }

private:
    RemovalHold(platform::UniqueFd dir, platform::UniqueFd file) : dir_(std::move(dir)), file_(std::move(file)) {}
    platform::UniqueFd dir_;
    platform::UniqueFd file_;
};

// The entries of `lib` that resolving `link` passes through, by identity: the links of a chain
// (each link of a path, not only the last) and the folder it ends in. Resolution stops at a
// missing entry or after 40 links, as the kernel's does.
std::vector<FileId> passed_through(const std::string& lib, const std::string& link) {
    const auto lib_id = id_of(lib, true);
    std::vector<FileId> out;
    if (!lib_id) return out;
    auto split = [](const std::string& path) {
        std::deque<std::string> parts;
        for (const auto& part : fs::path(path)) {
            if (part != "/" && !part.empty()) parts.push_back(part.string());
        }
        return parts;
    };
    std::error_code ec;
    const std::string start = fs::path(link).is_absolute() ? link : (fs::current_path(ec) / link).string();
    std::deque<std::string> todo = split(start);
    std::string done = "/";
    int links = 0;
    while (!todo.empty()) {
        const std::string part = todo.front();
        todo.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            done = fs::path(done).parent_path().string();
            continue;
        }
        std::string next = done == "/" ? std::string() : done;
        next += '/';
        next += part;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) break;
        if (id_of(done, true) == lib_id) out.push_back(FileId{st.st_dev, st.st_ino});
        if (!S_ISLNK(st.st_mode)) {
            done = next;
            continue;
        }
        if (++links > 40) break;
        std::string target(4096, '\0');
        const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
        if (n <= 0) break;
        target.resize(static_cast<std::size_t>(n));
        auto parts = split(target);
        todo.insert(todo.begin(), parts.begin(), parts.end());
        if (target.front() == '/') done = "/";
    }
    return out;
}

void sync_dir(const std::string& dir) {
    platform::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

// Writes everything of the file system that holds `dir` out before a step that makes it live.
void sync_file_system(const std::string& dir) {
    platform::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::syncfs(fd.get());
}

// Removes a staging, placed or replaced entry when it goes out of scope, unless kept.
class TreeGuard {
public:
    explicit TreeGuard(std::string path) : path_(std::move(path)) {}
    TreeGuard(const TreeGuard&) = delete;
    TreeGuard& operator=(const TreeGuard&) = delete;
    ~TreeGuard() {
        if (!path_.empty()) (void)remove_tree(path_);
    }
    void keep() { path_.clear(); }

private:
    std::string path_;
};

// The lock ".{program}.lock" beside the link: one install or sweep at a time across processes,
// released when the holder ends however it ends. A file system without locks runs unlocked.
class InstallLock {
public:
    enum class Outcome { held, busy, failed };

    static InstallLock take(const InstallLayout& layout) {
        const std::string path = fmt::format("{}/.{}.lock", layout.lib, layout.program);
        platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
        if (!fd.valid()) return InstallLock(Outcome::failed, errno, {});
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return InstallLock(Outcome::held, 0, std::move(fd));
        if (errno == EWOULDBLOCK) return InstallLock(Outcome::busy, errno, {});
        return InstallLock(Outcome::held, errno, std::move(fd));
    }

    Outcome outcome() const { return outcome_; }
    int error() const { return error_; }

private:
    InstallLock(Outcome outcome, int error, platform::UniqueFd fd)
        : outcome_(outcome), error_(error), fd_(std::move(fd)) {}
    Outcome outcome_;
    int error_;
    platform::UniqueFd fd_;
};

// Renames the folder out of the way, so that a kill during the removal leaves a name the next
// sweep knows, and removes it; a folder a running program holds stays where it is.
bool remove_program_folder(const InstallLayout& layout, const std::string& folder, const InstallHook& hook = {}) {
    const auto hold = RemovalHold::take(folder);
    if (!hold) return false;
    const std::string parked = own_entry(layout, kParkedKind);
    if (::rename(folder.c_str(), parked.c_str()) != 0) return false;
    if (hook) hook(InstallStep::old_parked);
    return static_cast<bool>(remove_tree(parked));
}

// The sweep itself, for a holder of the lock: nothing but the link, its lock and what the link's
// resolution passes through is kept when its writer has gone and no running program holds it.
// Without a folder named by the link beside it, nothing goes.
std::size_t remove_leftovers_locked(const InstallLayout& layout) {
    if (!linked_folder(layout.lib, layout.link)) return 0;
    const auto kept = passed_through(layout.lib, layout.link);
    auto is_kept = [&kept](const std::string& path) {
        const auto id = id_of(path, false);
        return id && std::find(kept.begin(), kept.end(), *id) != kept.end();
    };
    DIR* dir = ::opendir(layout.lib.c_str());
    if (!dir) return 0;
    std::vector<std::string> doomed;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        const std::string path = layout.lib + "/" + name;
        if (name == "." || name == ".." || is_kept(path)) continue;
        const auto writer = entry_writer(name, layout.program);
        const bool stale = writer ? platform::writer_gone(*writer) : is_program_folder_name(name, layout.program);
        if (stale) doomed.push_back(path);
    }
    ::closedir(dir);
    std::size_t removed = 0;
    for (const auto& path : doomed) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            removed += ::unlink(path.c_str()) == 0 ? 1 : 0;
        } else if (auto hold = RemovalHold::take(path)) {
            removed += remove_tree(path) ? 1 : 0;
        }
    }
    return removed;
}

void at(const InstallHook& hook, InstallStep step) {
    if (hook) hook(step);
}

// Makes a link to `target_name` beside the link and renames it over the link.
Result<void> switch_link(const InstallLayout& layout, const std::string& target_name, const InstallHook& hook) {
    const std::string fresh = own_entry(layout, kLinkKind);
    if (::symlink(target_name.c_str(), fresh.c_str()) != 0) {
        return Err(fmt::format("替换安装目录失败: {}", os_error_text(errno)));
    }
    TreeGuard guard(fresh);
    at(hook, InstallStep::link_made);
    if (::rename(fresh.c_str(), layout.link.c_str()) != 0) {
        return Err(fmt::format("替换安装目录失败: {}", os_error_text(errno)));
    }
    guard.keep();
    sync_dir(layout.lib);
    return Ok();
}

// The folder the link named before the switch goes unless it is no folder beside the link,
// the one the link names now, or held by a running program (this one's own included: its
// resources stay until it ends, and the next start's sweep removes it).
void remove_replaced(const InstallLayout& layout, const std::string& old, const InstallHook& hook) {
    const auto resolved = real_path(old);
    if (!resolved || !file_tree::is_directory(*resolved) || !directly_in(layout.lib, *resolved)) return;
    if (id_of(*resolved, true) == id_of(layout.link, true)) return;
    (void)remove_program_folder(layout, *resolved, hook);
}

// An entry of the version's name beside the link that the sweep left (a running program holds
// it): renamed out of the way, where a later sweep finds it.
Result<void> make_way(const InstallLayout& layout, const std::string& placed) {
    struct stat st {};
    if (::lstat(placed.c_str(), &st) != 0) return Ok();
    if (S_ISDIR(st.st_mode) && remove_program_folder(layout, placed)) return Ok();
    if (::rename(placed.c_str(), own_entry(layout, kParkedKind).c_str()) != 0) {
        return Err(fmt::format("替换安装目录失败: {}", os_error_text(errno)));
    }
    return Ok();
}

// Refuses a version that is not newer than the one the link names now.
Result<void> newer_than_linked(const InstallLayout& layout, const std::string& version) {
    const auto linked = linked_version(layout);
    const auto installed = linked ? parse_version(*linked) : std::nullopt;
    const auto offered = parse_version(version);
    if (installed && offered && *offered <= *installed) return Err(awaiting_restart_text(*linked));
    return Ok();
}

constexpr std::string_view kDeletedMark = " (deleted)";

std::string read_link(const std::string& path) {
    std::string buf(4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size() - 1);
    if (n <= 0) return {};
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

bool is_link(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

std::string awaiting_restart_text(std::string_view installed) {
    return fmt::format("新版本 {} 已安装，重新启动后生效", installed);
}

std::optional<pid_t> writer_in_name(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    const auto dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9 || dash + 1 == name.size()) return std::nullopt;
    const std::string_view pid = name.substr(0, dash);
    if (pid.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return static_cast<pid_t>(std::stol(std::string(pid)));
}

Result<InstallLayout> locate_install(const std::string& executable) {
    const fs::path exe(executable);
    const std::string folder = exe.parent_path().string();
    InstallLayout layout;
    layout.lib = exe.parent_path().parent_path().string();
    layout.program = exe.filename().string();
    layout.link = layout.lib + "/" + layout.program;
    struct stat st {};
    if (::lstat(layout.link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        if (is_program_dir(folder, layout.program) && refuses_links(layout.lib, layout.program)) {
            return Err(no_links_text(folder));
        }
        return Err(not_installed_text(folder));
    }
    auto current = linked_folder(layout.lib, layout.link);
    if (!current) return Err(not_installed_text(folder));
    // This program's folder: the one the link names, or a version the link named before (still
    // there while this program runs from it, or gone).
    const auto running = id_of(folder, true);
    const bool linked = running && running == id_of(*current, true);
    if (!linked && !is_program_folder_name(exe.parent_path().filename().string(), layout.program)) {
        return Err(not_installed_text(folder));
    }
    layout.current = std::move(*current);
    return layout;
}

std::optional<std::string> linked_version(const InstallLayout& layout) {
    const auto folder = linked_folder(layout.lib, layout.link);
    if (!folder) return std::nullopt;
    const std::string name = fs::path(*folder).filename().string();
    if (!is_program_folder_name(name, layout.program)) return std::nullopt;
    return name.substr(layout.program.size() + 1);
}

std::optional<std::string> release_folder(const std::string& executable) {
    const fs::path exe(executable);
    const std::string folder = exe.parent_path().string();
    if (folder.empty() || !is_program_dir(folder, exe.filename().string())) return std::nullopt;
    return folder;
}

std::string shell_resource_dir(const std::string& executable, bool development_build, const std::string& build_tree) {
    if (auto own = release_folder(executable)) return *own;
    return development_build ? build_tree : fs::path(executable).parent_path().string();
}

RunningFolder RunningFolder::hold(const std::string& executable) {
    const auto release = release_folder(executable);
    const auto folder = release ? real_path(*release) : std::nullopt;
    if (!folder) return {};
    platform::UniqueFd dir(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A folder being removed right now keeps its remover's lock: nothing to hold then.
    if (!dir.valid() || ::flock(dir.get(), LOCK_SH | LOCK_NB) != 0) return {};
    int error = 0;
    platform::UniqueFd file = open_lock_file(dir.get(), O_RDONLY | O_CREAT, error);
    if (file.valid() && ::flock(file.get(), LOCK_SH | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return {};  // an older remover holds the folder
        file.reset();
    }
    // A lock file that is not a regular file is left as it is: the lock on the folder holds.
    return RunningFolder(std::move(dir), std::move(file));
}

bool RunningFolder::is_at(const std::string& path) const {
    struct stat st {};
    return held() && ::fstat(folder_.get(), &st) == 0 && id_of(path, false) == FileId{st.st_dev, st.st_ino};
}

StartHold hold_at_start(const std::string& self) {
    struct stat exec {};
    std::string path = read_link(self);
    if (path.empty() || ::stat(self.c_str(), &exec) != 0) return {};
    const FileId exec_id{exec.st_dev, exec.st_ino};
    if (path.ends_with(kDeletedMark) && id_of(path, false) != exec_id) path.resize(path.size() - kDeletedMark.size());
    const fs::path exe(path);
    const std::string folder = exe.parent_path().string();
    const std::string program = exe.filename().string();
    const std::string link = (exe.parent_path().parent_path() / program).string();
    StartHold start{RunningFolder::hold(path), std::nullopt};
    if (!is_link(link)) return start;  // not installed: nothing to start instead
    const bool same = start.running.held() && start.running.is_at(folder) && id_of(path, false) == exec_id &&
                      is_program_folder_name(exe.parent_path().filename().string(), program);
    if (same) return start;
    return StartHold{RunningFolder(), link + "/" + program};
}

std::string launch_path(const std::string& executable) {
    // The running version's folder may be gone already (replaced by an update).
    const fs::path exe(executable);
    const std::string link = (exe.parent_path().parent_path() / exe.filename()).string();
    struct stat st {};
    if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return executable;
    return link + "/" + exe.filename().string();
}

Result<void> check_install_target(const InstallLayout& layout) {
    if (!is_program_dir(layout.current, layout.program)) return Err(not_installed_text(layout.current));
    if (::access(layout.lib.c_str(), W_OK) != 0 || ::access(layout.current.c_str(), W_OK) != 0) {
        return Err(unwritable_text(layout.current));
    }
    return Ok();
}

std::size_t remove_install_leftovers(const InstallLayout& layout) {
    InstallLock lock = InstallLock::take(layout);
    if (lock.outcome() != InstallLock::Outcome::held) return 0;
    return remove_leftovers_locked(layout);
}

Result<void> install_package(const std::string& archive, const InstallLayout& start_layout, const std::string& version,
                             const InstallHook& hook) {
    InstallLock lock = InstallLock::take(start_layout);
    if (lock.outcome() == InstallLock::Outcome::busy) return Err(kBusyText);
    if (lock.outcome() == InstallLock::Outcome::failed) {
        if (is_permission_error(lock.error())) return Err(unwritable_text(start_layout.current));
        return Err(fmt::format("创建更新目录失败: {}", os_error_text(lock.error())));
    }
    // Another process may have switched the link since the layout was read.
    InstallLayout layout = start_layout;
    auto current = linked_folder(layout.lib, layout.link);
    if (!current) return Err(not_installed_text(start_layout.current));
    layout.current = std::move(*current);
    QH_CHECK(check_install_target(layout));
    QH_CHECK(newer_than_linked(layout, version));
    remove_leftovers_locked(layout);

    const std::string name = fmt::format("{}-{}", layout.program, version);
    const std::string placed = layout.lib + "/" + name;
    if (real_path(placed) == real_path(layout.current)) return Err(fmt::format("版本 {} 已经安装", version));

    const std::string staged = own_entry(layout, kStagingKind);
    if (::mkdir(staged.c_str(), 0755) != 0) {
        if (is_permission_error(errno)) return Err(unwritable_text(layout.current));
        return Err(fmt::format("创建更新目录失败: {}", os_error_text(errno)));
    }
    TreeGuard staging(staged);
    at(hook, InstallStep::staging);

    QH_TRY(file, archive::ArchiveFile::open(archive));
    if (auto unpacked = archive::extract_tar(std::move(file), staged); !unpacked) {
        return Err(fmt::format("解压更新包失败: {}", unpacked.error()));
    }
    if (!is_program_dir(staged, layout.program)) return Err("更新包内容不完整: 缺少程序或桌面入口");
    sync_file_system(staged);
    at(hook, InstallStep::unpacked);

    QH_CHECK(make_way(layout, placed));
    if (::rename(staged.c_str(), placed.c_str()) != 0) {
        return Err(fmt::format("替换安装目录失败: {}", os_error_text(errno)));
    }
    staging.keep();
    TreeGuard unused(placed);
    at(hook, InstallStep::placed);

    QH_CHECK(newer_than_linked(layout, version));
    QH_CHECK(switch_link(layout, name, hook));
    unused.keep();
    at(hook, InstallStep::switched);
    remove_replaced(layout, layout.current, hook);
    return Ok();
}

}  // namespace qh::updater
