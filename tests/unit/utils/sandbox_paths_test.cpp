/*
 * Checks the sandbox path functions inside a temporary home, and the resource resolver with files
 * placed where it looks. The path tests compare returned texts and then look at the disk, because
 * some functions create folders and others must not. The resolver tests place files through the
 * fixture's make and call resolve_resource_path, then judge both the answer and the captured log
 * lines. Those lines show which search phase ran, so the order of the candidates is tested as well
 * as the result.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/build_settings.h"
#include "log_capture.h"
#include "temp_home.h"
#include "utils/sandbox.h"

namespace fs = std::filesystem;
namespace sb = qh::sandbox;

namespace {

// Looks at the name itself without following a link, so a dangling link also counts as present and
// "nothing was created" is a strict check.
bool exists(const std::string& p) { return fs::exists(fs::symlink_status(p)); }

}  // namespace

TEST(SandboxPaths, TextsDerivedFromHome) {
    qh::testing::TempHome home;
    const std::string c = home.home() + "/.quillmar";
    const std::string s = c + "/sandbox";
    EXPECT_EQ(sb::get_quillmar_dir(), c);
    EXPECT_EQ(sb::get_env_file_path(), c + "/env");
    EXPECT_EQ(sb::get_config_path(), c + "/quillmar.json");
    // Must come before the ensure_ calls below, which may create the directory whose absence is
    // checked here.
    EXPECT_FALSE(exists(c)) << "config and env paths create nothing";

    EXPECT_EQ(sb::ensure_sandbox_node_path(), s + "/node/bin/node");
    EXPECT_EQ(sb::ensure_sandbox_npm_path(), s + "/node/bin/npm");
    EXPECT_EQ(sb::ensure_sandbox_git_path(), s + "/git/bin/git");
    EXPECT_EQ(sb::ensure_sandbox_npm_cache(), s + "/.npm-cache");
    EXPECT_EQ(sb::ensure_sandbox_quillmar_cmd(), s + "/quillmar-app/node_modules/.bin/quillmar");
    EXPECT_EQ(sb::get_platform(), "linux");
}

TEST(SandboxPaths, AppDirCreatesConfigAndSandboxOnly) {
    qh::testing::TempHome home;
    const std::string c = home.config_dir();
    EXPECT_EQ(sb::ensure_sandbox_app_dir(), c + "/sandbox/quillmar-app");
    EXPECT_TRUE(fs::is_directory(c + "/sandbox"));
    // The returned path is a name to use later; creation stops at its parent, the sandbox
    // directory.
    EXPECT_FALSE(exists(c + "/sandbox/quillmar-app"));
    EXPECT_FALSE(exists(c + "/sandbox/node"));
    struct stat st {};
    ASSERT_EQ(::stat(c.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions to compare.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "a configuration directory we create is private";

    // Deleted by someone else: the next call makes it again.
    fs::remove_all(c);
    sb::ensure_sandbox_dir();
    EXPECT_TRUE(fs::is_directory(c + "/sandbox"));
}

TEST(SandboxPaths, InstallationTests) {
    qh::testing::TempHome home;
    EXPECT_FALSE(sb::is_sandbox_node_installed());
    EXPECT_FALSE(sb::is_sandbox_git_installed());
    EXPECT_FALSE(sb::is_sandbox_quillmar_installed());

    // Node counts as installed when both node and npm are there, so one file at a time is added.
    // Empty files are enough, as presence is tested and not content.
    home.write_file(sb::ensure_sandbox_node_path(), "");
    EXPECT_FALSE(sb::is_sandbox_node_installed()) << "npm missing";
    home.write_file(sb::ensure_sandbox_npm_path(), "");
    EXPECT_TRUE(sb::is_sandbox_node_installed());

    home.write_file(sb::ensure_sandbox_git_path(), "");
    EXPECT_TRUE(sb::is_sandbox_git_installed());

    // A directory of the tested name counts; a dangling link does not.
    fs::create_directories(sb::ensure_sandbox_quillmar_cmd());
    EXPECT_TRUE(sb::is_sandbox_quillmar_installed());
    // The name must be free before the link is made, because create_symlink fails on an existing
    // entry. The link's target is relative to .bin, so it points to node_modules/missing.js, which
    // does not exist.
    fs::remove(sb::ensure_sandbox_quillmar_cmd());
    fs::create_symlink("../missing.js", sb::ensure_sandbox_quillmar_cmd());
    EXPECT_FALSE(sb::is_sandbox_quillmar_installed());
}

TEST(SandboxPaths, NormalisationKeepsLinuxPaths) {
    EXPECT_EQ(sb::normalize_path_string("/opt/qh/resources/x.tgz"), "/opt/qh/resources/x.tgz");
    // On Linux a backslash is an ordinary character in a file name, so turning it into a slash
    // would name another file.
    EXPECT_EQ(sb::normalize_path_string("/tmp/odd\\name.tgz"), "/tmp/odd\\name.tgz");
}

// The resolver looks next to the test executable first; each test uses its own file names there
// and removes them again.
class ResourceResolver : public ::testing::Test {
protected:
    void SetUp() override {
        // The link in /proc gives the real location of the running program, whatever path or
        // working directory it was started with.
        exe_dir_ = fs::read_symlink("/proc/self/exe").parent_path();
        // The process ID keeps the names of test processes running at the same time apart, since
        // they share the executable's directory.
        rel_ = "qh-res-" + std::to_string(::getpid()) + ".tgz";
        shell_dir_ = home_.home() + "/shell-resources";
        fs::create_directories(shell_dir_);
        // The resolving callback answers with a path under shell_dir_ for each name, whether or
        // not a file exists there. The code under test must therefore check the disk itself.
        app_ = std::make_unique<qh::AppHandle>(qh::AppHandle{
            events_,
            [this](std::string_view rel) -> std::optional<std::string> { return shell_dir_ + "/" + std::string(rel); },
            state_});
    }
    void TearDown() override {
        // The directories around them stay: tests in other processes may be using them.
        std::error_code ec;
        // Errors are ignored and a path that is already gone is no error, as some tests remove
        // their files themselves.
        for (const auto& p : made_) fs::remove_all(p, ec);
    }
    // Creates a file, or a directory if dir is set, and records it for TearDown. Missing parent
    // directories are created too but not recorded.
    std::string make(const fs::path& p, bool dir = false) {
        fs::create_directories(dir ? p : p.parent_path());
        if (!dir) home_.write_file(p.string(), "pack");
        made_.push_back(p);
        return p.string();
    }

    qh::testing::TempHome home_;
    qh::testing::LogCapture log_;
    qh::NullEventSink events_;
    qh::StateRegistry state_;
    // Declared after events_ and state_, which it is built from, so it is destroyed before them.
    std::unique_ptr<qh::AppHandle> app_;
    fs::path exe_dir_;
    std::string rel_, shell_dir_;
    std::vector<fs::path> made_;
};

TEST_F(ResourceResolver, InstalledLayoutWinsAndIsCanonical) {
    make(exe_dir_ / "resources" / "plugins" / rel_);
    // A second copy in the shell's directory, the later phase. It stays for the whole test, so the
    // candidate in the executable's parent directory must also win over it.
    make(fs::path(shell_dir_) / "resources" / rel_);
    auto found = sb::resolve_resource_path(*app_, rel_);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, fs::canonical(exe_dir_ / "resources" / "plugins" / rel_).string());
    EXPECT_EQ(log_.lines_with("[资源解析] ✓ Windows 物理路径找到: " + *found), 1u);
    EXPECT_EQ(log_.lines_with("BaseDirectory::Resource"), 0u) << "phase 2 not reached";

    // The parent of the executable's directory (candidate 6); a directory counts as found.
    fs::remove_all(exe_dir_ / "resources" / "plugins" / rel_);
    const std::string in_parent = make(exe_dir_.parent_path() / rel_, /*dir=*/true);
    found = sb::resolve_resource_path(*app_, rel_);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, fs::canonical(in_parent).string());
}

