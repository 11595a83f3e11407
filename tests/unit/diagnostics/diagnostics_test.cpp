// Doctor checks, system information, the AI and channel tests and the channel login, against
// the tool double.

#include <stdlib.h>

#include <gmock/gmock.h>

#include "commands/diagnostics/diagnostics.h"
#include "service_test_support.h"

using qh::Document;
using qh::Json;
using qh::testing::TempHome;
using qh::testing::TestClient;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// The home is declared before the client, so it is constructed first and outlives it. Tests that
// need the tool install the double themselves; without that call they cover the missing tool.
class Diagnostics : public ::testing::Test {
protected:
    TempHome home;
    TestClient client{qh::commands::register_diagnostics_commands};

    // A failed call is reported but does not stop the test, so the caller goes on with whatever
    // value came back. Use client.call directly where the call itself is meant to fail.
    Json ok_call(const std::string& name, const Document& args = Document::object()) {
        auto a = client.call(name, args);
        EXPECT_TRUE(a.ok) << name << ": " << a.error();
        return a.value;
    }
    // Sets the double's answers, keyed by subcommand such as "doctor" or "channels status". An
    // entry can give stdout, stderr and the exit code; a subcommand without an entry gets the
    // double's own answer.
    void control(const Json& c) { home.write_control(c.dump()); }
    // The journal grows over the whole test, so a count taken after a second call includes the
    // runs of the first.
    std::vector<Document> runs() { return qh::testing::journal_docs(home); }
};

// Keys come in iteration order. The expected lists are not alphabetical, so the comparisons also
// pin the order in which the commands write their fields, which needs a Json type that keeps
// insertion order.
std::vector<std::string> keys_of(const Json& j) {
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    return keys;
}

TEST_F(Diagnostics, DoctorWithTheToolGivesFivePassedChecks) {
    home.install_tool_double();
    home.write_file(home.config_dir() + "/quillmar.json", "{}");
    home.write_file(home.config_dir() + "/env", "export A=\"1\"\n");
    Json checks = ok_call("run_doctor");
    // The size is asserted, not just expected, because the lines below index up to checks[4].
    ASSERT_EQ(checks.size(), 5u) << checks.dump();
    std::vector<std::string> names;
    for (const auto& c : checks) {
        names.push_back(c["name"]);
        EXPECT_TRUE(c["passed"].get<bool>()) << c.dump();
        EXPECT_TRUE(c["suggestion"].is_null());
        EXPECT_EQ(keys_of(c), (std::vector<std::string>{"name", "passed", "message", "suggestion"}));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Quillmar 安装", "Node.js", "配置文件", "环境变量", "Quillmar Doctor"}));
    EXPECT_EQ(checks[0]["message"], "Quillmar 已安装");
    EXPECT_THAT(checks[1]["message"].get<std::string>(), StartsWith("v"));
    EXPECT_EQ(checks[2]["message"], "配置文件存在: " + home.config_dir() + "/quillmar.json");
    EXPECT_EQ(checks[3]["message"], "环境变量文件存在: " + home.config_dir() + "/env");
    // The line feed belongs to the expected text: the tool's output is passed on with its line
    // ends.
    EXPECT_THAT(checks[4]["message"].get<std::string>(), HasSubstr("Doctor complete.\n"));
}

TEST_F(Diagnostics, DoctorWithoutToolNodeOrFilesGivesFourFailedChecks) {
    const char* old_path = std::getenv("PATH");
    // The value is copied because a later setenv may invalidate the pointer that getenv returned.
    std::string saved = old_path ? old_path : "";
    ::setenv("PATH", "/nonexistent", 1);  // no node, no tool
    // PATH is changed for this call alone. ok_call does not leave the test on failure, so the line
    // that restores PATH is still reached.
    Json checks = ok_call("run_doctor");
    ::setenv("PATH", saved.c_str(), 1);
    // Four entries, not five: without the tool there is no "Quillmar Doctor" check at all, rather
    // than a failed one. Comparing the whole array also pins the order and the suggestion texts.
    Json expected = Json::parse(R"([
      {"name":"Quillmar 安装","passed":false,"message":"Quillmar 未安装","suggestion":"运行: npm install -g quillmar"},
      {"name":"Node.js","passed":false,"message":"未安装","suggestion":"请安装 Node.js 22+"},
      {"name":"配置文件","passed":false,"message":"配置文件不存在","suggestion":"运行 quillmar 初始化配置"},
      {"name":"环境变量","passed":false,"message":"环境变量文件不存在","suggestion":"请配置 AI API Key"}])");
    EXPECT_EQ(checks, expected);
}

