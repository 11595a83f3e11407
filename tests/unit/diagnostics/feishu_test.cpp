// The Feishu onboarding session against the onboarding tool double, run through the sandbox npm.

#include <filesystem>
#include <future>

#include <gmock/gmock.h>

#include "manual_clock.h"
#include "service_test_support.h"

using qh::Json;
using qh::testing::any_contains;
using qh::testing::wait_until;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Member order matters: resources is built from home, so home must be declared first, and the
// client comes last so that it is destroyed while the log, the home and the clock still exist.
class Onboarding : public ::testing::Test {
protected:
    qh::testing::UseManualClock clock;  // the pause before the automatic Enter takes no time
    qh::testing::TempHome home;
    std::string resources = home.home() + "/resources";
    qh::testing::LogCapture log;
    qh::testing::TestClient client{qh::commands::register_diagnostics_commands, 2};

    void SetUp() override {
        qh::testing::keep_npm_offline();
        qh::testing::install_sandbox_node(home);
        qh::testing::pack_lark_tools(resources);
        client.set_resource_dir(resources);
    }

    // Sets how the next tool run behaves, so it has to be called before the start it is meant for.
    void control(const Json& c) { home.write_file(home.double_dir() + "/lark-control.json", c.dump()); }
    qh::testing::Answer call(const std::string& name, const qh::Document& args = qh::Document::object()) {
        return client.call(name, args);
    }
    std::vector<std::string> logs() { return qh::testing::strings_of(client.events().payloads("feishu-install-log")); }
    // Events of the whole test are collected, not those of the current session. A second session
    // therefore waits for two exits and compares both texts.
    std::vector<std::string> exits() {
        return qh::testing::strings_of(client.events().payloads("feishu-install-exit"));
    }
    // Output arrives while the test goes on, so tests poll for it instead of reading the log once
    // after a start.
    bool wait_log(const std::string& part) {
        return wait_until([&] { return any_contains(logs(), part); });
    }
    bool wait_exits(std::size_t n) {
        return wait_until([&] { return exits().size() >= n; });
    }
    // The bytes the tool read from its input, or an empty string if it has not written the file.
    std::string received() {
        std::string path = home.double_dir() + "/lark-stdin.bin";
        return std::filesystem::exists(path) ? home.read_file(path) : "";
    }
    // One document per non-empty line of the journal. A missing file means that the tool never
    // ran.
    std::vector<qh::Document> runs() {
        std::vector<qh::Document> out;
        std::string path = home.double_dir() + "/lark-journal.jsonl";
        if (!std::filesystem::exists(path)) return out;
        std::istringstream in(home.read_file(path));
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(qh::Document::parse(line));
        return out;
    }
    // Sending input is the probe for an idle session. If a session were open, the probe would put
    // an "x" into its tool's input.
    void expect_no_session() {
        EXPECT_EQ(call("send_feishu_install_input", {{"input", "x"}}).error(), "没有正在运行的安装进程");
    }
};

TEST_F(Onboarding, StreamsOutputAnswersThePromptAndReportsTheExitOnce) {
    auto started = call("start_feishu_interactive_install");
    ASSERT_TRUE(started.ok) << started.error();
    EXPECT_TRUE(started.value.is_null());
    ASSERT_TRUE(wait_exits(1));
    EXPECT_THAT(exits(), ElementsAre("安装完成"));

    auto out = logs();
    EXPECT_TRUE(any_contains(out, "? 请选择操作 (Use arrow keys)"));
    EXPECT_TRUE(any_contains(out, "已选择: \"\""));  // the automatic Enter reached the tool
    EXPECT_TRUE(any_contains(out, "https://open.feishu.cn/page/quillmar-onboard?step=authorize"));
    EXPECT_THAT(out, ::testing::Contains("[lark] verbose: install --verbose"));  // one stderr line, no line end
    // Exactly one line feed: the prompt was answered once, and nothing else was written to the
    // tool.
    EXPECT_EQ(received(), "\n");
    EXPECT_TRUE(log.has("[飞书安装] 检测到提示，自动发送 Enter"));

    auto journal = runs();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0]["argv"], qh::Document::parse(R"(["install","--verbose"])"));
    EXPECT_EQ(journal[0]["env"]["FORCE_COLOR"], "1");
    EXPECT_EQ(journal[0]["env"]["TERM"], "xterm");
    // The sandbox's bin directory has to be on the child's PATH; its position there is not
    // checked.
    EXPECT_THAT(journal[0]["env"]["PATH"].get<std::string>(), HasSubstr(home.config_dir() + "/sandbox/node/bin"));

    // the session is idle again: a new one starts, and its non-zero exit is reported once more
    control({{"prompt", false}, {"exit", 1}});
    ASSERT_TRUE(call("start_feishu_interactive_install").ok);
    // The count includes the first session's exit, so waiting for one would return at once.
    ASSERT_TRUE(wait_exits(2));
    EXPECT_THAT(exits(), ElementsAre("安装完成", "安装进程异常退出"));
}

TEST_F(Onboarding, ForwardsInputWords) {
    control({{"prompt", false}, {"lines", 1}});
    ASSERT_TRUE(call("start_feishu_interactive_install").ok);
    ASSERT_TRUE(wait_log("open.feishu.cn"));
    // The order matters. With "lines" set to 1 the tool ends after one complete line, and only the
    // lower-case "enter" sends a line feed, so it must come last. "Enter" is passed on as plain
    // text.
    for (const char* word : {"abc", "up", "down", "Enter", "enter"}) {
        auto a = call("send_feishu_install_input", {{"input", word}});
        EXPECT_TRUE(a.ok) << word << ": " << a.error();
        EXPECT_TRUE(a.value.is_null());
    }
    ASSERT_TRUE(wait_exits(1));
    // The words arrive joined, with nothing added between them: abc, ESC [A for up, ESC [B for
    // down, the literal Enter, then the line feed.
    EXPECT_EQ(received(), "abc\x1b[A\x1b[BEnter\n");
    EXPECT_TRUE(any_contains(logs(), "收到: abc\x1b[A\x1b[BEnter"));
    expect_no_session();
}