TEST_F(ResourceResolver, ShellDirectoryThenFailureLines) {
    const std::string in_shell = make(fs::path(shell_dir_) / "resources" / "plugins" / rel_);
    auto found = sb::resolve_resource_path(*app_, rel_);
    ASSERT_TRUE(found);
    // A path from the shell's directory comes back exactly as the callback formed it, unlike the
    // canonical path of the first phase.
    EXPECT_EQ(*found, shell_dir_ + "/resources/plugins/" + rel_) << "answered as resolved";
    // The file lies under resources/plugins, so the warning for resources/ shows that this place
    // was tried first and that the search went on after a miss.
    EXPECT_EQ(log_.lines_with("[资源解析] ! 路径解析成功但文件物理上不存在: " + shell_dir_ + "/resources/" + rel_), 1u);
    EXPECT_EQ(log_.lines_with("[资源解析] ✓ 成功解析并找到资源文件: " + *found), 1u);

    fs::remove(in_shell);
    // Moves to the empty temporary home, so the result does not depend on where the tests were
    // started and the directory named in the last log line is known.
    fs::current_path(home_.home());
    EXPECT_FALSE(sb::resolve_resource_path(*app_, rel_));
    EXPECT_EQ(log_.lines_with("[资源解析] ! 路径解析成功但文件物理上不存在:"), 4u) << "one warning per target";
    EXPECT_EQ(log_.lines_with("[资源解析] ✗ 所有尝试均未能找到文件: " + rel_ + " (当前工作目录: " + home_.home() + ")"),
              1u);
}

TEST_F(ResourceResolver, DevelopmentTreeUnderWorkingDirectory) {
    if (!qh::build::kDevelopmentBuild) GTEST_SKIP() << "release builds have no working-directory fallback";
    const std::string cwd = home_.home() + "/work/ui";
    fs::create_directories(cwd);
    fs::current_path(cwd);
    const std::string dev = qh::build::kDevProjectDir;
    // The file sits beside the working directory, not below it: from work/ui the resolver has to
    // go up one level and then into the project folder.
    make(fs::path(home_.home()) / "work" / dev / "resources" / rel_);
    auto found = sb::resolve_resource_path(*app_, rel_);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, home_.home() + "/work/" + dev + "/resources/" + rel_);
    // Fixes the position of the match: the fifth working-directory candidate is the one that
    // exists, so adding or reordering candidates before it changes this count.
    EXPECT_EQ(log_.lines_with("[资源解析] 尝试 CWD 备选路径:"), 5u);
    EXPECT_EQ(log_.lines_with("[资源解析] ✓ 找到物理路径 (Dev Fallback): " + *found), 1u);
}
