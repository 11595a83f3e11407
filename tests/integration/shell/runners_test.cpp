// The tool runner and the program runner against the tool double and real programs.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/build_settings.h"
#include "core/text.h"
#include "log_capture.h"
#include "temp_home.h"
#include "utils/sandbox.h"
#include "utils/runners.h"

namespace fs = std::filesystem;
namespace sh = qh::runners;

namespace {

// Writes the body as a /bin/sh program. The mode has to be set afterwards, because a freshly
// written file has no execute bit and could not be started.
void write_script(const qh::testing::TempHome& home, const std::string& path, const std::string& body) {
    home.write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

// Answers the newest record of the tool double, or a null value when the journal is empty, since
// back() on an empty vector is undefined.
nlohmann::json last_journal(const qh::testing::TempHome& home) {
    auto lines = home.journal();
    return lines.empty() ? nlohmann::json() : nlohmann::json::parse(lines.back());
}

// The machine's PATH without anything else named quillmar on it.
const std::string kSystemPath = "/usr/local/bin:/usr/bin:/bin";

class Runners : public ::testing::Test {
protected:
    // PATH is replaced before each test body, so the first get_extended_path call in the body
    // already works from this fixed value.
    void SetUp() override { ::setenv("PATH", kSystemPath.c_str(), 1); }
    qh::testing::TempHome home_;
    qh::testing::LogCapture log_;
};

}  // namespace

TEST_F(Runners, ExtendedPathOrderAndBuiltOnce) {
    const std::string s = home_.config_dir() + "/sandbox";
    // The sandbox entries come before the system ones, so a program present in both places is
    // taken from the sandbox.
    const std::string expected = s + "/node/bin:" + s + "/git/bin:" + s +
                                 "/quillmar-app/node_modules/.bin:" + kSystemPath;
    EXPECT_EQ(sh::get_extended_path(), expected);

    ::setenv("PATH", "/changed", 1);
    // The second call still answers the old value: a later change of PATH in this process must not
    // alter what was built first.
    EXPECT_EQ(sh::get_extended_path(), expected);
    // Children get the first value too.
    auto echoed = sh::run_command("/bin/sh", {"-c", "printf %s \"$PATH\""});
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ(*echoed, expected);
}

TEST(ExtendedPath, UnsetProcessPathGivesThreeEntries) {
    qh::testing::TempHome home;
    ::unsetenv("PATH");
    const std::string s = home.config_dir() + "/sandbox";
    // No colon follows the last entry, because an empty PATH entry would stand for the current
    // directory.
    EXPECT_EQ(sh::get_extended_path(), s + "/node/bin:" + s + "/git/bin:" + s + "/quillmar-app/node_modules/.bin");
}

TEST(ExtendedPath, EmptyProcessPathGivesThreeEntries) {
    qh::testing::TempHome home;
    ::setenv("PATH", "", 1);
    const std::string s = home.config_dir() + "/sandbox";
    // An empty PATH has to give the same three entries as an unset one, again without a trailing
    // colon.
    EXPECT_EQ(sh::get_extended_path(), s + "/node/bin:" + s + "/git/bin:" + s + "/quillmar-app/node_modules/.bin");
}

TEST_F(Runners, LocatorOrder) {
    const std::string local = home_.home() + "/.local/bin/quillmar";
    write_script(home_, local, "echo local\n");
    home_.install_tool_double();
    // Two candidates exist here, the sandbox link and the one in .local/bin, so the answer proves
    // precedence and not mere presence.
    EXPECT_EQ(sh::find_quillmar_path(), qh::sandbox::ensure_sandbox_quillmar_cmd());
    EXPECT_TRUE(log_.has("[Shell] 在沙箱中找到 quillmar: " + qh::sandbox::ensure_sandbox_quillmar_cmd()));

    // Taking away node_modules removes the sandbox candidate. The .npm-global script is then added
    // while the .local/bin one still exists, which shows that it ranks between the two.
    fs::remove_all(home_.app_dir() + "/node_modules");
    const std::string npm_global = home_.home() + "/.npm-global/bin/quillmar";
    write_script(home_, npm_global, "echo npm-global\n");
    EXPECT_EQ(sh::find_quillmar_path(), npm_global);
    EXPECT_TRUE(log_.has("[Shell] 在 " + npm_global + " 找到 quillmar"));
    fs::remove(npm_global);
    EXPECT_EQ(sh::find_quillmar_path(), local);

    // Only the program's own PATH has it: the bare name, which the runner starts directly.
    fs::remove(local);
    const std::string bin = home_.home() + "/bin";
    write_script(home_, bin + "/quillmar", "echo \"bare $1\"\n");
    ::setenv("PATH", (bin + ":" + kSystemPath).c_str(), 1);
    // This bin directory is reached only through PATH, and the answer is the bare name instead of
    // a full path.
    EXPECT_EQ(sh::find_quillmar_path(), "quillmar");
    auto r = sh::run_quillmar({"--version"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "bare --version\n");

    fs::remove(bin + "/quillmar");
    // PATH still lists the directory, but with the script gone no candidate is left and the answer
    // is an empty optional.
    EXPECT_EQ(sh::find_quillmar_path(), std::nullopt);
}

TEST_F(Runners, ToolRunEnvironmentAndSuccessText) {
    home_.install_tool_double();
    auto r = sh::run_quillmar({"--version"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "2026.1.15\n") << "the tool's output is answered untrimmed";

    // The double journals its arguments, working directory and environment, so the checks below
    // see what the child really received.
    auto run = last_journal(home_);
    EXPECT_EQ(run["argv"], nlohmann::json::array({"--version"}));
    EXPECT_EQ(run["cwd"], home_.app_dir());
    EXPECT_EQ(run["env"]["QUILLMAR_GATEWAY_TOKEN"], qh::build::kGatewayToken);
    EXPECT_EQ(run["env"]["PATH"], sh::get_extended_path());
    EXPECT_FALSE(run["env"].contains("npm_config_registry"));

    EXPECT_TRUE(log_.has("[Shell] 执行 quillmar 命令: [\"--version\"]"));
    EXPECT_TRUE(log_.has("[Shell] quillmar 路径: " + qh::sandbox::ensure_sandbox_quillmar_cmd()));
    EXPECT_TRUE(log_.has("[Shell] 扩展 PATH: " + sh::get_extended_path()));
    EXPECT_TRUE(log_.has("[Shell] 命令退出码: 0"));
    // "2026.1.15" has 9 characters and its line feed makes 10, so the logged length counts the
    // untrimmed output.
    EXPECT_TRUE(log_.has("[Shell] 命令执行成功, stdout 长度: 10"));
    EXPECT_FALSE(log_.has(qh::build::kGatewayToken)) << "the token never reaches a log";
}

TEST_F(Runners, PluginVariablesOnlyForPluginsInstall) {
    home_.install_tool_double();
    const auto vars = sh::plugin_install_environment();
    struct Case {
        std::vector<std::string> args;
        bool expect_vars;
    };
    // The third case shows that the match is case-sensitive, and the fourth that a lone "plugins"
    // is handled without a second argument. The archive does not exist, so the run's result is
    // dropped and only its environment is checked.
    const Case cases[] = {
        {{"plugins", "list"}, false},
        {{"plugins", "install", home_.home() + "/missing.tgz"}, true},
        {{"Plugins", "install", home_.home() + "/missing.tgz"}, false},
        {{"plugins"}, false},
    };
    for (const auto& c : cases) {
        (void)sh::run_quillmar(c.args);
        // Each round reads the newest journal line, so it depends on every run adding one, even a
        // run that fails. The auto copy keeps env valid after the temporary record is gone.
        auto env = last_journal(home_)["env"];
        for (const auto& [k, v] : vars) {
            if (c.expect_vars)
                EXPECT_EQ(env.value(k, "<unset>"), v) << k << " for " << c.args[0];
            else
                EXPECT_FALSE(env.contains(k)) << k << " for " << c.args[0];
        }
    }
    EXPECT_EQ(vars.size(), 22u);
    const std::string host = qh::build::kCodeHost;
    // The variables are a sequence of pairs, so this searches them in order. The "<unset>" answer
    // makes a missing key fail with a readable text.
    auto value = [&](const char* key) {
        for (const auto& [k, v] : vars)
            if (k == key) return v;
        return std::string("<unset>");
    };
    EXPECT_EQ(value("npm_config_userconfig"), "/dev/null");
    EXPECT_EQ(value("npm_config_registry"), qh::build::kNpmRegistryMirror);
    EXPECT_EQ(value("npm_config_disturl"), std::string(qh::build::kNpmDownloadMirror) + "/binaries/node");
    EXPECT_EQ(value("GIT_CONFIG_KEY_0"), "url.https://" + host + "/.insteadOf");
    EXPECT_EQ(value("GIT_CONFIG_VALUE_0"), "git@" + host + ":");
    EXPECT_EQ(value("GIT_CONFIG_VALUE_1"), "ssh://git@" + host + "/");
    EXPECT_EQ(value("GIT_CONFIG_KEY_2"),
              "url." + std::string(qh::build::kCodeHostProxy) + "https://" + host + "/.insteadOf");
    EXPECT_EQ(value("GIT_CONFIG_VALUE_2"), "https://" + host + "/");
}

TEST_F(Runners, ToolFailureTexts) {
    home_.install_tool_double();
    struct Case {
        const char* control;
        const char* error;
    };
    // The error is stdout, a line feed and stderr, trimmed only at the outer ends. In the second
    // case "  partial\n" + "\n" + "bad\n\n" becomes "partial\n\nbad", so the inner blank line
    // stays.
    const Case cases[] = {
        {R"({"doctor": {"exit": 1, "stderr": "boom\n"}})", "boom"},
        {R"({"doctor": {"exit": 3, "stdout": "  partial\n", "stderr": "bad\n\n"}})", "partial\n\nbad"},
        // Bytes that are not UTF-8: "ok " FF FE " end " E2 82 -> one U+FFFD per broken sequence.
        {R"({"doctor": {"exit": 2, "stdout_b64": "b2sg//4gZW5kIOKC"}})",
         "ok \xEF\xBF\xBD\xEF\xBF\xBD end \xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        home_.write_control(c.control);
        auto r = sh::run_quillmar({"doctor"});
        ASSERT_FALSE(r) << c.control;
        EXPECT_EQ(r.error(), c.error) << c.control;
    }
    EXPECT_TRUE(log_.has("[Shell] 命令退出码: 1"));
    // The log keeps stderr untrimmed. line_has is needed here because text() adds a newline after
    // each line, so has() would also match a trimmed message.
    EXPECT_TRUE(log_.line_has("[Shell] 命令执行失败, stderr: boom\n"));

    // The base64 text holds the bytes FF 78: the first is invalid and becomes U+FFFD, the second
    // is "x". Successful output is decoded in the same way as error text.
    home_.write_control(R"({"doctor": {"stdout_b64": "/3g="}})");
    auto lossy = sh::run_quillmar({"doctor"});
    ASSERT_TRUE(lossy) << lossy.error();
    EXPECT_EQ(*lossy, "\xEF\xBF\xBDx");
}

TEST_F(Runners, ToolMegabytesOnBothStreams) {
    home_.install_tool_double();
    // 4 MiB per stream is far more than a pipe buffers by default, so the runner has to drain both
    // while the child runs. Reading one to its end first could leave the child blocked on the
    // other.
    const int n = 4 * 1024 * 1024;
    home_.write_control(nlohmann::json({{"doctor", {{"exit", 5}, {"stdout_bytes", n}, {"stderr_bytes", n}}}}).dump());
    auto r = sh::run_quillmar({"doctor"});
    ASSERT_FALSE(r);
    // stdout, "\n", stderr; the last line feed of stderr trimmed away.
    EXPECT_EQ(r.error().size(), static_cast<std::size_t>(2 * n));
    EXPECT_EQ(r.error().rfind("quillmar filler stdout", 0), 0u);
    EXPECT_NE(r.error().find("quillmar filler stderr"), std::string::npos);
}

TEST_F(Runners, ToolMissingOrNotStartable) {
    auto missing = sh::run_quillmar({"--version"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "找不到 quillmar 命令，请确保已通过 npm install -g quillmar 安装");
    EXPECT_TRUE(log_.has("WARN"));
    EXPECT_TRUE(log_.has("[Shell] 找不到 quillmar 命令"));

    // This file exists but has no execute bit. The locator still picks it, so the failure comes
    // from starting it and differs from the not-found text above.
    home_.write_file(qh::sandbox::ensure_sandbox_quillmar_cmd(), "not a program");
    auto blocked = sh::run_quillmar({"--version"});
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "执行 quillmar 失败: Permission denied");
    EXPECT_TRUE(log_.has("[Shell] 执行 quillmar 失败: Permission denied"));
}

TEST_F(Runners, ToolOutsideTheSandboxRunsInTheAppDirectory) {
    write_script(home_, home_.home() + "/.local/bin/quillmar", "pwd\n");
    // The directory is absent before the run and pwd prints it afterwards, so the runner has to
    // create it before starting the tool there.
    EXPECT_FALSE(fs::exists(home_.app_dir()));
    auto r = sh::run_quillmar({"doctor"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, home_.app_dir() + "\n");
}

TEST_F(Runners, RunCommandTexts) {
    // The sandbox's node wins over the machine's.
    write_script(home_, qh::sandbox::ensure_sandbox_node_path(), "echo v99.1.0\n");
    auto version = sh::run_command("node", {"--version"});
    ASSERT_TRUE(version) << version.error();
    // run_command trims its output, whereas run_quillmar keeps the final line feed.
    EXPECT_EQ(*version, "v99.1.0");

    // Only stderr makes up the error here, trimmed at both ends. The "ignored" on stdout is left
    // out, unlike in run_quillmar's failures.
    auto failed = sh::run_command("sh", {"-c", "echo ignored; echo '  err text \n' >&2; exit 4"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "err text");

    // The shell prints "none" for an unset or empty variable, so this shows that the gateway token
    // and the registry setting do not reach ordinary commands.
    auto env = sh::run_command("sh", {"-c", "echo \"[${QUILLMAR_GATEWAY_TOKEN:-none}] ${npm_config_registry:-none}\""});
    ASSERT_TRUE(env);
    EXPECT_EQ(*env, "[none] none");

    auto absent = sh::run_command("qh-no-such-program", {"x"});
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), "No such file or directory");
    EXPECT_FALSE(log_.has("[Shell]")) << "run_command logs nothing";
}

TEST(TextHelpers, DecodeAndTrim) {
    EXPECT_EQ(sh::decode_lossy("caf\xC3\xA9 \xE4\xB8\xAD"), "caf\xC3\xA9 \xE4\xB8\xAD");
    EXPECT_EQ(sh::decode_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
    // A0 may not follow ED in UTF-8, so ED is replaced alone and the two stray continuation bytes
    // one by one, giving three marks. The cut-short sequence below is a valid beginning and gives
    // just one.
    EXPECT_EQ(sh::decode_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_EQ(sh::decode_lossy("\xF0\x9F\x98"), "\xEF\xBF\xBD");                          // cut short
    EXPECT_EQ(sh::decode_lossy("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
    // Trimming also removes the ideographic space (E3 80 80) and the no-break space (C2 A0), while
    // the plain space inside the text stays.
    EXPECT_EQ(qh::text::trim("\xE3\x80\x80 \t\r\nx y\n\xC2\xA0"), "x y");
    EXPECT_EQ(qh::text::trim(" \n "), "");
}
