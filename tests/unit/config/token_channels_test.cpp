// The gateway token, the dashboard address and the messaging channels.

#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "config_test_support.h"

namespace qh::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Gives the file's inode number, which changes when a file is replaced by a new one under the same
// name. If stat fails, the expectation reports it and the zeroed struct makes the result 0.
ino_t inode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_ino;
}

using TokenTest = ConfigTest;

// The first call creates and stores a token, and the second must return the same one without
// touching the file. The log is not cleared in between, so the final checks cover both calls.
TEST_F(TokenTest, CreatesOnceAndThenAnswersTheStoredToken) {
    std::string token = ok_call("get_or_create_gateway_token").value.get<std::string>();
    // 48 hex digits stand for 24 bytes.
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{48}"))) << token;
    // The token can be pasted into the JSON text unescaped because the check above allows only hex
    // digits. The exact comparison also shows that nothing besides the gateway section is written.
    EXPECT_EQ(config_doc(),
              Document::parse(R"({"gateway":{"auth":{"mode":"token","token":")" + token + R"("},"mode":"local"}})"));
    EXPECT_TRUE(log.has("[Gateway Token] 生成新 Token: ***..."));
    EXPECT_TRUE(log.has("[Gateway Token] ✓ Token 已保存到配置"));

    const std::string before = read_config();
    // Equal content alone would not reveal a save that replaced the file with identical bytes, so
    // the inode is compared as well.
    const ino_t inode = inode_of(config_path());
    EXPECT_EQ(ok_call("get_or_create_gateway_token").value, token);
    EXPECT_EQ(read_config(), before);
    EXPECT_EQ(inode_of(config_path()), inode);  // not rewritten
    EXPECT_TRUE(log.has("[Gateway Token] ✓ 使用现有 Token"));
    EXPECT_FALSE(log.has(token));
    // Not even the first eight characters may be logged, so a shortened token in a message would
    // fail too.
    EXPECT_FALSE(log.has(token.substr(0, 8)));
}

