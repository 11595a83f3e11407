/*
 * Checks string rules for Windows with literal input: finding the process ID in a netstat line,
 * deciding how a located tool is started, quoting arguments for a command line, and normalizing
 * paths. Each test hands text to functions of the one namespace and compares what comes back. The
 * tests share no state and start no process, so they can run in any order.
 */
#include "platform/windows_rules.h"

#include <gtest/gtest.h>

namespace wr = qh::platform::windows_rules;

TEST(NetstatRule, ListeningLinesForThePort) {
    struct Case {
        const char* line;
        std::optional<std::uint32_t> pid;
    };
    // The PID must fit an unsigned 32-bit number: 4294967295 is accepted and 4294967296, one more,
    // is not. A leading plus is allowed, a minus or a lone plus is not. The state word must match
    // LISTENING exactly, case included. In the ESTABLISHED row 18789 is the remote port, so it
    // does not count.
    const Case cases[] = {
        {"  TCP    0.0.0.0:18789          0.0.0.0:0              LISTENING       4242", 4242},
        {"  TCP    [::]:18789             [::]:0                 LISTENING       4242\r", 4242},
        {"  TCP    127.0.0.1:18789        0.0.0.0:0              LISTENING       +4242", 4242},
        {"  TCP    0.0.0.0:18789          0.0.0.0:0              LISTENING       4294967295", 4294967295u},
        // Unicode white space separates fields too (U+3000 before the PID).
        {"TCP 0.0.0.0:18789 0.0.0.0:0 LISTENING\xE3\x80\x80"
         "77",
         77},
        {"  TCP    127.0.0.1:51000        127.0.0.1:18789        ESTABLISHED     4242", std::nullopt},
        {"  TCP    0.0.0.0:18789          0.0.0.0:0              LISTENING       abc", std::nullopt},
        {"  TCP    0.0.0.0:18789          0.0.0.0:0              LISTENING       -5", std::nullopt},
        {"  TCP    0.0.0.0:18789          0.0.0.0:0              LISTENING       4294967296", std::nullopt},
        {"  TCP    0.0.0.0:18789          0.0.0.0:0              LISTENING       +", std::nullopt},
        {"  TCP    0.0.0.0:18789          0.0.0.0:0              ABHÖREN         4242", std::nullopt},
        {"  TCP    0.0.0.0:8080           0.0.0.0:0              LISTENING       4242", std::nullopt},
        {"  TCP    0.0.0.0:18789          0.0.0.0:0              listening       4242", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wr::netstat_listening_pid(c.line, 18789), c.pid) << c.line;
    }
}

TEST(ToolInvocation, CmdSuffixRunsThroughCmd) {
    auto cmd = wr::tool_invocation("C:\\Program Files\\nodejs\\quillmar.cmd", {"--version"});
    EXPECT_EQ(cmd.program, "cmd");
    EXPECT_EQ(cmd.args, (std::vector<std::string>{"/c", "C:\\Program Files\\nodejs\\quillmar.cmd", "--version"}));

    // None of these ends in a lower-case ".cmd", so each runs directly with its arguments
    // untouched. The upper-case suffix and the bare name "cmd" mark the edges of that rule.
    for (const char* located : {"quillmar", "quillmar.CMD", "cmd", "/usr/local/bin/quillmar"}) {
        auto direct = wr::tool_invocation(located, {"a", "b"});
        EXPECT_EQ(direct.program, located);
        EXPECT_EQ(direct.args, (std::vector<std::string>{"a", "b"}));
    }
}

TEST(CommandLineQuoting, FollowsArgvRules) {
    struct Case {
        const char* arg;
        const char* quoted;
    };
    // Only white space or an empty argument brings surrounding quotes. Backslashes are doubled
    // only before a quote: two backslashes and a quote become 2 * 2 + 1 = 5 backslashes and the
    // quote. The last backslash of "C:\a dir\" is doubled too, or it would escape the closing
    // quote.
    const Case cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a\tb", "\"a\tb\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"q\"", "q\\\""},
        {"C:\\dir\\file", "C:\\dir\\file"},
        {"C:\\a dir\\", "\"C:\\a dir\\\\\""},
        {"a\\\\\"b", "a\\\\\\\\\\\"b"},
    };
    for (const auto& c : cases) EXPECT_EQ(wr::quote_argument(c.arg), c.quoted) << c.arg;
    // The empty last argument must stay visible as a pair of quotes, or the started program would
    // receive one argument fewer.
    EXPECT_EQ(wr::join_command_line({"/c", "C:\\x y\\t.cmd", ""}), "/c \"C:\\x y\\t.cmd\" \"\"");
}

TEST(WindowsPathNormalisation, StripsExtendedPrefixAndTurnsSlashes) {
    // The extended prefix stands here twice in a row, and both copies must go.
    EXPECT_EQ(wr::normalize_path_string("\\\\?\\\\\\?\\D:\\a\\b.tgz"), "D:/a/b.tgz");
    EXPECT_EQ(wr::normalize_path_string("D:\\a\\b.tgz"), "D:/a/b.tgz");
    EXPECT_EQ(wr::normalize_path_string("\\\\?\\C:\\Program Files\\App\\resources\\x.tgz"),
              "C:/Program Files/App/resources/x.tgz");
    EXPECT_EQ(wr::normalize_path_string("/already/forward.tgz"), "/already/forward.tgz");
}
