/*
 * Runs the installer commands against a temporary home directory and checks their answers,
 * progress events, log lines and the files they leave. The first tests call the text rules
 * directly; the rest share a fixture that builds the sandbox from small shell scripts in place of
 * node, npm and git. The scripted npm notes its arguments, directory and environment in a record
 * directory, which the tests read back once the command has answered. A test therefore lays out
 * the sandbox first, then calls the command, then compares events and files. Retry waits go
 * through a manual clock, so they are asserted from its list of pauses.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "commands/installer/installer.h"
#include "commands/installer/npm.h"
#include "commands/registry.h"
#include "core/build_settings.h"
#include "core/logger.h"
#include "platform/process.h"
#include "manual_clock.h"
#include "core/text.h"
#include "temp_home.h"
#include "test_client.h"

namespace fs = std::filesystem;
using namespace qh::commands;
using qh::Document;
using qh::Json;
using qh::testing::fixture_path;

namespace {

// A file that cannot be opened gives an empty string, and npm_calls relies on that to report 0.
// Binary mode keeps the bytes as they are, so exact comparisons of file contents hold.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces any earlier script at this path, which lets a test swap npm's behaviour between two
// calls. The "#!/bin/sh" line is added here, so comparisons with the file's contents must include
// it.
void write_script(const fs::path& p, const std::string& body) {
    fs::create_directories(p.parent_path());
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // mode is set and before anything runs the script.
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// Looked up while the wrapper script is being written, so the result is fixed in its text and does
// not depend on the PATH at the time the wrapper runs. With no match, or no PATH at all, the bare
// name is used.
std::string real_node() {
    const char* path = std::getenv("PATH");
    auto found = qh::platform::find_program("node", path ? path : "");
    return found ? *found : "node";
}

// The boundary is 22.16: a higher major passes with any minor, as 23.0.0 does, while major 22
// needs a minor of at least 16. A lone major is refused, and the patch number may be missing.
TEST(InstallerText, NodeVersionRule) {
    struct Case {
        std::optional<std::string> text;
        bool ok;
    };
    // The odd rows fit a reading in which pieces that do not parse are skipped. "22.x.16" then
    // reads as 22 and 16 and passes, "-22.16" leaves just 16 and fails, and 4294967296, one more
    // than 32 unsigned bits can hold, drops out so that 22 and 1 remain.
    const Case cases[] = {
        {std::nullopt, false},
        {"", false},
        {"22.16.0", true},
        {"22.16", true},
        {"23.0.0", true},
        {"100.0.0", true},
        {"22.15.9", false},
        {"21.99.0", false},
        {"22", false},
        {"v22.16.0", true},
        {"vvv23.1", true},
        {" v22.16.0\n", true},
        {"v22.15.0\r\n", false},
        {"22.x.16", true},
        {"+22.+16", true},
        {"-22.16", false},
        {"22.4294967296.1", false},
        {"v", false},
    };
    for (const auto& c : cases) EXPECT_EQ(installer::is_node_version_ok(c.text), c.ok) << (c.text ? *c.text : "<none>");
}

// The scheme may be in either case and spaces around the address are tolerated, but a host is
// required. Control characters are refused because the address ends up as a line in .npmrc, where
// a line break would start a second setting.
TEST(InstallerText, RegistryRefusals) {
    for (std::string ok :
         {"http://127.0.0.1:4873/", "https://registry.npmmirror.com/", " https://r.example/ ", "HTTPS://R.EXAMPLE"})
        EXPECT_TRUE(installer::check_registry(ok).ok()) << ok;
    // The element type is spelled out because one entry is a std::string with an explicit length
    // of 10: eight characters of address, a NUL and a "y". As a plain literal it would end at the
    // NUL and become an acceptable address.
    for (std::string bad : std::vector<std::string>{
             "ftp://x/", "file:///etc/passwd", "registry.npmjs.org", "https://", "http://x\nregistry=evil",
             "http://x\r", std::string("http://x\0y", 10), "http://x\x7f", "javascript:alert(1)"})
        EXPECT_FALSE(installer::check_registry(bad).ok()) << bad;
}

// The argument list is quoted with backslash escapes, and an empty list still gives brackets. The
// network phrases here are in lower case apart from none of the expectations on host: a git
// ls-remote counts for the code host and not for example.org.
TEST(InstallerText, ArgumentListAndNetworkPhrases) {
    EXPECT_EQ(installer::format_arg_list({"install", "a\"b", "c\\d"}), R"(["install", "a\"b", "c\\d"])");
    EXPECT_EQ(installer::format_arg_list({}), "[]");
    EXPECT_TRUE(installer::is_network_failure("npm error code 128"));
    EXPECT_TRUE(installer::is_network_failure("x\nerror: rpc failed; curl 56\ny"));
    EXPECT_TRUE(installer::is_network_failure(
        "npm error command git --no-replace-objects ls-remote ssh://git@github.com/a/b.git"));
    EXPECT_FALSE(installer::is_network_failure("npm error code e404"));
    EXPECT_FALSE(installer::is_network_failure("ls-remote ssh://git@example.org/a"));
}

// The pieces are cut in awkward places on purpose: "tw" and "o" must join into one line, and
// "last" has no line end and comes out at finish. An empty line in the middle is kept, a carriage
// return before the line end is removed, and a line with invalid UTF-8 is dropped whole.
TEST(InstallerText, LineSplitter) {
    qh::text::LineSplitter s(qh::text::LineSplitter::kDropInvalid);
    std::vector<std::string> lines;
    auto sink = [&](std::string l) { lines.push_back(std::move(l)); };
    s.feed("one\r\ntw", sink);
    s.feed("o\n\nbad \xff\xfe line\n", sink);
    s.feed("\xe4\xb8\xad\xe6\x96\x87\nlast", sink);
    s.finish(sink);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "中文", "last"}));
    qh::text::LineSplitter t(qh::text::LineSplitter::kDropInvalid);
    lines.clear();
    t.feed("a\n", sink);
    t.finish(sink);  // an empty last piece is no line
    EXPECT_EQ(lines, (std::vector<std::string>{"a"}));
}

// One install-progress event in comparable form. With the defaulted equality a test can compare
// the whole sequence at once, so an extra, missing or reordered event fails it.
struct Progress {
    std::string step;
    int progress;
    std::string message;
    std::optional<std::string> error;
    bool operator==(const Progress&) const = default;
};
// GoogleTest uses this operator to print events when a comparison fails; without it the output
// would be raw bytes.
std::ostream& operator<<(std::ostream& o, const Progress& p) {
    return o << "(" << p.step << ", " << p.progress << ", " << p.message << ", " << (p.error ? *p.error : "null")
             << ")";
}

class InstallerTest : public ::testing::Test {
protected:
    // The log sink is set before any command runs, at debug level, so that tests can look for
    // messages that appear in no event.
    void SetUp() override {
        qh::log::init(qh::log::parse_filter("debug"), [this](std::string_view line) {
            // Log lines can arrive from a second thread, as when two installs overlap, so the text
            // is guarded here and in log().
            std::lock_guard lock(log_mu_);
            log_ += std::string(line) + "\n";
        });
        // The resource directory exists but is empty. A test that needs the Node archive or the
        // plugin packs puts them there itself.
        resources_ = fs::path(home_.home()) / "app-resources";
        fs::create_directories(resources_);
        client_.set_resource_dir(resources_.string());
    }

    fs::path sandbox() const { return fs::path(home_.config_dir()) / "sandbox"; }
    fs::path node_bin() const { return sandbox() / "node/bin"; }
    // Kept outside the sandbox so that the call records survive when the installer empties the
    // application directory between attempts.
    fs::path record_dir() const { return fs::path(home_.home()) / "fake-npm"; }

    // A sandbox node that reports `version` and runs the machine's node otherwise.
    void install_node(const std::string& version = "v22.16.0") {
        // The version question is answered by the script itself; everything else is handed to the
        // machine's node with its arguments unchanged. The default, v22.16.0, is the lowest
        // release that the version rule accepts.
        write_script(node_bin() / "node", "case \"$1\" in -v|--version) echo \"" + version +
                                              "\"; exit 0;; esac\nexec \"" + real_node() + "\" \"$@\"\n");
        // An npm script written earlier by the test is left alone. The default one fails without
        // printing a network phrase, so an install that reaches it stops after one attempt.
        if (!fs::exists(node_bin() / "npm")) write_npm("exit 1\n");
    }
    // The sandbox npm: records each call, then runs `body`.
    void write_npm(const std::string& body) {
        // The counter is raised and the call is logged before the body runs. The body can
        // therefore branch on $n, which is 1 on the first call, and a call is counted even when
        // the body fails. The listing uses ls -A so that .npmrc shows up, and the environment is
        // filtered to the git and npm settings the tests look at.
        write_script(
            node_bin() / "npm",
            "dir=\"" + record_dir().string() +
                "\"; mkdir -p \"$dir\"\n"
                "n=$(( $(cat \"$dir/count\" 2>/dev/null || echo 0) + 1 )); echo $n > \"$dir/count\"\n"
                "{ echo \"attempt $n\"; printf 'arg %s\\n' \"$@\"; echo \"cwd $(pwd)\"; ls -A | sed 's/^/entry /';"
                " env | grep -E '^(GIT_TERMINAL|GIT_CONFIG|npm_config_)' | sort; } >> \"$dir/calls.log\"\n" +
                body);
    }
    // No counter file means that npm has not been run. stoi stops at the line end that echo wrote.
    int npm_calls() const {
        std::string c = slurp(record_dir() / "count");
        return c.empty() ? 0 : std::stoi(c);
    }
    // Builds the three preset plugin packs in the resource directory by running a script with the
    // node on the test's own PATH. The package names and ids match those in preinstall_plugins.
    void make_plugin_packs() const {
        for (auto [file, name, id] : {std::tuple{"dorvash-qqbot.tgz", "@dorvash/qqbot", "qqbot"},
                                      std::tuple{"pelunia-wecom.tgz", "@pelunia/wecom", "wecom"},
                                      std::tuple{"tembrisca-ddingtalk.tgz", "@tembrisca/ddingtalk", "ddingtalk"}}) {
            std::string cmd = "node '" + fixture_path("make-plugin-pack.js") + "' '" + (resources_ / file).string() +
                              "' " + name + " 1.0.0 " + id;
            ASSERT_EQ(std::system(cmd.c_str()), 0);
        }
    }
    // Lists all three preset plugins as installed and enabled in the tool double's own directory.
    // Call it when the plugin step should find nothing to do.
    void preinstall_plugins() const {
        std::ofstream(fs::path(home_.double_dir()) / "plugins.json")
            << R"({"plugins":[{"id":"qqbot","name":"@dorvash/qqbot","version":"1.0.0","enabled":true,"source":"x"},)"
            << R"({"id":"wecom","name":"@pelunia/wecom","version":"1.0.0","enabled":true,"source":"x"},)"
            << R"({"id":"ddingtalk","name":"@tembrisca/ddingtalk","version":"1.0.0","enabled":true,"source":"x"}]})";
    }
    // A git that merely exits with 0 is enough for the sandbox check, and it keeps the result
    // independent of a git on the machine.
    void make_git() const { write_script(sandbox() / "git/bin/git", "exit 0\n"); }

    // The default address names a registry explicitly, which also keeps the mirror variables out
    // of npm's environment. Nothing is fetched from it, because npm is a script. Passing nullopt
    // leaves the argument out altogether.
    qh::testing::Answer install(std::optional<std::string> registry = "http://127.0.0.1:9/") {
        Document args = Document::object();
        if (registry) args["registry"] = *registry;
        return client_.call("install_all_components", args);
    }
    // Turns the raw payloads into Progress values in the order they were sent. A null error
    // becomes nullopt, so it stays distinct from an empty text.
    std::vector<Progress> progress() {
        std::vector<Progress> out;
        for (const auto& p : client_.events().payloads("install-progress")) {
            out.push_back(
                {p["step"].get<std::string>(), p["progress"].get<int>(), p["message"].get<std::string>(),
                 p["error"].is_null() ? std::nullopt : std::optional<std::string>(p["error"].get<std::string>())});
        }
        return out;
    }
    std::vector<std::string> log_lines() {
        std::vector<std::string> out;
        for (const auto& p : client_.events().payloads("install-log")) out.push_back(p.get<std::string>());
        return out;
    }
    std::string log() {
        std::lock_guard lock(log_mu_);
        return log_;
    }

    // Seconds as the clock saw them pause, in order.
    std::vector<long> pauses() const {
        // The cast cuts to whole seconds: a pause of 2.9 seconds would be listed as 2.
        std::vector<long> out;
        for (auto d : clock_.manual.pauses())
            out.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
        return out;
    }

    // Members are built in this order and destroyed in reverse, so the client is created with the
    // manual clock and the temporary home already in place, and goes away before them.
    qh::testing::UseManualClock clock_;
    qh::testing::TempHome home_;
    qh::testing::TestClient client_{[](qh::CommandTable& t) { register_installer_commands(t); }};
    fs::path resources_;
    std::mutex log_mu_;
    std::string log_;
};

// Comparing the dumped text rather than the values also pins the order of the keys, and that
// absent values are written as null instead of being left out.
TEST_F(InstallerTest, RecordsKeepTheirKeyOrder) {
    auto update = client_.call("check_quillmar_update");
    ASSERT_TRUE(update.ok);
    EXPECT_EQ(update.value.dump(),
              R"({"update_available":false,"current_version":null,"latest_version":null,"error":null})");
    EXPECT_EQ(installer::install_result_to_json({true, "OK", std::nullopt}).dump(),
              R"({"success":true,"message":"OK","error":null})");
}

// With nothing installed the check still succeeds: flags are false and versions are null, not
// empty strings. The configuration directory is created first, so its flag is the one that must be
// true.
TEST_F(InstallerTest, EnvironmentOfAnEmptyMachine) {
    fs::create_directories(home_.config_dir());
    auto env = client_.call("check_environment");
    ASSERT_TRUE(env.ok);
    const Json& v = env.value;
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    // Iterating gives the keys in the order in which they are sent, so moving a field fails here
    // as well as removing one.
    EXPECT_EQ(keys, (std::vector<std::string>{"node_installed", "node_version", "node_version_ok", "git_installed",
                                              "quillmar_installed", "qq_plugin_installed", "wecom_plugin_installed",
                                              "ddingtalk_plugin_installed", "quillmar_version", "config_dir_exists",
                                              "ready", "os"}));
    EXPECT_FALSE(v["node_installed"].get<bool>());
    EXPECT_TRUE(v["node_version"].is_null());
    EXPECT_FALSE(v["quillmar_installed"].get<bool>());
    EXPECT_FALSE(v["qq_plugin_installed"].get<bool>());
    EXPECT_TRUE(v["quillmar_version"].is_null());
    EXPECT_TRUE(v["config_dir_exists"].get<bool>());
    EXPECT_FALSE(v["ready"].get<bool>());
    EXPECT_EQ(v["os"], "linux");
    EXPECT_TRUE(home_.journal().empty());  // the tool was not run
}

// One minor below the limit makes the machine not ready although git, the tool and the plugins are
// present. The plugin flags are still reported, so an old Node does not cut the check short.
TEST_F(InstallerTest, EnvironmentWithAnOldNode) {
    install_node("v22.15.0");
    make_git();
    home_.install_tool_double();
    preinstall_plugins();
    auto env = client_.call("check_environment");
    ASSERT_TRUE(env.ok);
    EXPECT_EQ(env.value["node_version"], "v22.15.0");
    EXPECT_FALSE(env.value["node_version_ok"].get<bool>());
    EXPECT_TRUE(env.value["qq_plugin_installed"].get<bool>());
    EXPECT_TRUE(env.value["ddingtalk_plugin_installed"].get<bool>());
    EXPECT_FALSE(env.value["ready"].get<bool>());
    // The three preset flags come from one run of the plugin list.
    int lists = 0;
    // Each journal line holding this argument list adds one to the sum, so two separate queries
    // would give 2.
    for (const auto& line : home_.journal()) lists += line.find(R"("argv":["plugins","list"])") != std::string::npos;
    EXPECT_EQ(lists, 1);
}

// Ready only with each of the three preset plugins installed: leaving out any one of them is
// not ready, and its own flag says which.
TEST_F(InstallerTest, EnvironmentIsReadyOnlyWithEveryPresetPlugin) {
    install_node();
    make_git();
    home_.install_tool_double();
    const std::pair<const char*, const char*> presets[] = {{"qqbot", "qq_plugin_installed"},
                                                           {"wecom", "wecom_plugin_installed"},
                                                           {"ddingtalk", "ddingtalk_plugin_installed"}};
    const std::map<std::string, std::string> names{{"qqbot", "@dorvash/qqbot"},
                                                   {"wecom", "@pelunia/wecom"},
                                                   {"ddingtalk", "@tembrisca/ddingtalk"}};
    // The empty string matches no id, so the first round installs all three. In the round for
    // "wecom" the list holds qqbot and ddingtalk, the flags read true, false, true, and ready must
    // be false.
    for (const char* left_out : {"", "qqbot", "wecom", "ddingtalk"}) {
        SCOPED_TRACE(*left_out ? left_out : "none left out");
        Json plugins = Json::array();
        for (const auto& [id, flag] : presets) {
            if (std::string(id) == left_out) continue;
            plugins.push_back(
                {{"id", id}, {"name", names.at(id)}, {"version", "1.0.0"}, {"enabled", true}, {"source", "x"}});
        }
        // The list is rewritten for each round and closed within the statement, so the next check
        // reads the new contents. A result kept from an earlier round would fail here.
        std::ofstream(fs::path(home_.double_dir()) / "plugins.json") << Json{{"plugins", plugins}}.dump();
        auto env = client_.call("check_environment");
        ASSERT_TRUE(env.ok);
        for (const auto& [id, flag] : presets)
            EXPECT_EQ(env.value[flag].get<bool>(), std::string(id) != left_out) << flag;
        EXPECT_EQ(env.value["node_version_ok"], true);
        EXPECT_EQ(env.value["git_installed"], true);
        // The first character of left_out is NUL only for the empty string, so ready is expected
        // just in the round with nothing missing.
        EXPECT_EQ(env.value["ready"].get<bool>(), !*left_out);
    }
}

// The second address would put an extra registry line into .npmrc. The absence of events and of
// the file shows that the check comes before the first step.
TEST_F(InstallerTest, RegistryIsRefusedBeforeAnyStep) {
    for (std::string bad : {"ftp://mirror/", "http://x/\nregistry=http://evil/"}) {
        auto a = install(bad);
        ASSERT_FALSE(a.ok);
        EXPECT_TRUE(a.error().starts_with("registry 地址无效")) << a.error();
    }
    EXPECT_TRUE(progress().empty());
    EXPECT_FALSE(fs::exists(sandbox() / "quillmar-app/.npmrc"));
}

TEST_F(InstallerTest, NodeArchiveMissingOrBroken) {
    install_node("v22.15.0");
    // The marker shows whether the old runtime directory was left in place. It must survive a
    // failed replacement, since the old Node is still the only one there.
    std::ofstream(node_bin() / "marker") << "old";
    // No file behind the resolved name: no "资源未找到" event, the old runtime stays.
    auto a = install();
    ASSERT_FALSE(a.ok);
    EXPECT_TRUE(a.error().starts_with("无法打开资源: ")) << a.error();
    EXPECT_EQ(progress(), (std::vector<Progress>{{"nodejs", 10, "正在检查 Node.js 环境...", std::nullopt},
                                                 {"nodejs", 20, "正在解压 Node.js...", std::nullopt}}));
    EXPECT_TRUE(fs::exists(node_bin() / "marker"));
    EXPECT_NE(log().find("沙箱 Node 版本过低 (v22.15.0), 准备更新 Node 环境..."), std::string::npos);

    // A damaged archive: the failure text, and no staging folder left behind.
    fs::create_directories(resources_ / "resources");
    // This is the path, below the resource directory, at which the installer expects the archive.
    // The file can be opened now, so the failure moves on to unpacking.
    std::ofstream(resources_ / "resources/node-linux-x64.tar.zst") << "not an archive";
    a = install();
    ASSERT_FALSE(a.ok);
    EXPECT_TRUE(a.error().starts_with("Node 解压失败: ")) << a.error();
    EXPECT_TRUE(fs::exists(node_bin() / "marker"));
    EXPECT_FALSE(fs::exists(sandbox() / ".node-staging"));

    // No resource directory at all.
    qh::testing::TestClient bare([](qh::CommandTable& t) { register_installer_commands(t); });
    a = bare.call("install_all_components", Document::object());
    ASSERT_FALSE(a.ok);
    EXPECT_TRUE(a.error().starts_with("未找到 Node 内置资源: ")) << a.error();
    auto events = bare.events().payloads("install-progress");
    // This client was given no resource directory. Here, unlike with a missing archive, a third
    // event reports the resource as not found and sets the progress back to 0.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2]["message"], "资源未找到");
    EXPECT_EQ(events[2]["progress"], 0);
}

TEST_F(InstallerTest, OldNodeIsReplacedFromTheArchiveAndGitComesFromTheSystem) {
    install_node("v22.15.0");
    // A small archive in the official layout: one top folder, bin/npm a link.
    fs::path layout = fs::path(home_.home()) / "layout/node-v22.99.0-linux-x64";
    write_script(layout / "bin/node", "echo v22.99.0\n");
    write_script(layout / "lib/node_modules/npm/bin/npm-cli.js", "exit 3\n");
    // The link is relative, from bin up to lib, so it still resolves after the tree has been
    // unpacked and moved into the sandbox under another name.
    fs::create_symlink("../lib/node_modules/npm/bin/npm-cli.js", layout / "bin/npm");
    fs::create_directories(resources_ / "resources");
    // Packing from the parent directory makes the release name the single top folder. The
    // installer has to strip it for node to land in node/bin.
    std::string cmd = "tar --zstd -cf '" + (resources_ / "resources/node-linux-x64.tar.zst").string() + "' -C '" +
                      layout.parent_path().string() + "' node-v22.99.0-linux-x64";
    // The archive is built while PATH is still intact, because the shell needs it to find tar and
    // zstd.
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    ::setenv("PATH", (fs::path(home_.home()) / "empty-path").c_str(), 1);  // no git anywhere
    auto a = install();
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.error(),
              "未找到 Git 内置资源: 系统中未找到 git，请先安装软件包 git（例如 sudo apt install git）后重试");
    auto p = progress();
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(p[2], (Progress{"nodejs", 30, "Node.js 安装成功", std::nullopt}));
    EXPECT_EQ(p[3], (Progress{"git", 40, "正在检查 Git 环境...", std::nullopt}));
    EXPECT_EQ(p[4].progress, 0);
    EXPECT_EQ(p[4].message, "资源未找到");
    EXPECT_EQ(slurp(node_bin() / "node"), "#!/bin/sh\necho v22.99.0\n");
    EXPECT_TRUE(fs::is_symlink(node_bin() / "npm"));
    // access follows the link, so this proves that the target was unpacked as well and kept its
    // execute permission.
    EXPECT_EQ(::access((node_bin() / "npm").c_str(), X_OK), 0);
    EXPECT_FALSE(fs::exists(sandbox() / ".node-staging"));
}

TEST_F(InstallerTest, NpmFailureWithoutNetworkPhraseEndsAtOnce) {
    install_node();
    make_git();
    write_npm(
        "i=0; while [ $i -lt 100 ]; do echo \"out line $i\"; i=$((i+1)); done\necho 'npm error code E404'\nexit 1\n");
    auto a = install();
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.error(), "Quillmar 安装失败，退出码: Some(1)");
    EXPECT_EQ(npm_calls(), 1);
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 81u);  // the attempt message and the last 80 output lines
    EXPECT_EQ(lines[0], "正在安装 Quillmar (1/5)...");
    EXPECT_EQ(lines[1], "out line 21");
    EXPECT_EQ(lines[80], "npm error code E404");
    auto p = progress();
    EXPECT_EQ(p.back(), (Progress{"quillmar", 0, "Quillmar 安装失败", "Quillmar 安装失败，退出码: Some(1)"}));
}

TEST_F(InstallerTest, NetworkFailuresAreRetriedWithAFreshAppDir) {
    install_node();
    make_git();
    make_plugin_packs();
    // A leftover from an earlier install. It must be gone before npm runs, which the directory
    // listing in the call log shows.
    fs::create_directories(sandbox() / "quillmar-app/node_modules/stale");
    // The phrase is in mixed case and goes to stderr, so both the case rule and the capture of
    // stderr are exercised. The third run sets up the tool double in the application directory and
    // prints its line only if that worked.
    write_npm(
        "if [ $n -le 2 ]; then echo \"fatal: unable to access 'https://github.com/x/y.git/': RPC Failed\" >&2; exit 1; "
        "fi\n"
        "sh '" +
        fixture_path("install-double.sh") + "' \"$(pwd)\" && echo 'added 1 package'\n");
    auto a = install();
    ASSERT_TRUE(a.ok) << a.error();
    EXPECT_EQ(a.value.dump(), R"({"success":true,"message":"沙箱环境准备完毕","error":null})");
    EXPECT_EQ(npm_calls(), 3);
    EXPECT_EQ(slurp(sandbox() / "quillmar-app/.npmrc"), "registry=http://127.0.0.1:9/\n");

    std::string calls = slurp(record_dir() / "calls.log");
    const std::string cache = (sandbox() / ".npm-cache").string();
    // The match is one unbroken piece of the log. It pins the order of the arguments, and that the
    // application directory held nothing but .npmrc when npm started.
    EXPECT_NE(calls.find("arg install\narg quillmar@latest\narg --cache\narg " + cache +
                         "\narg --registry\narg http://127.0.0.1:9/\ncwd " + (sandbox() / "quillmar-app").string() +
                         "\nentry .npmrc\nGIT_TERMINAL_PROMPT=0\nnpm_config_audit=false\nnpm_config_fund=false\n"
                         "npm_config_userconfig=/dev/null\n"),
              std::string::npos)
        << calls;
    EXPECT_EQ(calls.find("stale"), std::string::npos);
    // An explicit registry leaves git's address rewriting unset; the default registry turns it on.
    EXPECT_EQ(calls.find("GIT_CONFIG_COUNT"), std::string::npos);

    auto lines = log_lines();
    // Output of an attempt that will be retried is not sent, so attempts and retry notices
    // alternate until the third one prints its line. Later steps may add more lines, hence the cut
    // at six.
    std::vector<std::string> npm_lines(lines.begin(), lines.begin() + 6);
    EXPECT_EQ(npm_lines,
              (std::vector<std::string>{"正在安装 Quillmar (1/5)...", "检测到网络波动，准备在 3 秒后自动重试...",
                                        "正在安装 Quillmar (2/5)...", "检测到网络波动，准备在 3 秒后自动重试...",
                                        "正在安装 Quillmar (3/5)...", "added 1 package"}));
    auto p = progress();
    std::vector<Progress> expected{
        {"nodejs", 10, "正在检查 Node.js 环境...", std::nullopt},
        {"nodejs", 30, "Node.js 已就绪", std::nullopt},
        {"git", 40, "正在检查 Git 环境...", std::nullopt},
        {"git", 60, "Git 已就绪", std::nullopt},
        {"quillmar", 70, "正在安装 Quillmar...", std::nullopt},
        {"quillmar", 72, "正在安装 Quillmar (1/5)...", std::nullopt},
        {"quillmar", 72, "安装依赖时网络波动，正在自动重试...", std::nullopt},
        {"quillmar", 72, "正在安装 Quillmar (2/5)...", std::nullopt},
        {"quillmar", 72, "安装依赖时网络波动，正在自动重试...", std::nullopt},
        {"quillmar", 72, "正在安装 Quillmar (3/5)...", std::nullopt},
        {"quillmar", 90, "Quillmar 安装完成", std::nullopt},
        {"config", 95, "正在初始化配置...", std::nullopt},
        {"shell", 96, "正在配置终端命令行支持...", std::nullopt},
        {"plugins", 98, "正在安装预置通道插件...", std::nullopt},
        {"done", 100, "所有组件及预置插件已安装并就绪！", std::nullopt},
    };
    EXPECT_EQ(p, expected);
    EXPECT_TRUE(fs::is_directory(fs::path(home_.config_dir()) / "agents/main/sessions"));
    EXPECT_TRUE(fs::is_directory(fs::path(home_.config_dir()) / "credentials"));
    EXPECT_EQ(pauses(), (std::vector<long>{3, 3, 2, 2}));  // two retries, then between the three plugins
}

TEST_F(InstallerTest, FiveNetworkFailuresGiveTheFinalText) {
    install_node();
    make_git();
    write_npm("echo 'npm error code 128'\nexit 1\n");
    auto a = install();
    ASSERT_FALSE(a.ok);
    const std::string final_text =
        "Quillmar 安装失败，退出码: Some(1)；检测到 GitHub 依赖拉取网络异常，已自动重试 5 次仍未成功，请稍后再试。";
    EXPECT_EQ(a.error(), final_text);
    EXPECT_EQ(npm_calls(), 5);
    auto lines = log_lines();
    // Attempt messages and retry notices alternate, so attempt k is at index 2(k-1) and the fifth
    // at 8. Five attempts have four gaps between them.
    ASSERT_EQ(lines.size(), 5u + 4u + 1u);
    EXPECT_EQ(lines[8], "正在安装 Quillmar (5/5)...");
    EXPECT_EQ(lines[9], "npm error code 128");  // only the last attempt's output is sent
    auto p = progress();
    int retries = 0;
    for (const auto& e : p) retries += e.message == "安装依赖时网络波动，正在自动重试..." ? 1 : 0;
    EXPECT_EQ(retries, 4);
    EXPECT_EQ(p.back(), (Progress{"quillmar", 0, "Quillmar 安装失败", final_text}));
    EXPECT_EQ(pauses(), (std::vector<long>{3, 3, 3, 3}));  // none after the last attempt
}

// One failed npm run whose output holds `line` (as npm and git print it), then a failure that is
// no network failure: a network phrase gives one retry (two runs), a near miss none.
struct NpmOutputCase {
    // GoogleTest builds the test's name from this, so it must be unique and made of letters,
    // digits and underscores.
    std::string name;
    std::string line;
    bool retried;
};

// Gives the case's name in test listings and failures instead of a dump of the struct.
void PrintTo(const NpmOutputCase& c, std::ostream* os) { *os << c.name; }

// Adds the parameter to the shared fixture, so each case gets its own home, sandbox and clock.
class NpmOutput : public InstallerTest, public ::testing::WithParamInterface<NpmOutputCase> {};

TEST_P(NpmOutput, NetworkPhrasesInAnyCaseAreRetried) {
    const NpmOutputCase& c = GetParam();
    install_node();
    make_git();
    // The text goes into its own script through a quoted here-document, because some lines contain
    // single quotes that would break an inline echo. A line reading just LINE would end it early.
    write_script(fs::path(home_.home()) / "npm-line", "cat <<'LINE'\n" + c.line + "\nLINE\n");
    // The second run fails with E404 whatever the case, so a retried install stops after two runs
    // and both kinds of case end with the same error text.
    write_npm("if [ $n -eq 1 ]; then sh '" + (fs::path(home_.home()) / "npm-line").string() +
              "' >&2; exit 1; fi\necho 'npm error code E404'; exit 1\n");
    auto a = install();
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.error(), "Quillmar 安装失败，退出码: Some(1)");  // the last run is never a network failure
    EXPECT_EQ(npm_calls(), c.retried ? 2 : 1) << c.line;
    int retries = 0;
    for (const auto& e : progress()) retries += e.message == "安装依赖时网络波动，正在自动重试..." ? 1 : 0;
    EXPECT_EQ(retries, c.retried ? 1 : 0) << c.line;
    EXPECT_EQ(pauses().size(), c.retried ? 1u : 0u) << c.line;
}

std::vector<NpmOutputCase> npm_output_cases() {
    // The host is taken from the build settings, so the matching rows follow it; the near misses
    // use a different host.
    const std::string host = qh::build::kCodeHost;
    std::string old_phrase = "npm error An unknown git error occurred\n";
    // Eighty lines after the phrase make 81 in total. As the last 80 are kept, the phrase is
    // pushed out by exactly one line and must not cause a retry.
    for (int i = 0; i < 80; ++i) old_phrase += "npm error line " + std::to_string(i) + "\n";
    return {
        {"code128", "npm error code 128", true},
        {"unknown_git_error", "npm error An unknown git error occurred", true},
        {"ls_remote_ssh", "npm error command git --no-replace-objects ls-remote ssh://git@" + host + "/x/y.git", true},
        {"ls_remote_https", "npm error command git --no-replace-objects ls-remote https://" + host + "/x/y.git", true},
        {"rpc_failed", "npm error error: RPC failed; curl 56 GnuTLS recv error (-54): Error in the pull function.",
         true},
        {"curl28", "npm error curl 28 Operation timed out after 300000 milliseconds with 0 bytes received", true},
        {"connection_was_reset", "npm error OpenSSL SSL_read: Connection was reset, errno 10054", true},
        {"recv_failure", "npm error Recv failure: Connection reset by peer", true},
        {"expected_flush", "npm error fatal: expected flush after ref listing", true},
        {"unable_to_access",
         "npm error fatal: unable to access 'https://" + host + "/x/y.git/': Could not resolve host", true},
        {"hung_up", "npm error fatal: the remote end hung up unexpectedly", true},
        // near misses
        {"code1", "npm error code 1", false},
        {"other_host_ssh", "npm error command git --no-replace-objects ls-remote ssh://git@gitlab.example/x/y.git",
         false},
        {"other_host_https", "npm error command git --no-replace-objects ls-remote https://gitlab.example/x/y.git",
         false},
        {"curl22", "npm error curl 22 The requested URL returned error: 404", false},
        {"phrase_before_the_kept_lines", old_phrase, false},
    };
}

// The generator uses the case's name in place of an index, so a single phrase can be picked with a
// test filter.
INSTANTIATE_TEST_SUITE_P(Phrases, NpmOutput, ::testing::ValuesIn(npm_output_cases()),
                         [](const auto& info) { return info.param.name; });

// A registry of three spaces counts as not given. The default mirror is then used for the npm
// argument and .npmrc, and it brings the download and git variables with it.
TEST_F(InstallerTest, DefaultRegistrySetsTheMirrorVariables) {
    install_node();
    make_git();
    write_npm("exit 1\n");
    auto a = install(std::optional<std::string>("   "));
    ASSERT_FALSE(a.ok);
    EXPECT_NE(log().find("[一键安装] 未指定 registry，使用默认阿里镜像: https://registry.npmmirror.com/"),
              std::string::npos);
    std::string calls = slurp(record_dir() / "calls.log");
    EXPECT_NE(calls.find("arg --registry\narg https://registry.npmmirror.com/\n"), std::string::npos) << calls;
    // Git reads numbered key and value pairs from 0 up to one below this count, so key 2 is the
    // last. An insteadOf key makes git swap the address prefix given in the matching value for the
    // one in the key.
    EXPECT_NE(calls.find("GIT_CONFIG_COUNT=3\n"), std::string::npos);
    EXPECT_NE(calls.find("GIT_CONFIG_KEY_2=url.https://gh-proxy.com/https://github.com/.insteadOf\n"),
              std::string::npos);
    EXPECT_NE(calls.find("GIT_CONFIG_VALUE_0=git@github.com:\n"), std::string::npos);
    EXPECT_NE(calls.find("npm_config_disturl=https://cdn.npmmirror.com/binaries/node\n"), std::string::npos);
    EXPECT_EQ(slurp(sandbox() / "quillmar-app/.npmrc"), "registry=https://registry.npmmirror.com/\n");
}

// Everything is present, so each step reports readiness and npm is not run. Configuration and
// shell setup are still carried out on a prepared machine.
TEST_F(InstallerTest, PreparedMachineOnlyReportsReadiness) {
    install_node();
    make_git();
    home_.install_tool_double();
    preinstall_plugins();
    auto a = install();
    ASSERT_TRUE(a.ok) << a.error();
    std::vector<std::pair<std::string, int>> steps;
    for (const auto& p : progress()) steps.emplace_back(p.step, p.progress);
    EXPECT_EQ(steps, (std::vector<std::pair<std::string, int>>{{"nodejs", 10},
                                                               {"nodejs", 30},
                                                               {"git", 40},
                                                               {"git", 60},
                                                               {"quillmar", 70},
                                                               {"quillmar", 90},
                                                               {"config", 95},
                                                               {"shell", 96},
                                                               {"plugins", 98},
                                                               {"done", 100}}));
    EXPECT_EQ(log_lines(),
              (std::vector<std::string>{"[一键安装] QQ 插件已安装，跳过", "[一键安装] 微信插件已安装，跳过",
                                        "[一键安装] 钉钉插件已安装，跳过"}));
    EXPECT_EQ(npm_calls(), 0);
    // The configuration command ran; the PATH block went into ~/.profile once.
    bool config_set = false;
    for (const auto& line : home_.journal())
        config_set |= line.find(R"("argv":["config","set","gateway.mode","local"])") != std::string::npos;
    EXPECT_TRUE(config_set);
    const std::string profile = slurp(fs::path(home_.home()) / ".profile");
    EXPECT_NE(profile.find((sandbox() / "quillmar-app/node_modules/.bin").string()), std::string::npos);
    // The install has already written the PATH block, so this second call must succeed and leave
    // the profile byte for byte the same.
    auto shell = client_.call("setup_shell_integration");
    ASSERT_TRUE(shell.ok) << shell.error();
    EXPECT_EQ(shell.value.get<std::string>(),
              "成功！Quillmar 路径已添加到您的用户 PATH 中。请重新打开终端（如 PowerShell 或 "
              "CMD）以使配置生效。\n\n已添加路径：\n1. " +
                  node_bin().string() + "\n2. " + (sandbox() / "quillmar-app/node_modules/.bin").string());
    EXPECT_EQ(slurp(fs::path(home_.home()) / ".profile"), profile);
}

TEST_F(InstallerTest, PluginFailuresAreRetriedAndListed) {
    install_node();
    make_git();
    home_.install_tool_double();
    make_plugin_packs();
    // The first three plugin installs fail. QQ uses them all, one try and two retries, so WeCom
    // and DingTalk succeed on their first try.
    home_.write_control(R"({"plugins install": {"exit": 1, "stderr": "boom", "fail_times": 3}})");
    auto a = install();
    ASSERT_FALSE(a.ok);
    EXPECT_TRUE(a.error().starts_with("预置插件安装失败，请重试。QQ: ")) << a.error();
    EXPECT_NE(a.error().find("boom"), std::string::npos);
    EXPECT_EQ(a.error().find("；"), std::string::npos);  // WeCom and DingTalk went through
    auto lines = log_lines();
    // Two retry notices and the closing summary. The plugins that succeed add no line of their
    // own.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("[一键安装] QQ 插件安装失败，3 秒后重试 (1/2): ")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("[一键安装] QQ 插件安装失败，3 秒后重试 (2/2): ")) << lines[1];
    EXPECT_EQ(lines[2], "[一键安装] " + a.error());
    auto p = progress();
    EXPECT_EQ(p.back(), (Progress{"plugins", 0, "预置插件安装失败，请重试", a.error()}));
    EXPECT_EQ(pauses(), (std::vector<long>{3, 3, 2, 2}));  // QQ's two retries, then between the plugins
}

TEST_F(InstallerTest, ConfigurationFailureStopsTheRun) {
    install_node();
    make_git();
    fs::create_directories(sandbox() / "quillmar-app/node_modules/.bin");
    // The link has no target, so following it finds no file and the tool does not count as
    // installed.
    fs::create_symlink("missing-target", sandbox() / "quillmar-app/node_modules/.bin/quillmar");
    write_npm("exit 0\n");  // "succeeds" without installing anything usable
    auto a = install();
    ASSERT_FALSE(a.ok);
    const std::string expected = "找不到 Quillmar 执行文件: " +
                                 (sandbox() / "quillmar-app/node_modules/.bin/quillmar").string() +
                                 ", 请确保之前步骤已成功安装";
    EXPECT_EQ(a.error(), expected);
    auto p = progress();
    EXPECT_EQ(p.back(), (Progress{"config", 0, "配置初始化失败", expected}));
    // The agent directories are there although the step failed, so they are created before the
    // tool is looked up.
    EXPECT_TRUE(fs::is_directory(fs::path(home_.config_dir()) / "agents/main/agent"));
}

TEST_F(InstallerTest, InitConfigAndShellIntegrationCommands) {
    home_.install_tool_double();
    // A setting that the tool rejects does not fail the command: the answer is still a success,
    // and the reason goes to the log.
    home_.write_control(R"({"config set": {"exit": 1, "stderr": "bad key"}})");
    auto a = client_.call("init_quillmar_config");
    ASSERT_TRUE(a.ok) << a.error();
    EXPECT_EQ(a.value.dump(), R"({"success":true,"message":"OK","error":null})");
    EXPECT_NE(log().find("config error: bad key"), std::string::npos);

    fs::create_directories(fs::path(home_.home()) / ".profile");  // cannot be read or replaced
    a = client_.call("setup_shell_integration");
    ASSERT_FALSE(a.ok);
    // The start and the end are checked separately, as the text between them depends on the system
    // error.
    EXPECT_TRUE(a.error().starts_with("设置 PATH 失败: ")) << a.error();
    EXPECT_TRUE(a.error().ends_with("。请尝试以管理员身份运行应用，或手动添加路径。")) << a.error();
}

TEST_F(InstallerTest, UpdateRunsTheSandboxNpm) {
    auto a = client_.call("update_quillmar");
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.error(), "找不到沙箱 Node.js 环境，请先运行安装向导");

    install_node();
    // npm runs with this directory as its working directory, as the recorded cwd shows, and the
    // update is tried here without an install having created it.
    fs::create_directories(sandbox() / "quillmar-app");
    // Both lines must come back unchanged in the error text, including the last line end.
    write_npm("echo 'first line' >&2\necho 'second line' >&2\nexit 1\n");
    a = client_.call("update_quillmar");
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.error(), "更新失败: first line\nsecond line\n");
    std::string calls = slurp(record_dir() / "calls.log");
    // The cwd line follows the cache path directly, so no further argument, such as a registry, is
    // passed on an update.
    EXPECT_NE(calls.find("arg install\narg quillmar@latest\narg --no-userconfig\narg --cache\narg " +
                         (sandbox() / ".npm-cache").string() + "\ncwd " + (sandbox() / "quillmar-app").string()),
              std::string::npos)
        << calls;

    // Rewriting the script replaces the body alone; the counter and the call log carry on.
    write_npm("exit 0\n");
    a = client_.call("update_quillmar");
    ASSERT_TRUE(a.ok) << a.error();
    EXPECT_EQ(a.value.dump(), R"({"success":true,"message":"Quillmar 已更新至最新版本","error":null})");
}

TEST_F(InstallerTest, OnlyOneMaintenanceTaskAtATime) {
    install_node();
    make_git();
    // The sleep keeps the first install busy while the other two commands are tried. The loop
    // below waits for the counter file, which npm writes before sleeping, so the first install is
    // certain to be under way by then.
    write_npm("sleep 2\nexit 1\n");
    std::thread first([&] { (void)install(); });
    while (!fs::exists(record_dir() / "count")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto second = install();
    auto update = client_.call("update_quillmar");
    // Joined before the first ASSERT, because returning from the test with a thread still joinable
    // would end the whole program.
    first.join();
    ASSERT_FALSE(second.ok);
    EXPECT_EQ(second.error(), "另一个安装、更新或卸载任务正在进行，请等待其完成后再试");
    EXPECT_EQ(update.error(), "另一个安装、更新或卸载任务正在进行，请等待其完成后再试");
    // A single run means that neither refused command got as far as starting npm.
    EXPECT_EQ(npm_calls(), 1);
}

}  // namespace
