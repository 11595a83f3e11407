// Installing a release archive as a versioned folder behind the link, the install killed at each
// of its steps, the sweep of what killed installs and downloads leave, and the whole chain from
// the manifest to the switched link.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "core/build_settings.h"
#include "update_fixtures.h"
#include "updater/install.h"
#include "updater/start.h"
#include "updater/updater.h"

extern char** environ;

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

// The names in `dir`; none when it is missing (a dangling link). A running program's lock file
// inside a program folder is not listed.
std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        out.insert(it->path().filename().string());
    }
    out.erase(kInUseFile);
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

// A child running from the program folder of `executable`: it holds the folder as the program
// does at start, and lives until it is ended.
class RunningChild {
public:
    explicit RunningChild(const std::string& executable) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            RunningFolder held = RunningFolder::hold(executable);
            char byte = held.held() ? 1 : 0;
            (void)!::write(ready[1], &byte, 1);
            ::pause();
            ::_exit(0);
        }
        char byte = 0;
        held_ = ::read(ready[0], &byte, 1) == 1 && byte == 1;
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~RunningChild() { end(); }
    bool held() const { return held_; }
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

// Runs `body` in a child and answers its exit code, or -1 when it has not ended within a minute
// (it is killed then): a step that blocks fails instead of hanging the test.
int exit_code_within_a_minute(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    int status = 0;
    for (int i = 0; i < 6000; ++i) {
        if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
}

// The stand-in program (tests/support/tools/program_probe.cpp) started from `path` with its
// arguments; it prints one line and runs until its input closes. With `gate`, it waits at the
// start's gate between exec and its lock until released.
class Probe {
public:
    Probe(const std::string& path, std::vector<std::string> args, const std::string& gate = {}) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        if (!gate.empty()) env.push_back(std::string(kStartGateVariable) + "=" + gate);
        args.insert(args.begin(), path);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        for (auto& e : env) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~Probe() { end(); }

    // The line the probe prints, or "" when none comes within a minute.
    std::string line() {
        std::string text;
        char c = 0;
        pollfd p{output_, POLLIN, 0};
        while (::poll(&p, 1, 60000) == 1 && ::read(output_, &c, 1) == 1 && c != '\n') text.push_back(c);
        return text;
    }
    void end() {
        if (input_ >= 0) ::close(input_);
        if (output_ >= 0) ::close(output_);
        input_ = output_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

// The writing end of a start's gate (a FIFO), opened once a start waits there.
class StartGate {
public:
    explicit StartGate(std::string path) : path_(std::move(path)) { ::mkfifo(path_.c_str(), 0600); }
    ~StartGate() {
        if (fd_ >= 0) ::close(fd_);
    }
    const std::string& path() const { return path_; }
    // Whether a start reached the gate within a minute.
    bool reached() {
        for (int i = 0; i < 6000 && fd_ < 0; ++i) {
            fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return fd_ >= 0;
    }
    void release() {
        char byte = 1;
        (void)!::write(fd_, &byte, 1);
    }

private:
    std::string path_;
    int fd_ = -1;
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
    // An updater of the program 2.6.1 in this layout, checking `server` and trusting `key`.
    UpdaterConfig served_config(const HttpsServer& server, const qh::testing::MinisignKey& key,
                                const std::string& downloads) const {
        UpdaterConfig config;
        config.endpoint = server.url("latest.json");
        config.public_key = key.public_base64();
        config.current_version = "2.6.1";
        config.policy = transport_policy(true, server.ca_file().c_str());
        config.executable = lib_ + "/quillmar-helper-2.6.1/quillmar-helper";
        config.temp_dir = downloads;
        return config;
    }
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
              "新版本 2.6.2 已安装，重新启动后生效");
}

TEST_F(Install, AFailureLeavesTheOldFolderWhole) {
    const std::string bytes = read_text(archive_);
    write_text(work_ / "truncated.tar.gz", bytes.substr(0, bytes.size() / 2));
    fs::remove(work_ / "new/quillmar-helper");
    make_archive(work_, "no-program.tar.gz", work_ / "new");
    write_text(work_ / "not-an-archive.tar.gz", "plain text");
    make_program_dir(work_ / "not-executable", "2.6.2");
    fs::permissions(work_ / "not-executable/quillmar-helper", fs::perms::owner_read | fs::perms::owner_write);
    make_archive(work_, "not-executable.tar.gz", work_ / "not-executable");

    for (const char* name :
         {"truncated.tar.gz", "no-program.tar.gz", "not-an-archive.tar.gz", "not-executable.tar.gz"}) {
        SCOPED_TRACE(name);
        auto done = install_package(work_ / name, layout(), "2.6.2");
        EXPECT_FALSE(done);
        expect_whole("2.6.1");
        EXPECT_EQ(entries(lib_), (std::set<std::string>{kLock, kProgram, "quillmar-helper-2.6.1"}));
    }
    for (const char* name : {"no-program.tar.gz", "not-executable.tar.gz"}) {
        EXPECT_EQ(install_package(work_ / name, layout(), "2.6.2").error(), "更新包内容不完整: 缺少程序或桌面入口");
    }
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
    const std::string expected = "安装目录 " + lib_ +
                                 "/quillmar-helper-2.6.1 不可写，请通过系统的软件包管理器更新小珀虫助手";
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
        {InstallStep::staging, "staging", "2.6.1"},   {InstallStep::unpacked, "unpacked", "2.6.1"},
        {InstallStep::placed, "placed", "2.6.1"},     {InstallStep::link_made, "link made", "2.6.1"},
        {InstallStep::switched, "switched", "2.6.2"}, {InstallStep::old_parked, "old parked", "2.6.2"},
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

// However the link spells the folder it names, neither the start's sweep nor an update removes
// the folder it resolves to, and bin/ runs; a link that names no folder beside it (dangling,
// deleted, leading outside lib/, or a plain folder in its place) keeps every folder, and no
// update is installed through it.
TEST_F(Install, TheFolderTheLinkResolvesToStaysHoweverItIsSpelled) {
    const std::string alias = work_ / "alias";
    fs::create_directory_symlink(prefix_.path(), alias);
    make_program_dir(work_ / "outside/quillmar-helper-2.6.1", "2.6.1");
    const std::string in_lib = lib_ + "/quillmar-helper-2.6.1/quillmar-helper";
    struct Case {
        const char* name;
        std::string target;  // "" = no link; "plain" = a program folder in place of the link
        bool resolves;
    } cases[] = {
        {"as scripts/package writes it", "quillmar-helper-2.6.1", true},
        {"with ./", "./quillmar-helper-2.6.1", true},
        {"with a closing slash", "quillmar-helper-2.6.1/", true},
        {"through ../lib", "../lib/quillmar-helper-2.6.1", true},
        {"absolute through a linked folder", alias + "/lib/quillmar-helper-2.6.1", true},
        {"dangling", "quillmar-helper-2.6.0", false},
        {"deleted", "", false},
        {"outside lib/", work_ / "outside/quillmar-helper-2.6.1", false},
        {"a plain folder", "plain", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(lib_);
        make_program_dir(lib_ + "/quillmar-helper-2.6.1", "2.6.1");
        make_program_dir(lib_ + "/quillmar-helper-2.5.0", "2.5.0");
        if (c.target == "plain") {
            make_program_dir(link_, "2.6.1");
        } else if (!c.target.empty()) {
            fs::create_directory_symlink(c.target, link_);
        }
        // The program's own file as the running program sees it.
        std::error_code ec;
        const std::string exe = c.resolves || c.target == "plain" || c.target.starts_with("/")
                                    ? fs::canonical(link_ + "/quillmar-helper", ec).string()
                                    : in_lib;
        TempDir downloads;
        UpdaterConfig config;
        config.current_version = "2.6.1";
        config.executable = exe;
        config.temp_dir = downloads.path();
        const auto before = entries(lib_);
        {
            Updater started(config);
            EXPECT_EQ(started.remove_leftovers(), c.resolves ? 1u : 0u);
        }
        if (!c.resolves) {
            EXPECT_EQ(entries(lib_), before);
            // Nor does a sweep through the link's own path, which only makes its lock.
            EXPECT_EQ(remove_install_leftovers(InstallLayout{lib_, link_, in_lib, kProgram}), 0u);
            auto with_lock = before;
            with_lock.insert(kLock);
            EXPECT_EQ(entries(lib_), with_lock);
            EXPECT_EQ(output_of(in_lib), "2.6.1");
            EXPECT_FALSE(locate_install(exe));
            EXPECT_TRUE(fs::exists(work_ / "outside/quillmar-helper-2.6.1/quillmar-helper"));
            continue;
        }
        EXPECT_EQ(entries(lib_), (std::set<std::string>{kLock, kProgram, "quillmar-helper-2.6.1"}));
        expect_whole("2.6.1");
        auto found = locate_install(exe);
        ASSERT_TRUE(found) << found.error();
        auto done = install_package(archive_, *found, "2.6.2");
        ASSERT_TRUE(done) << done.error();
        expect_whole("2.6.2");
        EXPECT_EQ(entries(lib_), (std::set<std::string>{kLock, kProgram, "quillmar-helper-2.6.2"}));
    }
}

// A folder that a running program holds stays through an update and through every sweep while
// that program runs, also when an update was killed past the switch; the first sweep after it
// ends removes it. The updating program's own hold keeps its folder as well, until it goes.
TEST_F(Install, AFolderARunningProgramHoldsStaysUntilItEnds) {
    const std::string old_exe = lib_ + "/quillmar-helper-2.6.1/quillmar-helper";
    RunningChild other(old_exe);
    ASSERT_TRUE(other.held());
    RunningFolder own = RunningFolder::hold(old_exe);
    ASSERT_TRUE(own.held());
    auto done = install_package(archive_, layout(), "2.6.2");
    ASSERT_TRUE(done) << done.error();
    expect_whole("2.6.2");
    const std::set<std::string> both{kLock, kProgram, "quillmar-helper-2.6.1", "quillmar-helper-2.6.2"};
    EXPECT_EQ(entries(lib_), both);
    EXPECT_EQ(output_of(old_exe), "2.6.1");
    const auto now = locate_install(link_ + "/quillmar-helper");
    ASSERT_TRUE(now) << now.error();
    EXPECT_EQ(remove_install_leftovers(*now), 0u);
    other.end();
    EXPECT_EQ(remove_install_leftovers(*now), 0u);  // still held by this process
    own = RunningFolder();
    EXPECT_EQ(remove_install_leftovers(*now), 1u);
    EXPECT_EQ(entries(lib_), (std::set<std::string>{kLock, kProgram, "quillmar-helper-2.6.2"}));

    // An update killed right after the switch, while another program runs the version it replaced.
    RunningChild running(link_ + "/quillmar-helper");
    ASSERT_TRUE(running.held());
    make_program_dir(work_ / "newer", "2.6.3");
    const std::string newer = make_archive(work_, "newer.tar.gz", work_ / "newer");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)install_package(newer, *now, "2.6.3", [](InstallStep step) {
            if (step == InstallStep::switched) ::kill(::getpid(), SIGKILL);
        });
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    expect_whole("2.6.3");
    const auto after = locate_install(link_ + "/quillmar-helper");
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(remove_install_leftovers(*after), 0u);
    EXPECT_EQ(output_of(lib_ + "/quillmar-helper-2.6.2/quillmar-helper"), "2.6.2");
    running.end();
    EXPECT_EQ(remove_install_leftovers(*after), 1u);
    EXPECT_EQ(entries(lib_), (std::set<std::string>{kLock, kProgram, "quillmar-helper-2.6.3"}));
}

// A folder of the version being installed that a killed install left beside the link, whole or
// not, gives way: the install succeeds and leaves the version whole. One that a running program
// holds is set aside whole instead of removed.
TEST_F(Install, AFolderOfTheVersionLeftBesideTheLinkGivesWay) {
    fs::create_directories(lib_ + "/quillmar-helper-2.6.2/resources");
    write_text(lib_ + "/quillmar-helper-2.6.2/resources/version.txt", "partial");
    auto done = install_package(archive_, layout(), "2.6.2");
    ASSERT_TRUE(done) << done.error();
    expect_whole("2.6.2");
    EXPECT_EQ(entries(lib_), (std::set<std::string>{kLock, kProgram, "quillmar-helper-2.6.2"}));

    fs::remove_all(lib_);
    make_program_dir(lib_ + "/quillmar-helper-2.6.1", "2.6.1");
    fs::create_directory_symlink("quillmar-helper-2.6.1", link_);
    make_program_dir(lib_ + "/quillmar-helper-2.6.2", "left");
    RunningChild left(lib_ + "/quillmar-helper-2.6.2/quillmar-helper");
    ASSERT_TRUE(left.held());
    done = install_package(archive_, layout(), "2.6.2");
    ASSERT_TRUE(done) << done.error();
    expect_whole("2.6.2");
    std::vector<std::string> set_aside;
    for (const auto& name : entries(lib_)) {
        if (name.starts_with(".quillmar-helper.old-")) set_aside.push_back(name);
    }
    ASSERT_EQ(set_aside.size(), 1u);
    EXPECT_EQ(read_text(lib_ + "/" + set_aside[0] + "/resources/version.txt"), "left");
}

// The shell's resource directory: a packaged program's own folder, found with the build tree's
// resources/ absent; the build tree only for a development build outside a package.
TEST(ResourceDir, APackagedProgramUsesOnlyItsOwnFolder) {
    TempDir tmp;
    const std::string folder = tmp / "lib/quillmar-helper-2.6.1";
    make_program_dir(folder, "2.6.1");
    fs::create_directories(tmp / "build/src/desktop");
    write_text(tmp / "build/src/desktop/quillmar-helper", "");
    const std::string tree = tmp / "source/resources";  // absent
    struct Case {
        const char* name;
        std::string executable;
        bool development;
        std::string expected;
    } cases[] = {
        {"packaged development build", folder + "/quillmar-helper", true, folder},
        {"packaged release build", folder + "/quillmar-helper", false, folder},
        {"development build in its tree", tmp / "build/src/desktop/quillmar-helper", true, tree},
        {"release build in its tree", tmp / "build/src/desktop/quillmar-helper", false, tmp / "build/src/desktop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shell_resource_dir(c.executable, c.development, tree), c.expected);
    }
    EXPECT_EQ(read_text(shell_resource_dir(folder + "/quillmar-helper", true, tree) + "/resources/version.txt"),
              "2.6.1");
}

// A FAT image mounted through FUSE: a file system that cannot hold the link.
class FatMount {
public:
    FatMount() {
        if (::access("/dev/fuse", R_OK | W_OK) != 0 || run_command("command -v fusefat mkfs.vfat >/dev/null") != 0) {
            return;
        }
        fs::create_directory(dir());
        const std::string image = work_ / "fat.img";
        mounted_ = run_command("truncate -s 32M " + shell_quote(image) + " && mkfs.vfat " + shell_quote(image) +
                               " >/dev/null && fusefat -o rw+ " + shell_quote(image) + " " + shell_quote(dir()) +
                               " >/dev/null 2>&1") == 0;
    }
    ~FatMount() {
        if (mounted_) (void)run_command("fusermount -u " + shell_quote(dir()));
    }
    bool mounted() const { return mounted_; }
    std::string dir() const { return work_ / "mnt"; }

private:
    TempDir work_;
    bool mounted_ = false;
};

// An unpacked release on a file system without symbolic links: the updater says what can be
// done there, and its probe leaves nothing behind.
TEST(NoLinks, TheUpdaterSaysWhatWorksThere) {
    FatMount fat;
    if (!fat.mounted()) GTEST_SKIP() << "no FUSE or fusefat here";
    const std::string folder = fat.dir() + "/quillmar-helper";
    fs::create_directory(folder);
    write_text(folder + "/quillmar-helper", "#!/bin/sh\necho 2.6.1\n");  // FAT answers mode 0700
    write_text(folder + "/" + kDesktopEntry, "[Desktop Entry]\n");
    EXPECT_EQ(locate_install(folder + "/quillmar-helper").error(),
              folder + " 所在的文件系统不支持符号链接，无法自动更新；请下载新版本的安装包，解压后替换此目录");
    EXPECT_EQ(entries(fat.dir()), (std::set<std::string>{"quillmar-helper"}));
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
    fs::create_directory(tmp / download(ended + 1));       // not a file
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

    const UpdaterConfig config = served_config(server, key, downloads.path());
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
    // The updating program keeps the folder it runs from until it ends.
    EXPECT_EQ(entries(lib_),
              (std::set<std::string>{kLock, kProgram, "quillmar-helper-2.6.1", "quillmar-helper-2.6.2"}));
    EXPECT_TRUE(fs::is_empty(downloads.path()));  // the killed download went before this one
}

// After an update and before the restart, a check in the updating program and in another
// instance still running the old version answers that the new version awaits a restart; only a
// version newer than the installed one is offered, and the old instance can install it.
TEST_F(Install, ACheckAfterAnUpdateAnswersTheRestart) {
    TempDir site;
    const auto key = qh::testing::make_minisign_key(work_.path(), "release");
    HttpsServer server(site.path());
    auto publish = [&](const std::string& version, const std::string& archive) {
        const std::string name = "package-" + version + ".tar.gz";
        fs::copy_file(archive, site / name, fs::copy_options::overwrite_existing);
        const std::string signature = qh::testing::base64_encode(
            qh::testing::minisign_sign(key, archive, false, release_comment(version)));
        write_text(
            site / "latest.json",
            fmt::format(R"({{"version": "{}", "platforms": {{"linux-x86_64": {{"url": "{}", "signature": "{}"}}}}}})",
                        version, server.url(name), signature));
    };
    TempDir downloads;
    const UpdaterConfig config = served_config(server, key, downloads.path());
    Updater updating(config);
    Updater other(config);

    publish("2.6.2", archive_);
    auto found = updating.check();
    ASSERT_TRUE(found && *found) << (found ? "none" : found.error());
    EXPECT_EQ(updating.awaiting_restart(), std::nullopt);
    auto done = updating.download_and_install(**found, {});
    ASSERT_TRUE(done) << done.error();
    expect_whole("2.6.2");
    for (const Updater* instance : {&updating, &other}) {
        auto again = instance->check();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "新版本 2.6.2 已安装，重新启动后生效");
        EXPECT_EQ(instance->awaiting_restart(), "2.6.2");
    }

    make_program_dir(work_ / "newer", "2.6.3");
    publish("2.6.3", make_archive(work_, "newer.tar.gz", work_ / "newer"));
    auto newer = other.check();
    ASSERT_TRUE(newer && *newer) << (newer ? "none" : newer.error());
    EXPECT_EQ((*newer)->version, "2.6.3");
    done = other.download_and_install(**newer, {});
    ASSERT_TRUE(done) << done.error();
    expect_whole("2.6.3");
    // Both instances still run from 2.6.1, which stays; 2.6.2 went.
    EXPECT_EQ(entries(lib_),
              (std::set<std::string>{kLock, kProgram, "quillmar-helper-2.6.1", "quillmar-helper-2.6.3"}));
}

// Two instances of 2.6.1: B downloads an offer that the server holds in its middle while A
// installs 9.0.0. When B's download ends, B installs nothing, its download goes, and it answers
// as a check does. Asked again for 9.0.0, the instance that installed it and another one answer
// so as well.
TEST_F(Install, AnOfferNotNewerThanTheInstalledVersionInstallsNothing) {
    TempDir site;
    const auto key = qh::testing::make_minisign_key(work_.path(), "release");
    HttpsServer server(site.path());
    std::map<std::string, std::string> signatures;
    auto offer = [&](const std::string& version, const std::string& served_from) {
        const std::string name = "package-" + version + ".tar.gz";
        if (!signatures.contains(version)) {
            make_program_dir(work_ / ("v" + version), version);
            const std::string archive = make_archive(work_, name, work_ / ("v" + version));
            fs::copy_file(archive, site / name, fs::copy_options::overwrite_existing);
            signatures[version] = qh::testing::minisign_sign(key, archive, false, release_comment(version));
        }
        return Manifest{version, "", "", server.url(served_from + name), signatures[version]};
    };
    const std::string installed_text = "新版本 9.0.0 已安装，重新启动后生效";
    const Manifest newest = offer("9.0.0", "");
    for (const std::string held : {"5.0.0", "9.0.0"}) {
        SCOPED_TRACE("B offered " + held);
        fs::remove_all(lib_);
        make_program_dir(lib_ + "/quillmar-helper-2.6.1", "2.6.1");
        fs::create_directory_symlink("quillmar-helper-2.6.1", link_);
        TempDir downloads;
        const UpdaterConfig config = served_config(server, key, downloads.path());
        const Manifest slow = offer(held, "gate/");
        int downloading[2], answer[2];
        ASSERT_EQ(::pipe(downloading), 0);
        ASSERT_EQ(::pipe(answer), 0);
        const pid_t b = ::fork();
        ASSERT_GE(b, 0);
        if (b == 0) {
            Updater instance(config);
            bool told = false;
            DownloadEvents events{{},
                                  [&](std::uint64_t) {
                                      char byte = 1;
                                      if (!std::exchange(told, true)) (void)!::write(downloading[1], &byte, 1);
                                  },
                                  {}};
            auto done = instance.download_and_install(slow, events);
            const std::string text = done ? "installed" : done.error();
            (void)!::write(answer[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(downloading[1]);
        ::close(answer[1]);
        char byte = 0;
        ASSERT_EQ(::read(downloading[0], &byte, 1), 1);  // B's download is under way
        Updater a(config);
        auto done = a.download_and_install(newest, {});
        write_text(site / ("package-" + held + ".tar.gz.open"), "");
        ASSERT_TRUE(done) << done.error();
        std::string text;
        char buf[256];
        for (ssize_t n; (n = ::read(answer[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        ::waitpid(b, nullptr, 0);
        ::close(downloading[0]);
        ::close(answer[0]);
        fs::remove(site / ("package-" + held + ".tar.gz.open"));

        EXPECT_EQ(text, installed_text);
        expect_whole("9.0.0");
        // A still runs from 2.6.1.
        EXPECT_EQ(entries(lib_),
                  (std::set<std::string>{kLock, kProgram, "quillmar-helper-2.6.1", "quillmar-helper-9.0.0"}));
        EXPECT_TRUE(fs::is_empty(downloads.path()));

        Updater other(config);
        for (Updater* instance : {&a, &other})
            EXPECT_EQ(instance->download_and_install(newest, {}).error(), installed_text);
        expect_whole("9.0.0");
        EXPECT_TRUE(fs::is_empty(downloads.path()));
    }
}

// A program folder holding the stand-in program in place of the script.
void make_probe_dir(const std::string& dir, const std::string& version) {
    make_program_dir(dir, version);
    fs::copy_file(QH_PROGRAM_PROBE, dir + "/quillmar-helper", fs::copy_options::overwrite_existing);
}

// A start held between exec and its lock while another instance's switch takes its folder away
// starts again, once, through the link, and holds the folder it runs from then; a start whose
// folder stayed runs on. Either way its folder stays through the next update until it ends.
TEST_F(Install, AStartWhoseFolderWentBeforeItsLockStartsAgainThroughTheLink) {
    if (!build::kDevelopmentBuild) GTEST_SKIP() << "the start's gate is in development builds only";
    make_probe_dir(work_ / "probe-2.6.2", "2.6.2");
    const std::string update = make_archive(work_, "probe-2.6.2.tar.gz", work_ / "probe-2.6.2");
    make_probe_dir(work_ / "probe-2.6.3", "2.6.3");
    const std::string next = make_archive(work_, "probe-2.6.3.tar.gz", work_ / "probe-2.6.3");
    struct Case {
        const char* name;
        std::function<void(const InstallLayout&)> meanwhile;
        const char* runs_from;
        bool again;
    } cases[] = {
        {"nothing happens", [](const InstallLayout&) {}, "quillmar-helper-2.6.1", false},
        {"an update removes its folder",
         [&](const InstallLayout& l) { EXPECT_TRUE(install_package(update, l, "2.6.2")); }, "quillmar-helper-2.6.2",
         true},
        {"an update killed with its folder parked",
         [&](const InstallLayout& l) {
             const pid_t child = ::fork();
             if (child == 0) {
                 (void)install_package(update, l, "2.6.2", [](InstallStep step) {
                     if (step == InstallStep::old_parked) ::kill(::getpid(), SIGKILL);
                 });
                 ::_exit(0);
             }
             ::waitpid(child, nullptr, 0);
         },
         "quillmar-helper-2.6.2", true},
        {"another folder of its name in its place",
         [&](const InstallLayout&) {
             fs::rename(lib_ + "/quillmar-helper-2.6.1", lib_ + "/quillmar-helper-2.6.1.moved");
             make_probe_dir(lib_ + "/quillmar-helper-2.6.1", "2.6.1");
         },
         "quillmar-helper-2.6.1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(lib_);
        make_probe_dir(lib_ + "/quillmar-helper-2.6.1", "2.6.1");
        fs::create_directory_symlink("quillmar-helper-2.6.1", link_);
        const std::string folder = fs::canonical(lib_).string() + "/" + c.runs_from;
        fs::remove(work_ / "gate");
        StartGate gate(work_ / "gate");
        Probe start(link_ + "/quillmar-helper", {}, gate.path());
        ASSERT_TRUE(gate.reached());
        c.meanwhile(layout());
        gate.release();
        EXPECT_EQ(start.line(), fmt::format("held=1 again={} exe={}/quillmar-helper", c.again ? 1 : 0, folder));

        auto now = locate_install(link_ + "/quillmar-helper");
        ASSERT_TRUE(now) << now.error();
        ASSERT_TRUE(install_package(next, *now, "2.6.3"));
        EXPECT_TRUE(fs::exists(folder + "/quillmar-helper"));
        EXPECT_EQ(remove_install_leftovers(*now), 0u);
        start.end();
        EXPECT_GE(remove_install_leftovers(*now), 1u);
        EXPECT_FALSE(fs::exists(folder));
    }
}

// A packaged program finds a shipped package only in its own folder: a file of that name beside
// the folder (in lib/ or lib/resources/) is never used, before an update or in the program that
// has just installed one and not restarted. That program's folder stays until it ends; the next
// start's sweep removes it.
TEST_F(Install, ResourcesComeOnlyFromTheProgramsOwnFolder) {
    make_probe_dir(work_ / "probe-2.6.2", "2.6.2");
    const std::string update = make_archive(work_, "probe-2.6.2.tar.gz", work_ / "probe-2.6.2");
    const std::string package = "dorvash-qqbot.tgz";
    struct Case {
        const char* name;
        bool own;     // the program's folder ships the package
        bool update;  // the program installs an update first
    } cases[] = {
        {"lacking it", false, false},
        {"shipping it", true, false},
        {"lacking it, after an update", false, true},
        {"shipping it, after an update", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(lib_);
        const std::string folder = lib_ + "/quillmar-helper-2.6.1";
        make_probe_dir(folder, "2.6.1");
        fs::create_directory_symlink("quillmar-helper-2.6.1", link_);
        fs::create_directories(lib_ + "/resources");
        write_text(lib_ + "/" + package, "beside");
        write_text(lib_ + "/resources/" + package, "beside");
        if (c.own) write_text(folder + "/resources/" + package, "own");
        std::vector<std::string> args{package};
        if (c.update) args.insert(args.end(), {update, "2.6.2"});
        Probe program(link_ + "/quillmar-helper", args);
        const std::string found = c.own ? fs::canonical(folder + "/resources/" + package).string() : "-";
        EXPECT_EQ(program.line(), "held=1 found=" + found + (c.update ? " installed=ok" : ""));
        if (!c.update) continue;
        EXPECT_EQ(fs::read_symlink(link_), "quillmar-helper-2.6.2");
        EXPECT_TRUE(fs::exists(folder + "/quillmar-helper"));
        program.end();
        EXPECT_EQ(remove_install_leftovers(*locate_install(link_ + "/quillmar-helper")), 1u);
        EXPECT_FALSE(fs::exists(folder));
    }
}

// The link reaches its folder through other links beside it: neither the start's sweep nor an
// update breaks the chain, so bin/ runs throughout; a folder of an old version still goes.
TEST_F(Install, TheSweepKeepsEveryLinkTheLinkPassesThrough) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // name in lib/, target
    } cases[] = {
        {"a link named like a version",
         {{"quillmar-helper-9.9.9", "quillmar-helper-2.6.1"}, {"quillmar-helper", "quillmar-helper-9.9.9"}}},
        {"two links",
         {{"quillmar-helper-9.9.8", "quillmar-helper-2.6.1"},
          {"quillmar-helper-9.9.9", "quillmar-helper-9.9.8"},
          {"quillmar-helper", "quillmar-helper-9.9.9"}}},
        {"a linked folder inside the path",
         {{"quillmar-helper-9.9.9", "."}, {"quillmar-helper", "quillmar-helper-9.9.9/quillmar-helper-2.6.1"}}},
        {"an absolute link",
         {{"quillmar-helper-9.9.9", lib_ + "/quillmar-helper-2.6.1"}, {"quillmar-helper", "quillmar-helper-9.9.9"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(lib_);
        make_program_dir(lib_ + "/quillmar-helper-2.6.1", "2.6.1");
        make_program_dir(lib_ + "/quillmar-helper-2.5.0", "2.5.0");
        for (const auto& [name, target] : c.links) fs::create_directory_symlink(target, lib_ + "/" + name);
        auto chain = entries(lib_);
        chain.erase("quillmar-helper-2.5.0");
        chain.insert(kLock);
        TempDir downloads;
        UpdaterConfig config;
        config.current_version = "2.6.1";
        config.executable = lib_ + "/quillmar-helper-2.6.1/quillmar-helper";
        config.temp_dir = downloads.path();
        {
            Updater started(config);
            EXPECT_EQ(started.remove_leftovers(), 1u);
        }
        EXPECT_EQ(entries(lib_), chain);
        EXPECT_EQ(output_of(bin()), "2.6.1");
        auto done = install_package(archive_, layout(), "2.6.2");
        ASSERT_TRUE(done) << done.error();
        expect_whole("2.6.2");
    }
}

// However the lock file of a running program's folder is spoilt (deleted, or a link, a folder or
// a FIFO in its place), an update and a sweep keep that folder, and neither they nor a fresh
// start wait. A folder whose lock file is no regular file stays in use; one without it goes once
// the program has ended.
TEST_F(Install, ARunningProgramsFolderStaysWhateverStandsInPlaceOfItsLockFile) {
    const std::string old_exe = lib_ + "/quillmar-helper-2.6.1/quillmar-helper";
    const std::string lock = lib_ + "/quillmar-helper-2.6.1/" + kInUseFile;
    struct Case {
        const char* name;
        std::function<void()> spoil;
        bool goes_after;
    } cases[] = {
        {"deleted", [&] { fs::remove(lock); }, true},
        {"a link",
         [&] {
             write_text(work_ / "elsewhere", "");
             fs::remove(lock);
             fs::create_symlink(work_ / "elsewhere", lock);
         },
         false},
        {"a folder",
         [&] {
             fs::remove(lock);
             fs::create_directory(lock);
         },
         false},
        {"a FIFO",
         [&] {
             fs::remove(lock);
             ::mkfifo(lock.c_str(), 0644);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(lib_);
        make_program_dir(lib_ + "/quillmar-helper-2.6.1", "2.6.1");
        fs::create_directory_symlink("quillmar-helper-2.6.1", link_);
        RunningChild running(old_exe);
        ASSERT_TRUE(running.held());
        c.spoil();
        // A fresh start of the same version holds the folder too.
        EXPECT_EQ(exit_code_within_a_minute([&] { return RunningFolder::hold(old_exe).held() ? 0 : 1; }), 0);
        const InstallLayout found = layout();
        EXPECT_EQ(exit_code_within_a_minute([&] { return install_package(archive_, found, "2.6.2") ? 0 : 1; }), 0);
        expect_whole("2.6.2");
        EXPECT_TRUE(fs::exists(old_exe));
        const auto now = locate_install(link_ + "/quillmar-helper");
        ASSERT_TRUE(now) << now.error();
        EXPECT_EQ(exit_code_within_a_minute([&] { return static_cast<int>(remove_install_leftovers(*now)); }), 0);
        EXPECT_TRUE(fs::exists(old_exe));
        running.end();
        EXPECT_EQ(remove_install_leftovers(*now), c.goes_after ? 1u : 0u);
        EXPECT_EQ(fs::exists(old_exe), !c.goes_after);
    }
}

#if defined(__x86_64__)
// Makes every symlink call of this process fail with `error`, as a file system without links does.
bool refuse_symlinks(int error) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_symlink, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_symlinkat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// An unpacked release where symlink fails as a kernel FAT driver (EPERM), a FUSE image (ENOSYS)
// or another file system without links answers: the refusal names the missing links. Where links
// can be made, the folder is only no installed program.
TEST(NoLinks, TheRefusalNamesTheMissingLinksWhateverErrorTheFileSystemGives) {
    TempDir tmp;
    const std::string folder = tmp / "quillmar-helper";
    make_program_dir(folder, "2.6.1");
    struct Case {
        const char* name;
        int error;  // 0: links can be made
        std::string refusal;
    } cases[] = {
        {"EPERM", EPERM,
         folder + " 所在的文件系统不支持符号链接，无法自动更新；请下载新版本的安装包，解压后替换此目录"},
        {"ENOSYS", ENOSYS,
         folder + " 所在的文件系统不支持符号链接，无法自动更新；请下载新版本的安装包，解压后替换此目录"},
        {"EOPNOTSUPP", EOPNOTSUPP,
         folder + " 所在的文件系统不支持符号链接，无法自动更新；请下载新版本的安装包，解压后替换此目录"},
        {"links work", 0, folder + " 不是小珀虫助手的安装目录，无法自动更新，请重新安装新版本"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int code = exit_code_within_a_minute([&] {
            if (c.error != 0 && !refuse_symlinks(c.error)) return 3;
            if (c.error != 0 && (::symlink("x", (tmp / "probe").c_str()) == 0 || errno != c.error)) return 4;
            auto found = locate_install(folder + "/quillmar-helper");
            return !found && found.error() == c.refusal ? 0 : 1;
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(entries(tmp.path()), (std::set<std::string>{"quillmar-helper"}));
    }
}
#endif

}  // namespace
}  // namespace qh::updater