TEST_F(Diagnostics, DoctorCheckFiveJudgesTheToolsAnswer) {
    home.install_tool_double();
    std::filesystem::create_directories(home.config_dir() + "/quillmar.json");  // a directory counts
    struct Case {
        Json entry;
        bool passed;
        std::string message;
    };
    // The word "invalid" is looked for in lower case and anywhere in the text: "Invalid is fine"
    // passes, "uninvalidated" fails. On a non-zero exit the message joins both streams with a line
    // feed, so "partial\n" and "boom\n" become "partial\n\nboom", with the end of stderr trimmed.
    const Case cases[] = {
        {{{"stdout", "Invalid is fine\n"}}, true, "Invalid is fine\n"},
        {{{"stdout", "config uninvalidated\n"}}, false, "config uninvalidated\n"},
        {{{"exit", 3}, {"stdout", "partial\n"}, {"stderr", "boom\n"}}, false, "partial\n\nboom"},
    };
    for (const auto& c : cases) {
        control({{"doctor", c.entry}});
        Json checks = ok_call("run_doctor");
        ASSERT_EQ(checks.size(), 5u);
        EXPECT_TRUE(checks[2]["passed"].get<bool>());
        EXPECT_EQ(checks[4]["passed"], c.passed) << c.entry.dump();
        EXPECT_EQ(checks[4]["message"], c.message);
        // Unlike the other checks, the fifth gives no suggestion even when it fails; the tool's
        // own text has to do.
        EXPECT_TRUE(checks[4]["suggestion"].is_null());
    }
}

TEST_F(Diagnostics, SystemInfoWithTheTool) {
    home.install_tool_double();
    Json info = ok_call("get_system_info");
    EXPECT_EQ(keys_of(info), (std::vector<std::string>{"os", "os_version", "arch", "quillmar_installed",
                                                       "quillmar_version", "node_version", "config_dir"}));
    EXPECT_EQ(info["os"], "linux");
    EXPECT_FALSE(info["os_version"].get<std::string>().empty());
    EXPECT_FALSE(info["arch"].get<std::string>().empty());
    EXPECT_EQ(info["quillmar_installed"], true);
    EXPECT_EQ(info["quillmar_version"], "2026.1.15\n");  // as it came
    EXPECT_THAT(info["node_version"].get<std::string>(), StartsWith("v"));
    // The Node version is trimmed, while the tool's version above keeps its line feed.
    EXPECT_THAT(info["node_version"].get<std::string>(), ::testing::Not(HasSubstr("\n")));
    EXPECT_EQ(info["config_dir"], home.config_dir());

    // The tool is there but cannot tell its version. Being installed does not depend on that run
    // succeeding, so only the version turns null.
    control({{"--version", {{"exit", 1}, {"stderr", "broken\n"}}}});
    info = ok_call("get_system_info");
    EXPECT_EQ(info["quillmar_installed"], true);
    EXPECT_TRUE(info["quillmar_version"].is_null());
}

TEST_F(Diagnostics, SystemInfoWithoutTheToolRunsNoTool) {
    Json info = ok_call("get_system_info");
    EXPECT_EQ(info["quillmar_installed"], false);
    EXPECT_TRUE(info["quillmar_version"].is_null());
    EXPECT_TRUE(runs().empty());
}

TEST_F(Diagnostics, AiTestSucceedsWithTheModelsReply) {
    home.install_tool_double();
    Json r = ok_call("test_ai_connection");
    // Both "response" and "error" are present in the record, and the one that does not apply is
    // null.
    EXPECT_EQ(keys_of(r),
              (std::vector<std::string>{"success", "provider", "model", "response", "error", "latency_ms"}));
    EXPECT_EQ(r["success"], true);
    EXPECT_EQ(r["provider"], "current");
    EXPECT_EQ(r["model"], "default");
    EXPECT_EQ(r["response"], "OK");
    EXPECT_TRUE(r["error"].is_null());
    EXPECT_TRUE(r["latency_ms"].is_number_unsigned());
    auto journal = runs();
    // One test means one run of the agent, with no version or status query before it.
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0]["argv"], Document::parse(R"(["agent","--local","--to","+1234567890","--message","回复 OK"])"));
}

