// Installing a release archive as a versioned folder behind the link, the install killed at each
// of its steps, the sweep of what killed installs and downloads leave, and the whole chain from
// the manifest to the switched link.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <set>

#include "update_fixtures.h"
#include "updater/install.h"
#include "updater/updater.h"

namespace qh::updater {
namespace {

namespace fs = std::filesystem;
using qh::testing::HttpsServer;
using qh::testing::read_text;
using qh::testing::run_command;
using qh::testing::shell_quote;
using qh::testing::TempDir;
using qh::testing::write_text;

constexpr const char* kProgram = "quillmar-helper";
constexpr const char* kLock = ".quillmar-helper.lock";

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

// The names in `dir`; none when it is missing (a dangling link).
std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        out.insert(it->path().filename().string());
    }
    return out;
}

// The first line a program prints.
std::string output_of(const std::string& program) {
    FILE* p = ::popen((shell_quote(program) + " 2>/dev/null").c_str(), "r");
    if (!p) return "";
    char line[128] = {0};
    const bool read = std::fgets(line, sizeof line, p) != nullptr;
    ::pclose(p);
    std::string out = read ? line : "";
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

pid_t ended_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// A child that lives until it is killed.
class LiveChild {
public:
    LiveChild() : pid_(::fork()) {
        if (pid_ == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    ~LiveChild() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

// An installed prefix: lib/quillmar-helper-2.6.1/, the link lib/quillmar-helper to it and the
// link bin/quillmar-helper to the program through it, as scripts/package makes them.
class Install : public ::testing::Test {
protected:
    void SetUp() override {
        lib_ = prefix_ / "lib";
        link_ = lib_ + "/quillmar-helper";
        make_program_dir(lib_ + "/quillmar-helper-2.6.1", "2.6.1");
        fs::create_directory_symlink("quillmar-helper-2.6.1", link_);
        fs::create_directories(prefix_ / "bin");
        fs::create_symlink("../lib/quillmar-helper/quillmar-helper", bin());
        make_program_dir(work_ / "new", "2.6.2");
        archive_ = make_archive(work_, "new.tar.gz", work_ / "new");
    }

    std::string bin() const { return prefix_ / "bin/quillmar-helper"; }
    std::string installed_version() const { return read_text(link_ + "/resources/version.txt"); }
    InstallLayout layout() const {
        auto found = locate_install(lib_ + "/quillmar-helper-2.6.1/quillmar-helper");
        EXPECT_TRUE(found) << found.error();
        return found ? *found : InstallLayout{};
    }
    // The program behind the link is one version whole: the files of a release, the resources
    // and the executable reached through bin/ of the same version.
    void expect_whole(const std::string& version) const {
        EXPECT_EQ(entries(link_), (std::set<std::string>{kDesktopEntry, kProgram, "resources"}));
        EXPECT_EQ(installed_version(), version);
        EXPECT_EQ(output_of(bin()), version);
    }

    TempDir prefix_;
    TempDir work_;
    std::string lib_;
    std::string link_;
    std::string archive_;
};

TEST_F(Install, SwitchesTheLinkToTheNewFolder) {
    const InstallLayout found = layout();
    EXPECT_EQ(found.link, link_);
    EXPECT_EQ(found.current, lib_ + "/quillmar-helper-2.6.1");
    auto done = install_package(archive_, found, "2.6.2");
    ASSERT_TRUE(done) << done.error();
    expect_whole("2.6.2");
    EXPECT_EQ(fs::read_symlink(link_), "quillmar-helper-2.6.2");
    EXPECT_EQ(entries(lib_), (std::set<std::string>{kLock, kProgram, "quillmar-helper-2.6.2"}));
    // The running version's file is gone with its folder; a restart goes through the link.
    const std::string old_file = lib_ + "/quillmar-helper-2.6.1/quillmar-helper";
    EXPECT_FALSE(fs::exists(old_file));
    EXPECT_EQ(launch_path(old_file), link_ + "/quillmar-helper");
    EXPECT_EQ(output_of(launch_path(old_file)), "2.6.2");
    EXPECT_EQ(install_package(archive_, *locate_install(link_ + "/quillmar-helper"), "2.6.2").error(),
              "版本 2.6.2 已经安装");
}

TEST_F(Install, AFailureLeavesTheOldFolderWhole) {
    const std::string bytes = read_text(archive_);
    write_text(work_ / "truncated.tar.gz", bytes.substr(0, bytes.size() / 2));
    fs::remove(work_ / "new/quillmar-helper");
    make_archive(work_, "no-program.tar.gz", work_ / "new");
    write_text(work_ / "not-an-archive.tar.gz", "plain text");

    for (const char* name : {"truncated.tar.gz", "no-program.tar.gz", "not-an-archive.tar.gz"}) {
        SCOPED_TRACE(name);
        auto done = install_package(work_ / name, layout(), "2.6.2");
        EXPECT_FALSE(done);
        expect_whole("2.6.1");
        EXPECT_EQ(entries(lib_), (std::set<std::string>{kLock, kProgram, "quillmar-helper-2.6.1"}));
    }
    EXPECT_EQ(install_package(work_ / "no-program.tar.gz", layout(), "2.6.2").error(),
              "更新包内容不完整: 缺少程序或桌面入口");
}

TEST_F(Install, RefusesWhatItMustNotReplace) {
    // A program folder that is not behind the link (a copy, or an unpacked archive).
    make_program_dir(work_ / "copy", "2.6.1");
    EXPECT_EQ(locate_install(work_ / "copy/quillmar-helper").error(),
              work_ / "copy" + " 不是小珀虫助手的安装目录，无法自动更新，请重新安装新版本");
    // A folder that is not a program directory made from a release archive.
    fs::remove(lib_ + "/quillmar-helper-2.6.1/" + kDesktopEntry);
    EXPECT_EQ(check_install_target(layout()).error(),
              lib_ + "/quillmar-helper-2.6.1 不是小珀虫助手的安装目录，无法自动更新，请重新安装新版本");
    write_text(lib_ + "/quillmar-helper-2.6.1/" + kDesktopEntry, "[Desktop Entry]\n");

    // A folder the user cannot write (a system package). Root writes everything, so the check
    // runs as an unprivileged user then.
    fs::permissions(lib_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(prefix_.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    const std::string expected = "安装目录 " + lib_ + "/quillmar-helper-2.6.1 不可写，请通过系统的软件包管理器更新小珀虫助手";
    const InstallLayout found = layout();
    bool refused = false;
    if (::geteuid() != 0) {
        auto r = check_install_target(found);
        refused = !r && r.error() == expected;
    } else {
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(3);
            auto r = check_install_target(found);
            ::_exit(!r && r.error() == expected ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        refused = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    fs::permissions(lib_, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_TRUE(refused);
    expect_whole("2.6.1");
}

// A child installs and is killed with SIGKILL at one step. Whatever the step, the link names
// one whole version and bin/ runs it; the sweep then leaves the link, its folder and the lock
// alone, and a later install goes through.
TEST_F(Install, KilledAtEachStepLeavesOneWholeProgram) {
    struct Case {
        InstallStep step;
        const char* name;
        const char* left;  // the version behind the link afterwards
    } cases[] = {
        {InstallStep::staging, "staging", "2.6.1"},       {InstallStep::unpacked, "unpacked", "2.6.1"},
        {InstallStep::placed, "placed", "2.6.1"},         {InstallStep::link_made, "link made", "2.6.1"},
        {InstallStep::switched, "switched", "2.6.2"},     {InstallStep::old_parked, "old parked", "2.6.2"},
    };
    make_program_dir(work_ / "newer", "2.6.3");
    const std::string newer = make_archive(work_, "newer.tar.gz", work_ / "newer");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(lib_);
        make_program_dir(lib_ + "/quillmar-helper-2.6.1", "2.6.1");
        fs::create_directory_symlink("quillmar-helper-2.6.1", link_);
        const InstallLayout found = layout();

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            (void)install_package(archive_, found, "2.6.2", [&](InstallStep step) {
                if (step == c.step) ::kill(::getpid(), SIGKILL);
            });
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        expect_whole(c.left);
        EXPECT_GT(entries(lib_).size(), 3u);  // something was left beside the link
        const std::string current = fs::read_symlink(link_).string();
        auto again = locate_install(link_ + "/quillmar-helper");
        ASSERT_TRUE(again) << again.error();
        EXPECT_GT(remove_install_leftovers(*again), 0u);
        EXPECT_EQ(entries(lib_), (std::set<std::string>{kLock, kProgram, current}));
        expect_whole(c.left);

        const bool was_new = std::string(c.left) == "2.6.2";
        auto done = install_package(was_new ? newer : archive_, *again, was_new ? "2.6.3" : "2.6.2");
        ASSERT_TRUE(done) << done.error();
        const std::string now = was_new ? "2.6.3" : "2.6.2";
        expect_whole(now);
        EXPECT_EQ(entries(lib_), (std::set<std::string>{kLock, kProgram, "quillmar-helper-" + now}));
    }
}

// Entries of installs whose writer runs stay, those of ended writers and program folders the link
// does not name go; names that are not an install's stay. While another process installs,
// neither the sweep nor a second install touches anything.
TEST_F(Install, SweepsOnlyWhatEndedWritersLeft) {
    LiveChild live;
    const pid_t ended = ended_pid();
    auto name = [](const char* kind, pid_t pid) { return fmt::format(".quillmar-helper.{}-{}-0a1b", kind, pid); };
    for (pid_t pid : {live.pid(), ended}) {
        make_program_dir(lib_ + "/" + name("update", pid), "2.6.2");
        make_program_dir(lib_ + "/" + name("old", pid), "2.6.0");
        fs::create_directory_symlink("quillmar-helper-2.6.1", lib_ + "/" + name("link", pid));
    }
    make_program_dir(lib_ + "/quillmar-helper-2.5.0", "2.5.0");
    for (const char* other : {"other-tool", "quillmar-helper-notes", ".quillmar-helper.update-abc"}) {
        fs::create_directories(lib_ + "/" + other);
    }
    auto kept = entries(lib_);
    for (const char* kind : {"update", "old", "link"}) kept.erase(name(kind, ended));
    kept.erase("quillmar-helper-2.5.0");
    kept.insert(kLock);
    const InstallLayout found = layout();
    EXPECT_EQ(remove_install_leftovers(found), 4u);
    EXPECT_EQ(entries(lib_), kept);
    expect_whole("2.6.1");

    // A second process holding the lock: an install stopped in the middle.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t installer = ::fork();
    ASSERT_GE(installer, 0);
    if (installer == 0) {
        (void)install_package(archive_, found, "2.6.2", [&](InstallStep step) {
            if (step != InstallStep::unpacked) return;
            char byte = 1;
            (void)!::write(ready[1], &byte, 1);
            (void)!::read(release[0], &byte, 1);
            ::_exit(0);
        });
        ::_exit(1);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    make_program_dir(lib_ + "/" + name("old", ended), "2.6.0");
    const auto during = entries(lib_);
    EXPECT_EQ(remove_install_leftovers(found), 0u);
    EXPECT_EQ(install_package(archive_, found, "2.6.2").error(), "更新正在进行中，请稍候");
    EXPECT_EQ(entries(lib_), during);
    (void)!::write(release[1], &byte, 1);
    int status = 0;
    ::waitpid(installer, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);

    // The stopped installer's staging folder now has an ended writer as well.
    EXPECT_EQ(remove_install_leftovers(found), 2u);
    EXPECT_EQ(entries(lib_), kept);
    expect_whole("2.6.1");
}

TEST(UpdateDownloads, SweepsOnlyDownloadsOfEndedWriters) {
    TempDir tmp;
    LiveChild live;
    const pid_t ended = ended_pid();
    auto download = [](pid_t pid) { return fmt::format("quillmar-helper-update-{}-0a1b2c.tar.gz", pid); };
    for (const std::string& name : {download(live.pid()), download(ended), download(::getpid()),
                                   std::string("quillmar-helper-update-0a1b2c.tar.gz"), std::string("notes.txt"),
                                   fmt::format("quillmar-helper-update-{}-0a1b2c.zip", ended)}) {
        write_text(tmp / name, "x");
    }
    fs::create_directory(tmp / download(ended + 1));  // not a file
    EXPECT_EQ(remove_download_leftovers(tmp.path()), 2u);  // an ended writer's, and one of this process
    EXPECT_EQ(entries(tmp.path()),
              (std::set<std::string>{download(live.pid()), download(ended + 1), "quillmar-helper-update-0a1b2c.tar.gz",
                                     "notes.txt", fmt::format("quillmar-helper-update-{}-0a1b2c.zip", ended)}));
}

TEST(UpdateBinding, SignedVersionAndPlatformMustMatchTheOffer) {
    struct Case {
        const char* name;
        const char* comment;
        const char* offered;
        const char* failure;  // "" = accepted
    } cases[] = {
        {"matching", "timestamp:1\tfile:p.tar.gz\tversion:2.6.2\tplatform:linux-x86_64", "2.6.2", ""},
        {"offer with a v", "timestamp:1\tfile:p.tar.gz\tversion:2.6.2\tplatform:linux-x86_64", "v2.6.2", ""},
        {"version missing", "timestamp:1\tfile:p.tar.gz\tplatform:linux-x86_64", "2.6.2", "更新包的版本与签名不符"},
        {"only in the file name", "timestamp:1\tfile:version:2.6.2\tplatform:linux-x86_64", "2.6.2",
         "更新包的版本与签名不符"},
        {"differing", "timestamp:1\tfile:p.tar.gz\tversion:2.0.0\tplatform:linux-x86_64", "9.0.0",
         "更新包的版本与签名不符"},
        {"older than running", "timestamp:1\tversion:2.5.0\tplatform:linux-x86_64", "2.5.0", "更新包的版本与签名不符"},
        {"the running one", "timestamp:1\tversion:2.6.1\tplatform:linux-x86_64", "2.6.1", "更新包的版本与签名不符"},
        {"not a version", "timestamp:1\tversion:2.6\tplatform:linux-x86_64", "2.6.2", "更新包的版本与签名不符"},
        {"other platform", "timestamp:1\tversion:2.6.2\tplatform:windows-x86_64", "2.6.2", "更新包的平台与签名不符"},
        {"platform missing", "timestamp:1\tfile:p.tar.gz\tversion:2.6.2", "2.6.2", "更新包的平台与签名不符"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = check_signed_release(c.comment, c.offered, "2.6.1");
        EXPECT_EQ(checked ? "" : checked.error(), c.failure);
    }
}

std::string release_comment(const std::string& version) {
    return "timestamp:1\tfile:package.tar.gz\tversion:" + version + "\tplatform:linux-x86_64";
}

// The chain: manifest, signed trusted comment, download into a private file, signature, install.
TEST_F(Install, UpdaterVerifiesBeforeInstalling) {
    TempDir site;
    const auto key = qh::testing::make_minisign_key(work_.path(), "release");
    const auto other = qh::testing::make_minisign_key(work_.path(), "other");
    fs::copy_file(archive_, site / "package.tar.gz");
    HttpsServer server(site.path());
    TempDir downloads;
    write_text(downloads / fmt::format("quillmar-helper-update-{}-0a1b.tar.gz", ended_pid()), "killed download");

    UpdaterConfig config;
    config.endpoint = server.url("latest.json");
    config.public_key = key.public_base64();
    config.current_version = "2.6.1";
    config.policy = transport_policy(true, server.ca_file().c_str());
    config.executable = lib_ + "/quillmar-helper-2.6.1/quillmar-helper";
    config.temp_dir = downloads.path();
    Updater updater(config);
    Manifest update{"2.6.2", "", "", server.url("package.tar.gz"), ""};

    update.signature = qh::testing::minisign_sign(other, archive_, false, release_comment("2.6.2"));
    auto refused = updater.download_and_install(update, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "更新包签名验证失败: 签名的密钥 ID 与公钥不符");

    // A validly signed older package offered as a newer version is refused before any download:
    // the address would fail otherwise.
    Manifest rollback{"9.0.0", "", "", "https://127.0.0.1:1/package.tar.gz",
                      qh::testing::minisign_sign(key, archive_, false, release_comment("2.0.0"))};
    EXPECT_EQ(updater.download_and_install(rollback, {}).error(), "更新包的版本与签名不符");
    expect_whole("2.6.1");
    EXPECT_EQ(entries(downloads.path()).size(), 1u);

    update.signature = qh::testing::minisign_sign(key, archive_, false, release_comment("2.6.2"));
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
    expect_whole("2.6.2");
    EXPECT_EQ(entries(lib_), (std::set<std::string>{kLock, kProgram, "quillmar-helper-2.6.2"}));
    EXPECT_TRUE(fs::is_empty(downloads.path()));  // the killed download went before this one
}

}  // namespace
}  // namespace qh::updater