// Any non-empty string counts as a usable token, even a single blank or one with URL characters.
// An empty string, a number, an object or a gateway that is not an object leads to a new token.
TEST_F(TokenTest, UnusableTokensAreReplacedAndUsableOnesKept) {
    struct Case {
        const char* doc;
        bool replaced;
    } cases[] = {
        {R"({"gateway":{"auth":{"token":""}}})", true},
        {R"({"gateway":{"auth":{"token":5}}})", true},
        {R"({"gateway":{"auth":{"token":{}}}})", true},
        {R"({"gateway":"text"})", true},
        {R"({"gateway":{"auth":{"token":" "},"mode":"remote"}})", false},
        {R"({"gateway":{"auth":{"token":"a&b#c?d"}}})", false},
    };
    for (const auto& c : cases) {
        write_config(c.doc);
        std::string token = ok_call("get_or_create_gateway_token").value.get<std::string>();
        Document doc = config_doc();
        if (c.replaced) {
            EXPECT_EQ(token.size(), 48u) << c.doc;
            EXPECT_EQ(doc["gateway"]["auth"]["token"], token);
            // A new token also sets both modes, so that the stored section is complete whatever it
            // held before.
            EXPECT_EQ(doc["gateway"]["auth"]["mode"], "token");
            EXPECT_EQ(doc["gateway"]["mode"], "local");
        } else {
            // When the token is kept, the document must stay as it was. For the blank token this
            // includes the mode "remote", which is not turned into "local".
            EXPECT_EQ(doc, Document::parse(c.doc)) << c.doc;
            EXPECT_EQ(token, doc["gateway"]["auth"]["token"]);
        }
    }
}

// The token goes into the address exactly as stored, so "&" and "#" are not percent-encoded. The
// log shows the same address with the token masked.
TEST_F(TokenTest, DashboardUrlCarriesTheTokenUnescapedAndLogsNoToken) {
    write_config(R"({"gateway":{"auth":{"token":"a&b#c"}}})");
    EXPECT_EQ(ok_call("get_dashboard_url").value, "http://localhost:18789?token=a&b#c");
    EXPECT_TRUE(log.has("[Dashboard URL] 获取 Dashboard URL..."));
    EXPECT_TRUE(log.has("[Dashboard URL] ✓ URL: http://localhost:18789?token=***..."));
    EXPECT_FALSE(log.has("a&b#c"));

    // With the file gone, asking for the address has to create and store a token first. The
    // document is therefore read only after the call and compared with the address returned.
    std::filesystem::remove(config_path());
    std::string url = ok_call("get_dashboard_url").value.get<std::string>();
    EXPECT_EQ(url, "http://localhost:18789?token=" + config_doc()["gateway"]["auth"]["token"].get<std::string>());
}

// A lone brace is not valid JSON. Both commands must pass on the load error and leave the file as
// it is, since creating a token here would overwrite what the user had.
TEST_F(TokenTest, LoadFailureFailsBoth) {
    write_config("{");
    EXPECT_THAT(failed_call("get_or_create_gateway_token"), StartsWith("解析配置文件失败: "));
    EXPECT_THAT(failed_call("get_dashboard_url"), StartsWith("解析配置文件失败: "));
    EXPECT_EQ(read_config(), "{");
}

// --- channels ---------------------------------------------------------------------------

using ChannelsTest = ConfigTest;

// Finds a row by its id. For an unknown id it returns null, and indexing that gives null again, so
// a missing row shows up as a failed comparison in the caller.
Json channel_row(const Json& rows, const std::string& id) {
    for (const auto& r : rows)
        if (r["id"] == id) return r;
    return nullptr;
}

// Wraps the settings in the argument that save_channel_config expects. The outer enabled flag is
// false in each call, so an "enabled":true found in the saved document cannot have come from it.
Document channel(const std::string& id, const std::string& type, const Document& config) {
    return {{"channel", {{"id", id}, {"channel_type", type}, {"enabled", false}, {"config", config}}}};
}

TEST_F(ChannelsTest, EmptyHomeListsNineChannelsOff) {
    Json rows = ok_call("get_channels_config").value;
    // Asserted because types[3] is read below.
    ASSERT_EQ(rows.size(), 9u);
    std::vector<std::string> ids, types;
    for (const auto& r : rows) {
        ids.push_back(r["id"]);
        types.push_back(r["channel_type"]);
        EXPECT_EQ(r["enabled"], false);
        EXPECT_EQ(r["config"], Json::object());
        EXPECT_EQ(r.begin().key(), "id");  // declared key order
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"telegram", "discord", "slack", "quillmar-lark", "qqbot", "whatsapp",
                                             "imessage", "wecom", "ddingtalk"}));
    // The id and the type are separate: the row quillmar-lark has the type feishu.
    EXPECT_EQ(types[3], "feishu");
    EXPECT_TRUE(log.has("[渠道配置] ✓ 返回 9 个渠道配置"));
}

// Rows combine the document with the test targets from the env file. A channel is on when its flag
// is true or when it has settings, and anything that is not an object counts as no settings.
TEST_F(ChannelsTest, RowsReadSettingsFlagsAndTestTargets) {
    home.write_file(env_path(), "export QUILLMAR_TELEGRAM_USERID=\"42\"\nexport QUILLMAR_SLACK_TESTCHANNELID=\"C1\"\n");
    write_config(R"({"channels":{
        "telegram": {"userId": "from-doc", "botToken": "t"},
        "discord": {"enabled": false, "token": "x"},
        "slack": {"enabled": true},
        "quillmar-lark": {"appId": "cli"},
        "qqbot": {"enabled": "yes"},
        "whatsapp": "not an object"}})");
    Json rows = ok_call("get_channels_config").value;
    // Both sources give a userId, and 42 from the env file wins over "from-doc".
    EXPECT_EQ(channel_row(rows, "telegram")["config"], Json({{"botToken", "t"}, {"userId", "42"}}));
    EXPECT_EQ(channel_row(rows, "telegram")["enabled"], true);
    EXPECT_EQ(channel_row(rows, "discord")["enabled"], true);  // settings present
    // The enabled flag is reported in its own field and is taken out of the settings.
    EXPECT_EQ(channel_row(rows, "discord")["config"], Json({{"token", "x"}}));
    EXPECT_EQ(channel_row(rows, "slack")["config"], Json({{"testChannelId", "C1"}}));
    EXPECT_EQ(channel_row(rows, "quillmar-lark")["config"], Json({{"appId", "cli"}}));
    EXPECT_EQ(channel_row(rows, "quillmar-lark")["enabled"], true);
    // The string "yes" is not a boolean, and there are no other settings that could turn the
    // channel on.
    EXPECT_EQ(channel_row(rows, "qqbot")["enabled"], false);
    EXPECT_EQ(channel_row(rows, "whatsapp")["enabled"], false);

    write_config(R"({"channels":{"slack":{"enabled":true},"feishu":"text","quillmar-lark":{"appId":"cli"}}})");
    rows = ok_call("get_channels_config").value;
    EXPECT_EQ(channel_row(rows, "slack")["enabled"], true);
    EXPECT_EQ(channel_row(rows, "quillmar-lark")["enabled"], false);  // feishu present but no object
    // Once a feishu key exists, it decides the row even if it is unusable; the settings under
    // quillmar-lark are not used as a fallback.
    EXPECT_EQ(channel_row(rows, "quillmar-lark")["config"], Json::object());

    // With channels as an array the document has nothing to offer, but the targets in the env file
    // still reach their rows.
    write_config(R"({"channels":[1,2]})");
    rows = ok_call("get_channels_config").value;
    EXPECT_EQ(channel_row(rows, "telegram")["config"], Json({{"userId", "42"}}));
    EXPECT_EQ(channel_row(rows, "discord")["enabled"], false);
}

