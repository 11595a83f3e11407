// Installing a release archive in place of the program directory, and the whole chain from the
// manifest to the swapped directory.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "update_fixtures.h"
#include "updater/install.h"
#include "updater/updater.h"

namespace qh::updater {
namespace {

namespace fs = std::filesystem;
using qh::testing::base64_encode;
using qh::testing::HttpsServer;
using qh::testing::read_text;
using qh::testing::run_command;
using qh::testing::shell_quote;
using qh::testing::TempDir;
using qh::testing::write_text;

// A program directory as a release archive holds it: the executable, the desktop entry, resources.
void make_program_dir(const std::string& dir, const std::string& version) {
    fs::create_directories(dir + "/resources");
    write_text(dir + "/quillmar-helper", "#!/bin/sh\necho " + version + "\n");
    fs::permissions(dir + "/quillmar-helper", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    write_text(dir + "/" + kDesktopEntry, "[Desktop Entry]\n");
    write_text(dir + "/resources/version.txt", version);
}

// The archive of `dir` under the top folder "quillmar-helper".
std::string make_archive(const TempDir& work, const std::string& name, const std::string& dir) {
    const std::string top = work / "pack";
    fs::remove_all(top);
    fs::create_directories(top);
    fs::copy(dir, top + "/quillmar-helper", fs::copy_options::recursive);
    const std::string archive = work / name;
    EXPECT_EQ(run_command("tar -czf " + shell_quote(archive) + " -C " + shell_quote(top) + " quillmar-helper"), 0);
    return archive;
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class Install : public ::testing::Test {
protected:
    void SetUp() override {
        install_ = prefix_ / "lib/quillmar-helper";
        make_program_dir(install_, "2.6.1");
        make_program_dir(work_ / "new", "2.6.2");
    }
    std::string installed_version() const { return read_text(install_ + "/resources/version.txt"); }

    TempDir prefix_;
    TempDir work_;
    std::string install_;
};

TEST_F(Install, SwapsTheNewDirectoryIn) {
    write_text(install_ + "/resources/left-over", "old only");
    const std::string archive = make_archive(work_, "new.tar.gz", work_ / "new");
    auto done = install_package(archive, install_, "quillmar-helper");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(installed_version(), "2.6.2");
    EXPECT_FALSE(fs::exists(install_ + "/resources/left-over"));
    EXPECT_EQ(entries(prefix_ / "lib"), std::vector<std::string>{"quillmar-helper"});  // nothing left beside it
    EXPECT_TRUE(fs::status(install_ + "/quillmar-helper").permissions() != fs::perms::none);
    EXPECT_EQ(::access((install_ + "/quillmar-helper").c_str(), X_OK), 0);
}

TEST_F(Install, AFailureLeavesTheOldDirectoryWhole) {
    const std::string good = make_archive(work_, "good.tar.gz", work_ / "new");
    const std::string bytes = read_text(good);
    write_text(work_ / "truncated.tar.gz", bytes.substr(0, bytes.size() / 2));
    fs::remove(work_ / "new/quillmar-helper");
    const std::string no_program = make_archive(work_, "no-program.tar.gz", work_ / "new");
    write_text(work_ / "not-an-archive.tar.gz", "plain text");

    for (const char* name : {"truncated.tar.gz", "no-program.tar.gz", "not-an-archive.tar.gz"}) {
        SCOPED_TRACE(name);
        auto done = install_package(work_ / name, install_, "quillmar-helper");
        EXPECT_FALSE(done);
        EXPECT_EQ(installed_version(), "2.6.1");
        EXPECT_EQ(entries(install_), (std::vector<std::string>{kDesktopEntry, "quillmar-helper", "resources"}));
        EXPECT_EQ(entries(prefix_ / "lib"), std::vector<std::string>{"quillmar-helper"});
    }
    EXPECT_EQ(install_package(work_ / "no-program.tar.gz", install_, "quillmar-helper").error(),
              "更新包内容不完整: 缺少程序或桌面入口");
}

TEST_F(Install, RefusesWhatItMustNotReplace) {
    // A folder that is not a program directory made from a release archive (e.g. ~/bin).
    fs::remove(install_ + "/" + kDesktopEntry);
    EXPECT_EQ(check_install_target(install_, "quillmar-helper").error(),
              install_ + " 不是小珀虫助手的安装目录，无法自动更新，请重新安装新版本");
    write_text(install_ + "/" + kDesktopEntry, "[Desktop Entry]\n");

    // An install directory the user cannot write (a system package). Root writes everything, so
    // the check runs as an unprivileged user then.
    fs::permissions(prefix_ / "lib", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(prefix_.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    const std::string expected = "安装目录 " + install_ + " 不可写，请通过系统的软件包管理器更新小珀虫助手";
    bool refused = false;
    if (::geteuid() != 0) {
        auto r = check_install_target(install_, "quillmar-helper");
        refused = !r && r.error() == expected;
    } else {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(3);
            auto r = check_install_target(install_, "quillmar-helper");
            ::_exit(!r && r.error() == expected ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        refused = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    fs::permissions(prefix_ / "lib", fs::perms::owner_all, fs::perm_options::add);
    EXPECT_TRUE(refused);
    EXPECT_EQ(installed_version(), "2.6.1");
}

// The chain: manifest, download into a private file, signature, install.
TEST_F(Install, UpdaterVerifiesBeforeInstalling) {
    TempDir site;
    const auto key = qh::testing::make_minisign_key(work_.path(), "release");
    const auto other = qh::testing::make_minisign_key(work_.path(), "other");
    const std::string archive = make_archive(work_, "package.tar.gz", work_ / "new");
    fs::copy_file(archive, site / "package.tar.gz");
    HttpsServer server(site.path());
    TempDir downloads;

    UpdaterConfig config;
    config.endpoint = server.url("latest.json");
    config.public_key = key.public_base64();
    config.current_version = "2.6.1";
    config.policy = transport_policy(true, server.ca_file().c_str());
    config.executable = install_ + "/quillmar-helper";
    config.temp_dir = downloads.path();
    Updater updater(config);
    Manifest update{"2.6.2", "", "", server.url("package.tar.gz"), ""};

    update.signature = qh::testing::minisign_sign(other, archive);
    auto refused = updater.download_and_install(update, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "更新包签名验证失败: 签名的密钥 ID 与公钥不符");
    EXPECT_EQ(installed_version(), "2.6.1");
    EXPECT_TRUE(fs::is_empty(downloads.path()));

    update.signature = qh::testing::minisign_sign(key, archive);
    std::vector<std::string> order;
    DownloadEvents events{[&](std::optional<std::uint64_t>) { order.push_back("started"); },
                          [&](std::uint64_t) {
                              if (order.back() != "progress") order.push_back("progress");
                              // The download target is private to this user.
                              for (const auto& e : fs::directory_iterator(downloads.path())) {
                                  struct stat st {};
                                  ::stat(e.path().c_str(), &st);
                                  if ((st.st_mode & 0777) != 0600) order.push_back("not private");
                              }
                          },
                          [&] { order.push_back("finished"); }};
    auto done = updater.download_and_install(update, events);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(order, (std::vector<std::string>{"started", "progress", "finished"}));
    EXPECT_EQ(installed_version(), "2.6.2");
    EXPECT_TRUE(fs::is_empty(downloads.path()));
}

}  // namespace
}  // namespace qh::updater
