// Pure text rules of the diagnostics and the onboarding session.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/diagnostics/diagnostics.h"
#include "core/text.h"
#include "commands/diagnostics/feishu.h"

namespace diag = qh::commands::diagnostics;
namespace feishu = qh::commands::feishu;

namespace {

TEST(ExtractJson, FindsTheBlockOrNothing) {
    struct Case {
        std::string text;
        std::optional<std::string> block;
    };
    // Whole lines are answered, from a start line to an end line, after terminal sequences are
    // removed. In the third case the lone "[" line does not start the block, so the answer begins
    // with the first object but still includes the closing "]".
    const Case cases[] = {
        {"Sending...\n{\n  \"ok\": true\n}\nDone.\n", "{\n  \"ok\": true\n}"},
        {"[1,2]\n", std::nullopt},  // starts a block, nothing ends one
        {"[\n  {\"a\": 1},\n  {\"b\": 2}\n]\n", "  {\"a\": 1},\n  {\"b\": 2}\n]"},
        {"\x1b[32m{\"ok\":true}\x1b[0m\r\n", "{\"ok\":true}"},
        {"}\n{\n", std::nullopt},  // end before start
        {"", std::nullopt},
        {"[info] ready\n", std::nullopt},        // "[" followed by a letter is no start
        {"  {\"x\": 1}  \n", "  {\"x\": 1}  "},  // the lines are answered untrimmed
        {"\x1b[1;31", std::nullopt},             // an unfinished sequence drops the rest
        {"\x1b(\n{\"a\":1}", "{\"a\":1}"},       // ESC + other char: only the ESC goes
    };
    for (const auto& c : cases) EXPECT_EQ(diag::extract_json_from_output(c.text), c.block) << c.text;
}

TEST(AgentOutput, DropsWarningLinesAndJoinsWithLineFeeds) {
    EXPECT_EQ(diag::clean_agent_output("(node:1) ExperimentalWarning: x\r\nOK\r\nsecond\n"), "OK\nsecond");
    EXPECT_EQ(diag::clean_agent_output("ExperimentalWarning a\nExperimentalWarning b\n"), "");
    // Only warning lines are dropped; an empty line between others stays.
    EXPECT_EQ(diag::clean_agent_output("a\n\nb"), "a\n\nb");
    EXPECT_EQ(qh::text::split_lines("a\r\nb\n"), (std::vector<std::string>{"a", "b"}));
    // A carriage return ends a line only together with a line feed; alone it is part of the text.
    EXPECT_EQ(qh::text::split_lines("a\rb\n"), (std::vector<std::string>{"a\rb"}));
}

TEST(VerOutput, TakesTheBracketedVersion) {
    // The Chinese label before the number is removed, while the English "Version" in the next case
    // stays in the result.
    EXPECT_EQ(diag::parse_ver_output("\nMicrosoft Windows [版本 10.0.19045.5011]\n"), "10.0.19045.5011");
    EXPECT_EQ(diag::parse_ver_output("Microsoft Windows [Version 10.0.19045.5011]"), "Version 10.0.19045.5011");
    EXPECT_EQ(diag::parse_ver_output("no brackets"), "no brackets");
    // Both brackets are there but in the wrong order, so the text comes back unchanged, as it does
    // without brackets.
    EXPECT_EQ(diag::parse_ver_output("a ] b ["), "a ] b [");
}

TEST(PromptRule, NeedsAWordOfEachGroup) {
    struct Case {
        const char* text;
        bool prompt;
    };
    // A mark such as "?" or "❯" is not enough, as "? 请输入名称" shows, and neither is a choice word
    // alone, as "请选择操作" shows. Only text with both gets the automatic Enter.
    const Case cases[] = {
        {"? 请选择操作", true},
        {"❯ 新建机器人", true},
        {"(Use arrow keys) choose an action", true},
        {"? which bot", true},
        {"? 请输入名称", false},
        {"请选择操作", false},
        {"\x1b[?25l选择机器人", true},  // the "?" of a cursor sequence counts
        {"? Bot", false},               // case-sensitive
    };
    for (const auto& c : cases) EXPECT_EQ(feishu::is_prompt(c.text), c.prompt) << c.text;
}

// Only the exact lower-case words are translated. Other text passes through unchanged and without
// a line feed, so a typed answer needs a separate "enter" to be submitted.
TEST(InputWords, MapToTheirBytes) {
    EXPECT_EQ(feishu::input_bytes("up"), "\x1b[A");
    EXPECT_EQ(feishu::input_bytes("down"), "\x1b[B");
    EXPECT_EQ(feishu::input_bytes("enter"), "\n");
    EXPECT_EQ(feishu::input_bytes("Enter"), "Enter");
    EXPECT_EQ(feishu::input_bytes("y"), "y");
    EXPECT_EQ(feishu::input_bytes("应用"), "应用");
}

}  // namespace