// Test targets go to the env file and the remaining settings to the document, where they replace
// the channel's old entry.
TEST_F(ChannelsTest, SaveSplitsTestTargetsIntoTheEnvFile) {
    write_config(R"({"channels":{"telegram":{"old":"gone"}},"other":1})");
    Answer a = ok_call("save_channel_config",
                       channel("telegram", "telegram",
                               {{"userId", "1001"}, {"botToken", "123:abc"}, {"testChatId", 7}, {"enabled", false}}));
    EXPECT_EQ(a.value, "telegram 配置已保存");
    // The exact match shows that testChatId left no entry here. Its value is the number 7, not a
    // string, and it is missing from the document as well.
    EXPECT_EQ(home.read_file(env_path()), "export QUILLMAR_TELEGRAM_USERID=\"1001\"");
    Document doc = config_doc();
    // An enabled flag among the settings is kept, so this channel stays false.
    EXPECT_EQ(doc["channels"]["telegram"], Document::parse(R"({"botToken":"123:abc","enabled":false})"));
    EXPECT_EQ(doc["other"], 1);
    EXPECT_TRUE(log.has("[保存渠道配置] ✓ telegram 配置保存成功"));

    // The id keys the document and the env entry; the type names the answer.
    a = ok_call("save_channel_config", channel("my-chan", "discord", {{"testChannelId", "C9"}}));
    EXPECT_EQ(a.value, "discord 配置已保存");
    // The only setting was a test target, so nothing remains but the flag, which defaults to true
    // when the settings do not contain it.
    EXPECT_EQ(config_doc()["channels"]["my-chan"], Document::parse(R"({"enabled":true})"));
    // The id is put in upper case for the env key, and its dash is kept.
    EXPECT_THAT(home.read_file(env_path()), HasSubstr("export QUILLMAR_MY-CHAN_TESTCHANNELID=\"C9\""));
}

TEST_F(ChannelsTest, FeishuSaveLeavesTheDocumentAlone) {
    // The single line and the order of b before a are there to expose a rewrite: a save would at
    // least change the layout, as the clear test below shows.
    const std::string text = "{\"channels\": {\"b\": 1, \"a\": 2}}";
    write_config(text);
    Answer a = ok_call("save_channel_config", channel("quillmar-lark", "feishu", {{"appId", "x"}}));
    EXPECT_EQ(a.value, "飞书配置由官方工具处理");
    EXPECT_EQ(read_config(), text);
    EXPECT_TRUE(log.has("[保存渠道配置] 跳过 quillmar-lark 配置保存，由官方法工具处理"));
}

