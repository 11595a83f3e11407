#include "updater/install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "commands/archive.h"
#include "commands/installer_fs.h"
#include "platform/errors.h"
#include "platform/system.h"

namespace qh::updater {

namespace {

namespace fs = std::filesystem;
using commands::installer_fs::remove_tree;
using platform::os_error_text;

std::string unwritable_text(const std::string& dir) {
    return fmt::format("安装目录 {} 不可写，请通过系统的软件包管理器更新小珀虫助手", dir);
}

bool is_permission_error(int err) { return err == EACCES || err == EPERM || err == EROFS; }

std::string random_suffix() {
    unsigned char bytes[8];
    platform::random_bytes(bytes, sizeof bytes);
    std::string out;
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

bool is_file(const std::string& path, bool executable) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return !executable || (st.st_mode & S_IXUSR) != 0;
}

bool is_program_dir(const std::string& dir, const std::string& program) {
    return is_file(dir + "/" + kDesktopEntry, false) && is_file(dir + "/" + program, true);
}

// Removes a staging or replaced directory when it goes out of scope.
class TreeGuard {
public:
    explicit TreeGuard(std::string path) : path_(std::move(path)) {}
    TreeGuard(const TreeGuard&) = delete;
    TreeGuard& operator=(const TreeGuard&) = delete;
    ~TreeGuard() {
        if (!path_.empty()) (void)remove_tree(path_);
    }

private:
    std::string path_;
};

// Exchanges the two directories in one step where the file system allows it, else by two
// renames that put the old directory back when the second fails.
Result<void> swap_dirs(const std::string& staged, const std::string& install_dir, const std::string& parked) {
    // After the exchange the old directory is at `staged`, removed with the staging directory.
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, install_dir.c_str(), RENAME_EXCHANGE) == 0) return Ok();
    if (errno != EINVAL && errno != ENOSYS) return Err(fmt::format("替换安装目录失败: {}", os_error_text(errno)));
    if (::rename(install_dir.c_str(), parked.c_str()) != 0) {
        return Err(fmt::format("替换安装目录失败: {}", os_error_text(errno)));
    }
    if (::rename(staged.c_str(), install_dir.c_str()) != 0) {
        const int err = errno;
        ::rename(parked.c_str(), install_dir.c_str());
        return Err(fmt::format("替换安装目录失败: {}", os_error_text(err)));
    }
    return Ok();
}

}  // namespace

std::string install_dir_of(const std::string& executable) { return fs::path(executable).parent_path().string(); }

Result<void> check_install_target(const std::string& install_dir, const std::string& program) {
    if (!is_program_dir(install_dir, program)) {
        return Err(fmt::format("{} 不是小珀虫助手的安装目录，无法自动更新，请重新安装新版本", install_dir));
    }
    const std::string parent = fs::path(install_dir).parent_path().string();
    if (::access(parent.c_str(), W_OK) != 0 || ::access(install_dir.c_str(), W_OK) != 0) {
        return Err(unwritable_text(install_dir));
    }
    return Ok();
}

Result<void> install_package(const std::string& archive, const std::string& install_dir,
                             const std::string& program) {
    QH_CHECK(check_install_target(install_dir, program));
    const std::string parent = fs::path(install_dir).parent_path().string();
    const std::string name = fs::path(install_dir).filename().string();
    const std::string suffix = random_suffix();
    const std::string staged = fmt::format("{}/.{}.update-{}", parent, name, suffix);
    if (::mkdir(staged.c_str(), 0755) != 0) {
        if (is_permission_error(errno)) return Err(unwritable_text(install_dir));
        return Err(fmt::format("创建更新目录失败: {}", os_error_text(errno)));
    }
    TreeGuard staging(staged);

    QH_TRY(file, commands::archive::ArchiveFile::open(archive));
    if (auto unpacked = commands::archive::extract_tar(std::move(file), staged); !unpacked) {
        return Err(fmt::format("解压更新包失败: {}", unpacked.error()));
    }
    if (!is_program_dir(staged, program)) return Err("更新包内容不完整: 缺少程序或桌面入口");

    const std::string parked = fmt::format("{}/.{}.old-{}", parent, name, suffix);
    QH_CHECK(swap_dirs(staged, install_dir, parked));
    TreeGuard old(parked);
    return Ok();
}

}  // namespace qh::updater