TEST_F(Onboarding, OneSessionAtATime) {
    // With "until_eof" the tool runs until its input is closed, so the session cannot end by
    // itself between the competing starts.
    control({{"prompt", false}, {"until_eof", true}});
    auto first = std::async(std::launch::async, [&] { return call("start_feishu_interactive_install"); });
    auto second = std::async(std::launch::async, [&] { return call("start_feishu_interactive_install"); });
    // Either start may win, so the answers are only counted: one opens the session and the other
    // gets the error.
    std::vector<qh::testing::Answer> answers{first.get(), second.get()};
    int opened = 0;
    for (const auto& a : answers) {
        if (a.ok)
            ++opened;
        else
            EXPECT_EQ(a.error(), "安装进程已在运行中");
    }
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(call("start_feishu_interactive_install").error(), "安装进程已在运行中");
    ASSERT_TRUE(wait_log("open.feishu.cn"));
    // The refused starts were turned away before they launched a tool.
    EXPECT_EQ(runs().size(), 1u);

    // stop closes the tool's input; the tool ends on its own and its end is still reported
    EXPECT_TRUE(call("stop_feishu_install").value.is_null());
    // The session is free as soon as stop returns, before the exit of the tool is awaited below.
    expect_no_session();
    ASSERT_TRUE(wait_exits(1));
    EXPECT_TRUE(any_contains(logs(), "输入已结束"));
    EXPECT_THAT(exits(), ElementsAre("安装完成"));
    EXPECT_TRUE(call("stop_feishu_install").ok);  // idle stop
}

TEST_F(Onboarding, AnOldChildLeavesTheNewSessionAlone) {
    // the first tool outlives its stop and prints a prompt once the second session is open
    control({{"prompt", false}, {"until_eof", true}, {"hold_ms", 1500}, {"final_text", "? 选择机器人\n"}});
    ASSERT_TRUE(call("start_feishu_interactive_install").ok);
    ASSERT_TRUE(wait_log("open.feishu.cn"));
    ASSERT_TRUE(call("stop_feishu_install").ok);

    control({{"prompt", false}, {"until_eof", true}});
    // Accepted while the first tool is still in its hold time: the old process does not block a
    // new session.
    ASSERT_TRUE(call("start_feishu_interactive_install").ok);
    // This first exit belongs to the old tool, since the new one waits for the end of its input.
    ASSERT_TRUE(wait_exits(1));
    EXPECT_TRUE(any_contains(logs(), "? 选择机器人"));

    // the new session's input is still in place and got no Enter from the old reader
    EXPECT_TRUE(call("send_feishu_install_input", {{"input", "x"}}).ok);
    ASSERT_TRUE(call("stop_feishu_install").ok);
    ASSERT_TRUE(wait_exits(2));
    // Only the "x" arrived. An Enter sent for the old tool's prompt would show up here as an
    // additional line feed.
    EXPECT_EQ(received(), "x");
    EXPECT_FALSE(log.has("自动发送 Enter"));
}

TEST_F(Onboarding, InvalidBytesOnTheErrorStreamDoNotEndItsReading) {
    control({{"prompt", false}, {"stderr_b64", "YmFkIP8gbGluZQpuZXh0Cg=="}});  // "bad \xff line\nnext\n"
    ASSERT_TRUE(call("start_feishu_interactive_install").ok);
    ASSERT_TRUE(wait_exits(1));
    ASSERT_TRUE(wait_log("[lark] verbose"));
    auto out = logs();
    // The byte FF cannot occur in UTF-8 and is replaced by U+FFFD, which is EF BF BD. The rest of
    // the line and the line after it are kept.
    EXPECT_THAT(out, ::testing::Contains("bad \xEF\xBF\xBD line"));
    EXPECT_THAT(out, ::testing::Contains("next"));
    EXPECT_THAT(out, ::testing::Contains("[lark] verbose: install --verbose"));
}

TEST_F(Onboarding, StartFailuresLeaveTheSessionIdle) {
    // The first failure comes before any process is started: the tool package is not in the
    // resource directory.
    client.set_resource_dir(home.home() + "/empty");
    EXPECT_EQ(call("start_feishu_interactive_install").error(),
              "未找到本地飞书配置工具包 (larksuite-quillmar-lark-tools.tgz)，请确保 resources 目录完整");
    EXPECT_TRUE(log.has("[飞书安装] ✗ 未找到本地工具包 (larksuite-quillmar-lark-tools.tgz)"));
    expect_no_session();

    client.set_resource_dir(resources);
    // The package is found now, but the program that should run it is gone, so this failure comes
    // from starting the process.
    std::filesystem::remove(home.config_dir() + "/sandbox/node/bin/npm");
    EXPECT_THAT(call("start_feishu_interactive_install").error(), ::testing::StartsWith("无法启动安装进程: "));
    expect_no_session();
    // A failed start is told only through its answer. Neither attempt may send a log or exit event
    // to the pages.
    EXPECT_TRUE(client.events().events().empty());
}

}  // namespace