// Each wecom save forces bot.dm to the open policy, whatever was passed in.
TEST_F(ChannelsTest, WecomGetsOpenDirectMessages) {
    ok_call("save_channel_config", channel("wecom", "wecom", {{"corpId", "c"}}));
    EXPECT_EQ(config_doc()["channels"]["wecom"],
              Document::parse(R"({"bot":{"dm":{"policy":"open"}},"corpId":"c","enabled":true})"));
    ok_call("save_channel_config",
            channel("wecom", "wecom", {{"bot", {{"name", "n"}, {"dm", {{"policy", "closed"}, {"x", 1}}}}}}));
    // The dm object is replaced as a whole, so "closed" and "x" are gone while the bot's name
    // stays. corpId from the first save is gone too, because the entry is not merged.
    EXPECT_EQ(config_doc()["channels"]["wecom"],
              Document::parse(R"({"bot":{"dm":{"policy":"open"},"name":"n"},"enabled":true})"));
    // A bot that is not an object is replaced by one holding only the policy.
    ok_call("save_channel_config", channel("wecom", "wecom", {{"bot", "text"}}));
    EXPECT_EQ(config_doc()["channels"]["wecom"]["bot"], Document::parse(R"({"dm":{"policy":"open"}})"));
}

// The env file is written before the document, so a refused test target stops the save and leaves
// both files as they were. The line break in this value would otherwise start a second export
// line.
TEST_F(ChannelsTest, TestTargetThatCannotBeStoredFailsBeforeTheSave) {
    write_config(R"({"channels":{}})");
    std::string err = failed_call("save_channel_config",
                                  channel("telegram", "telegram", {{"userId", "1\nexport PATH=/evil"}, {"k", "v"}}));
    EXPECT_THAT(err, StartsWith("保存环境变量失败: "));
    EXPECT_EQ(read_config(), R"({"channels":{}})");
    EXPECT_FALSE(std::filesystem::exists(env_path()));
    // An id with white space would make a broken env key.
    EXPECT_THAT(failed_call("save_channel_config", channel("a b", "x", {{"userId", "1"}})),
                StartsWith("保存环境变量失败: "));
}

// Clearing quillmar-lark removes the feishu entry too, because both keys belong to that channel.
// Test targets in the env file are left in place.
TEST_F(ChannelsTest, ClearRemovesOnlyTheChannelAndKeepsTestTargets) {
    home.write_file(env_path(), "export QUILLMAR_TELEGRAM_USERID=\"42\"");
    write_config(R"({"channels":{"telegram":{"a":1},"feishu":{"x":1},"quillmar-lark":{"y":1},"slack":{}}})");
    EXPECT_EQ(ok_call("clear_channel_config", {{"channelId", "telegram"}}).value, "telegram 配置已清空");
    EXPECT_EQ(ok_call("clear_channel_config", {{"channelId", "quillmar-lark"}}).value, "quillmar-lark 配置已清空");
    EXPECT_EQ(config_doc(), Document::parse(R"({"channels":{"slack":{}}})"));
    // Telegram is still on after clearing, because userId 42 from the env file counts as a
    // setting.
    EXPECT_EQ(channel_row(ok_call("get_channels_config").value, "telegram")["enabled"], true);

    // Unknown ids are fine and still save; a document without channels is saved unchanged.
    write_config(R"({"z": [1, 2]})");
    EXPECT_EQ(ok_call("clear_channel_config", {{"channelId", "nope"}}).value, "nope 配置已清空");
    // The content is the same, but the file has been saved again, as the two-space indentation
    // shows.
    EXPECT_EQ(read_config(), "{\n  \"z\": [\n    1,\n    2\n  ]\n}");
    // Three clears ran but only two found something to delete; the unknown id must not log a
    // removal.
    EXPECT_EQ(log.count("[清空渠道配置] 已从 channels 中删除相关节点"), 2u);
}

// Each message names the argument `channel`, even when the fault is in a field inside it.
TEST_F(ChannelsTest, MalformedChannelArgumentsAreRefused) {
    struct Case {
        Document args;
        std::string reason;
    } cases[] = {
        {{{"channel", "x"}}, "invalid type: string \"x\", expected struct ChannelConfig"},
        {{{"channel", {{"id", "a"}, {"channel_type", "a"}, {"enabled", true}}}}, "missing field `config`"},
        {{{"channel", {{"id", "a"}, {"channel_type", "a"}, {"enabled", "yes"}, {"config", Document::object()}}}},
         "invalid type: string \"yes\", expected a boolean"},
        {Document::object(), "command save_channel_config missing required key channel"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failed_call("save_channel_config", c.args),
                  "invalid args `channel` for command `save_channel_config`: " + c.reason);
    // The arguments are checked before any file work, so the directory has not been created.
    EXPECT_FALSE(std::filesystem::exists(home.config_dir()));
}

}  // namespace
}  // namespace qh::testing