TEST_F(Diagnostics, AiTestVerdicts) {
    home.install_tool_double();
    struct Case {
        Json entry;
        bool success;
        std::string text;  // response or error
    };
    // Warning lines are dropped first, and an empty rest still counts as success. Then the text is
    // searched for error signs as plain substrings: "ERRORED" matches in spite of its case, and
    // "14030" fails because it contains 403. With exit code 1 the error is both streams joined,
    // "out" and "no key" giving "out\nno key".
    const Case cases[] = {
        {{{"stdout", "(node:1) ExperimentalWarning: fetch\r\n"}}, true, ""},
        {{{"stdout", "warn\r\nOK\r\n"}}, true, "warn\nOK"},
        {{{"stdout", "Provider ERRORED\n"}}, false, "Provider ERRORED"},
        {{{"stdout", "status 14030\n"}}, false, "status 14030"},
        {{{"stdout", "HTTP 401\n"}}, false, "HTTP 401"},
        {{{"exit", 1}, {"stdout", "out"}, {"stderr", "no key\n"}}, false, "out\nno key"},
    };
    for (const auto& c : cases) {
        control({{"agent", c.entry}});
        Json r = ok_call("test_ai_connection");
        EXPECT_EQ(r["success"], c.success) << c.entry.dump();
        // The text is expected in the field that fits the verdict, and the next line requires the
        // other field to be null.
        EXPECT_EQ(c.success ? r["response"] : r["error"], c.text) << c.entry.dump();
        EXPECT_TRUE((c.success ? r["error"] : r["response"]).is_null());
        EXPECT_TRUE(r["latency_ms"].is_number_unsigned());
    }
}

TEST_F(Diagnostics, AiTestWithoutTheTool) {
    // A missing tool is a failed test, not a failed command: the call succeeds and the record
    // carries the error.
    Json r = ok_call("test_ai_connection");
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["error"], "找不到 quillmar 命令，请确保已通过 npm install -g quillmar 安装");
}

// One row of the channel table: what the double and the env file provide, and the record expected
// from them. The name becomes part of the test name, so it must be unique and made of letters,
// digits and underscores.
struct ChannelCase {
    const char* name;
    std::string channel;
    Json status;      // control entry of "channels status"
    std::string env;  // env file content
    Json send;        // control entry of "message send" (null = the double's answer)
    bool success;
    std::string message;
    std::optional<std::string> error;  // nullopt: null; "*": the send's output as it came
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ChannelCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.name; }

// Deriving from the fixture gives the parameterised test the same home, client and helpers as the
// plain tests.
class ChannelTest : public Diagnostics, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(ChannelTest, AnswersItsRecord) {
    const auto& c = GetParam();
    home.install_tool_double();
    Json ctl = {{"channels status", c.status}};
    // A null entry must be left out rather than written, so that the double falls back to its own
    // answer to a send.
    if (!c.send.is_null()) ctl["message send"] = c.send;
    control(ctl);
    // Rows with an empty env text get no env file, which covers a channel without a test target.
    if (!c.env.empty()) home.write_file(home.config_dir() + "/env", c.env);

    Json r = ok_call("test_channel", {{"channelType", c.channel}});
    EXPECT_EQ(keys_of(r), (std::vector<std::string>{"success", "channel", "message", "error"}));
    // The channel comes back as the caller wrote it, although it is matched regardless of case and
    // lower-cased for the tool: "Telegram" stays in the record while the suggestion says
    // "--channel telegram".
    EXPECT_EQ(r["channel"], c.channel);
    EXPECT_EQ(r["success"], c.success);
    EXPECT_EQ(r["message"], c.message);
    // Three kinds of expectation: no error, the send's stdout with its line feed untouched, or a
    // fixed text.
    if (!c.error)
        EXPECT_TRUE(r["error"].is_null()) << r.dump();
    else if (*c.error == "*")
        EXPECT_EQ(r["error"], c.send["stdout"]);
    else
        EXPECT_EQ(r["error"], *c.error);
}

// The heading comes before the channel lines as in a listing, so each row that uses this also
// shows that the heading is not taken for a channel.
Json status_lines(const std::string& lines) { return {{"stdout", "Channels:\n" + lines}}; }
// Shared by the rows about sending. They set a target in the env file, so the status has to pass
// before the send can be judged.
const std::string kSlackOn = "- Slack default: enabled, configured\n";

// The first rows cover matching: wecom is looked up as WeChat, spaces in the type are ignored, and
// an empty type takes the first channel line. "unlinked" counts as linked because it contains that
// word. Telegram without a target passes with a hint naming the variable. The last rows judge the
// send's output: a messageId key is enough even when null, "ok" as the string "true" is not, a
// block that cannot be parsed fails, and text without a block fails only if it contains "failed"
// in any case. A non-zero exit fails with stderr as the error.
INSTANTIATE_TEST_SUITE_P(
    Channels, ChannelTest,
    ::testing::Values(
        ChannelCase{"wecom_alias", "wecom", status_lines("- WeChat default: enabled, configured\n"), "", nullptr, true,
                    "wecom 状态正常 (enabled, configured)", std::nullopt},
        ChannelCase{"ddingtalk_alias", "ddingtalk", status_lines("- DingTalk: enabled, configured, linked\n"), "",
                    nullptr, true, "ddingtalk 状态正常 (已链接)", std::nullopt},
        ChannelCase{"unlinked_counts_as_linked", "qqbot", status_lines("- QQBot: configured, unlinked\n"), "", nullptr,
                    true, "qqbot 状态正常 (已链接)", std::nullopt},
        ChannelCase{"configured_without_colon", "feishu", status_lines("- feishu configured\n"), "", nullptr, true,
                    "feishu 状态正常 (已配置)", std::nullopt},
        ChannelCase{"space_in_type", "q qbot", status_lines("- QQBot: configured\n"), "", nullptr, true,
                    "q qbot 状态正常 (configured)", std::nullopt},
        ChannelCase{"empty_type_takes_first_line", "", status_lines("- Discord: configured\n- Slack: x\n"), "", nullptr,
                    true, " 状态正常 (configured)", std::nullopt},
        ChannelCase{"not_configured", "Telegram", status_lines("- Telegram default: enabled, not configured\n"), "",
                    nullptr, false, "Telegram 未配置", "请运行: quillmar channels add --channel telegram"},
        ChannelCase{"status_fails", "slack", Json{{"exit", 1}, {"stderr", "bad\n"}}, "", nullptr, false, "slack 未连接",
                    "命令执行失败: bad"},
        ChannelCase{"json_not_configured", "feishu",
                    Json{{"stdout", "state:\n{\n  \"channels\": {\"feishu\": {\"configured\": false}}\n}\n"}}, "",
                    nullptr, false, "feishu 未连接", "无法解析 feishu 的状态"},
        ChannelCase{"json_linked", "Feishu",
                    Json{{"stdout", "{\n  \"channels\": {\"feishu\": {\"configured\": true, \"linked\": true}}\n}\n"}},
                    "", nullptr, true, "Feishu 状态正常 (已链接)", std::nullopt},
        ChannelCase{"no_test_target", "Telegram", status_lines("- Telegram: enabled, configured\n"), "", nullptr, true,
                    "Telegram 状态正常 (enabled, configured) - 请配置 QUILLMAR_TELEGRAM_USERID", std::nullopt},
        ChannelCase{"sent", "slack", status_lines(kSlackOn), "export QUILLMAR_SLACK_TESTCHANNELID=\"C1\"\n", nullptr,
                    true, "slack 测试消息已发送 (enabled, configured)", std::nullopt},
        ChannelCase{"null_message_id_counts", "slack", status_lines(kSlackOn),
                    "export QUILLMAR_SLACK_TESTCHANNELID=\"C1\"\n", Json{{"stdout", "{\n\"messageId\": null\n}\n"}},
                    true, "slack 测试消息已发送 (enabled, configured)", std::nullopt},
        ChannelCase{"string_ok_fails", "slack", status_lines(kSlackOn), "export QUILLMAR_SLACK_TESTCHANNELID=\"C1\"\n",
                    Json{{"stdout", "{\"ok\": \"true\"}\n"}}, false, "slack 消息发送失败", "*"},
        ChannelCase{"unparsable_block_fails", "slack", status_lines(kSlackOn),
                    "export QUILLMAR_SLACK_TESTCHANNELID=\"C1\"\n", Json{{"stdout", "{ok}\n"}}, false,
                    "slack 消息发送失败", "*"},
        ChannelCase{"failed_word_fails", "slack", status_lines(kSlackOn),
                    "export QUILLMAR_SLACK_TESTCHANNELID=\"C1\"\n", Json{{"stdout", "Send FAILED: timeout\n"}}, false,
                    "slack 消息发送失败", "*"},
        ChannelCase{"plain_text_passes", "slack", status_lines(kSlackOn),
                    "export QUILLMAR_SLACK_TESTCHANNELID=\"C1\"\n", Json{{"stdout", "queued\n"}}, true,
                    "slack 测试消息已发送 (enabled, configured)", std::nullopt},
        ChannelCase{"send_exit_code", "slack", status_lines(kSlackOn), "export QUILLMAR_SLACK_TESTCHANNELID=\"C1\"\n",
                    Json{{"exit", 2}, {"stderr", "rate limited\n"}}, false, "slack 消息发送失败", "rate limited"}),
    [](const auto& info) { return std::string(info.param.name); });

// A channel name of 10 MB is quoted cut in every text of the answers, the record's channel included.
TEST_F(Diagnostics, LongChannelNamesAreQuotedCut) {
    home.install_tool_double();
    control({{"channels status", status_lines("- Discord: configured\n")}});
    // 10u << 20 is 10 * 1048576 = 10485760 characters, the number quoted in the cut text. The
    // first 300 characters are kept.
    const std::string name(10u << 20, 'x');
    const std::string cut = std::string(300, 'x') + "…(已截断，共 10485760 个字符)";
    Json r = ok_call("test_channel", {{"channelType", name}});
    EXPECT_EQ(r["channel"], cut);
    // A cut copy of the name takes about 340 bytes, so the bound leaves room for four of them but
    // not for a single uncut one.
    EXPECT_LT(r.dump().size(), 1500u);
    auto login = client.call("start_channel_login", {{"channelType", name}});
    EXPECT_EQ(login.error(), "不支持 " + cut + " 的登录向导");
}

TEST_F(Diagnostics, ChannelTestSendsTheTimestampedMessageToTheTarget) {
    home.install_tool_double();
    control({{"channels status", status_lines("- Discord: enabled, configured\n")}});
    // The variable is set but empty, which is not the same as missing: a missing one would end the
    // test after the status query.
    home.write_file(home.config_dir() + "/env", "export QUILLMAR_DISCORD_TESTCHANNELID=\"\"\n");
    Json r = ok_call("test_channel", {{"channelType", "Discord"}});
    EXPECT_EQ(r["success"], true) << r.dump();
    auto journal = runs();
    // The first run is the status query and the second the send, hence index 1 below. The size is
    // asserted before that access.
    ASSERT_EQ(journal.size(), 2u);
    const auto& argv = journal[1]["argv"];
    ASSERT_EQ(argv.size(), 9u) << argv.dump();
    EXPECT_EQ(argv[0], "message");
    // The tool gets the channel in lower case although the call said "Discord".
    EXPECT_EQ(argv[3], "discord");
    EXPECT_EQ(argv[5], "");  // an empty target is still sent to
    // MatchesRegex has to match the whole text, so nothing may follow the time. Only the shape of
    // the time is checked, because this fixture does not fix the clock.
    EXPECT_THAT(argv[7].get<std::string>(),
                ::testing::MatchesRegex("🤖 Quillmar 测试消息\n\n✅ 连接成功！\n⏰ "
                                        "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
    EXPECT_EQ(argv[8], "--json");
}

TEST_F(Diagnostics, ConfiguredChannelsWithoutTargetsSendNothing) {
    home.install_tool_double();
    control({{"channels status", status_lines("- Feishu: enabled, configured\n")}});
    ok_call("test_channel", {{"channelType", "feishu"}});
    // The single run is the status query. Success is reported from it alone.
    EXPECT_EQ(runs().size(), 1u);
}

TEST_F(Diagnostics, ChannelLoginAlwaysFails) {
    home.install_tool_double();
    // The plugin is enabled before the command fails, so the failing call still has an effect,
    // which the journal shows.
    auto a = client.call("start_channel_login", {{"channelType", "whatsapp"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error(), "Windows 暂不支持自动启动终端，请手动运行: quillmar channels login --channel whatsapp");
    auto journal = runs();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0]["argv"], Document::parse(R"(["plugins","enable","whatsapp"])"));

    // Unlike the channel test, the login compares the type with its case. "WhatsApp" is refused
    // before the tool is started, so the journal stays at one run.
    a = client.call("start_channel_login", {{"channelType", "WhatsApp"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error(), "不支持 WhatsApp 的登录向导");
    EXPECT_EQ(runs().size(), 1u);

    // A missing argument is refused with a message naming both the argument and the command, not
    // with the wizard's own text.
    a = client.call("start_channel_login");
    EXPECT_THAT(a.error(), StartsWith("invalid args `channelType` for command `start_channel_login`"));
}

}  // namespace
