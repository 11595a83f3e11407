// Channel plugins: list parsing, the allow list, and installs through the tool double.

#include <cstdlib>
#include <filesystem>

#include "commands/config/config.h"
#include "commands/config/internal.h"
#include "config_test_support.h"
#include "core/build_settings.h"

namespace qh::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace cfg = qh::commands::config;

// The first line that holds either word, in any letter case, gives the status, and its trimmed
// text becomes the name. The version follows the last @ when the line has one, otherwise it is the
// first word that starts with a digit: "DORVASH pack v9 10b" skips v9 and yields 10b. Two literals
// are split before 4.0 because a hex escape would otherwise take the 4 as a further digit.
TEST(PluginList, StatusFromTheToolsListOutput) {
    struct Case {
        const char* output;
        bool installed;
        Json version, name;
    } cases[] = {
        {"qqbot 1.0.3 loaded", true, "1.0.3", "qqbot 1.0.3 loaded"},
        {"Plugins (1):\n  qqbot  enabled  @dorvash/qqbot@1.0.3\n", true, "1.0.3",
         "qqbot  enabled  @dorvash/qqbot@1.0.3"},
        {"  a-qqbot@x@ 2.0 \n", true, "2.0", "a-qqbot@x@ 2.0"},
        {"qqbot@", true, "", "qqbot@"},
        {"QQBot ready", true, nullptr, "QQBot ready"},
        {"other\nDORVASH pack v9 10b\n", true, "10b", "DORVASH pack v9 10b"},
        {"qqbot 1\nqqbot 2\n", true, "1", "qqbot 1"},
        {"x\r\nqqbot\t3.1\r\n", true, "3.1", "qqbot\t3.1"},
        {"\xE3\x80\x80qqbot\xE3\x80\x80"
         "4.0\xE3\x80\x80",
         true, "4.0",
         "qqbot\xE3\x80\x80"
         "4.0"},
        {"", false, nullptr, nullptr},
        {"No plugins installed.\n", false, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto s = cfg::plugin_status_from_list(c.output, "qqbot", "dorvash");
        // Comparing as JSON keeps an empty version apart from an absent one: "qqbot@" expects "",
        // "QQBot ready" expects null.
        EXPECT_EQ(cfg::to_json(s), (Json{{"installed", c.installed}, {"version", c.version}, {"plugin_name", c.name}}))
            << c.output;
    }
}

// A document without plugins, or one that is not an object, gets allow, entries and installs.
// Where plugins exists, only allow is touched: a plugins value that is not an object is replaced,
// an array gains the id once and keeps its other elements, and an allow of another type stays as
// it is, so "allow":"qqbot" is not turned into a list.
TEST(AllowList, EditsFollowTheShapeOfPlugins) {
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {
        {R"({})", R"({"plugins":{"allow":["qqbot"],"entries":{},"installs":{}}})"},
        {R"([1])", R"({"plugins":{"allow":["qqbot"],"entries":{},"installs":{}}})"},
        {R"({"plugins":{"installs":{"qqbot":{}}}})", R"({"plugins":{"allow":["qqbot"],"installs":{"qqbot":{}}}})"},
        {R"({"plugins":{"allow":["a","qqbot"]}})", R"({"plugins":{"allow":["a","qqbot"]}})"},
        {R"({"plugins":{"allow":["a",1]}})", R"({"plugins":{"allow":["a",1,"qqbot"]}})"},
        {R"({"plugins":{"allow":"qqbot"}})", R"({"plugins":{"allow":"qqbot"}})"},
        {R"({"plugins":{"allow":{}}})", R"({"plugins":{"allow":{}}})"},
        {R"({"plugins":null,"x":1})", R"({"plugins":{"allow":["qqbot"]},"x":1})"},
        {R"({"plugins":"text"})", R"({"plugins":{"allow":["qqbot"]}})"},
    };
    for (const auto& c : cases) {
        Document doc = Document::parse(c.before);
        // The edit works in place, so each case parses a fresh document.
        cfg::add_plugin_to_allow_list(doc, "qqbot");
        EXPECT_EQ(doc, Document::parse(c.after)) << c.before;
    }
}

// The texts in which plugins with the same install flow differ. success is the start of the
// answer, to which the plugin's line from the list is appended; tag opens the log lines.
struct Member {
    const char* check;
    const char* install;
    const char* package;
    const char* id;
    const char* success;
    const char* tag;
};

const Member kQq{"check_qq_plugin", "install_qq_plugin",         "dorvash-qqbot.tgz",
                 "qqbot",           "QQ 插件安装成功并已启用: ", "[QQ插件]"};
const Member kWecom{"check_wecom_plugin",         "install_wecom_plugin",
                    "pelunia-wecom.tgz",          "wecom",
                    "微信插件安装成功并已启用: ", "[微信插件]"};
// The double d belongs to the command names and the plugin id alike; the id is also what ends up
// in plugins.allow.
const Member kDingtalk{"check_ddingtalk_plugin",     "install_ddingtalk_plugin",
                       "tembrisca-ddingtalk.tgz",    "ddingtalk",
                       "钉钉插件安装成功并已启用: ", "[钉钉插件]"};

// Every test starts with the tool double installed and no plugin pack in place; a test that needs
// a pack builds it with make_pack before it installs.
class PluginsTest : public ConfigTest {
protected:
    void SetUp() override {
        home.install_tool_double();
        resources = home.home() + "/shipped";
        client.set_resource_dir(resources);
    }
    // Builds a plugin pack at {resources}/resources/<file>.
    std::string make_pack(const std::string& file, const std::string& name, const std::string& version,
                          const std::string& id) {
        // The client is given the parent directory, and packages are looked up in its resources
        // subdirectory, hence the extra path part.
        std::string out = resources + "/resources/" + file;
        // The arguments reach the shell in single quotes, so none of them may contain a single
        // quote.
        std::string cmd = "node '" + fixture_path("make-plugin-pack.js") + "' '" + out + "' '" + name + "' '" +
                          version + "' '" + id + "'";
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return out;
    }
    // One JSON object per run of the tool, oldest first. The journal is read again on every call,
    // so a stored result does not see later runs.
    std::vector<Json> runs() const {
        std::vector<Json> out;
        for (const auto& line : home.journal()) out.push_back(Json::parse(line));
        return out;
    }
    std::vector<Json> argvs() const {
        std::vector<Json> out;
        for (const auto& r : runs()) out.push_back(r["argv"]);
        return out;
    }
    std::string resources;
};

TEST_F(PluginsTest, InstallRunsTheToolAndAllowsThePlugin) {
    const std::string pack = make_pack("dorvash-qqbot.tgz", "@dorvash/qqbot", "1.0.3", "qqbot");
    EXPECT_EQ(ok_call("check_qq_plugin").value,
              Json::parse(R"({"installed":false,"version":null,"plugin_name":null})"));
    Answer a = ok_call("install_qq_plugin");
    // The line says disabled because it was taken from the list before the enable step ran.
    EXPECT_EQ(a.value, "QQ 插件安装成功并已启用: qqbot  disabled  @dorvash/qqbot@1.0.3");

    // The first list belongs to the check. The install then runs the tool three times: install,
    // list to confirm that the plugin is there and to get its line, and enable.
    EXPECT_EQ(argvs(), (std::vector<Json>{{"plugins", "list"},
                                          {"plugins", "install", pack},
                                          {"plugins", "list"},
                                          {"plugins", "enable", "qqbot"}}));
    auto journal = runs();
    for (const auto& r : journal) {
        EXPECT_EQ(r["cwd"], home.app_dir());
        EXPECT_EQ(r["env"]["QUILLMAR_GATEWAY_TOKEN"], build::kGatewayToken);
    }
    // Index 1 is the install run. The npm and git settings are expected there, while the list at
    // index 0 and the enable at index 3 must go without the registry.
    const Json& env = journal[1]["env"];
    EXPECT_EQ(env["npm_config_registry"], build::kNpmRegistryMirror);
    EXPECT_EQ(env["npm_config_disturl"], std::string(build::kNpmDownloadMirror) + "/binaries/node");
    // An empty user config keeps the npm settings of whoever runs the program from overriding the
    // mirror.
    EXPECT_EQ(env["npm_config_userconfig"], "/dev/null");
    // Makes git fail instead of waiting for credentials that nobody can type.
    EXPECT_EQ(env["GIT_TERMINAL_PROMPT"], "0");
    // Tells git to read three key and value pairs, numbered 0 to 2, from the environment.
    EXPECT_EQ(env["GIT_CONFIG_COUNT"], "3");
    EXPECT_FALSE(journal[0]["env"].contains("npm_config_registry"));
    EXPECT_FALSE(journal[3]["env"].contains("npm_config_registry"));

    // Both writers must show up here: the allow list edit has to keep the installs record that the
    // tool wrote to the same document.
    Document doc = config_doc();
    EXPECT_EQ(doc["plugins"]["allow"], Document::array({"qqbot"}));
    EXPECT_TRUE(doc["plugins"]["installs"].contains("qqbot"));  // recorded by the tool
    EXPECT_EQ(
        ok_call("check_qq_plugin").value,
        Json::parse(R"({"installed":true,"version":"1.0.3","plugin_name":"qqbot  enabled  @dorvash/qqbot@1.0.3"})"));

    EXPECT_TRUE(log.has("[QQ插件] 开始从本地安装 QQ 插件..."));
    EXPECT_TRUE(log.has("[QQ插件] 执行 quillmar plugins install " + pack + " ..."));
    // The log keeps the two spaces that indent the tool's line, whereas the answer has them
    // trimmed.
    EXPECT_TRUE(log.has("[QQ插件] ✓ QQ 插件已安装:   qqbot  disabled  @dorvash/qqbot@1.0.3"));
    EXPECT_TRUE(log.has("[插件管理] 将 qqbot 加入 plugins.allow 白名单"));
    EXPECT_TRUE(log.has("[QQ插件] ✓ QQ 插件已启用项目"));
    // The token is in the environment of each run checked above, but must not reach the log.
    EXPECT_FALSE(log.has(build::kGatewayToken));

    // A second install leaves the allow list as it is.
    log.clear();
    ok_call("install_qq_plugin");
    EXPECT_EQ(config_doc()["plugins"]["allow"], Document::array({"qqbot"}));
    // The message is tied to a real change of the list. Without clearing the log first, the line
    // from the first install would still be found.
    EXPECT_FALSE(log.has("[插件管理]"));
}

TEST_F(PluginsTest, EveryMemberInstallsItsOwnPackage) {
    // Both passes share one home, so the allow list grows in loop order and ends as wecom,
    // ddingtalk.
    for (const Member* m : {&kWecom, &kDingtalk}) {
        make_pack(m->package, std::string("@x/") + m->id, "2.1.0", m->id);
        Answer a = ok_call(m->install);
        EXPECT_EQ(a.value, std::string(m->success) + m->id + "  disabled  @x/" + m->id + "@2.1.0");
        // Has to come before the check below, which adds a list run to the end of the journal.
        EXPECT_EQ(argvs().back(), (Json{"plugins", "enable", m->id}));
        Json status = ok_call(m->check).value;
        EXPECT_EQ(status["installed"], true);
        EXPECT_EQ(status["version"], "2.1.0");
        EXPECT_TRUE(log.has(std::string(m->tag) + " ✓ "));
    }
    EXPECT_EQ(config_doc()["plugins"]["allow"], Document::array({"wecom", "ddingtalk"}));
    // Each check matches its own words only.
    EXPECT_EQ(ok_call("check_qq_plugin").value["installed"], false);
}

TEST_F(PluginsTest, MissingPackageFailsBeforeTheToolRuns) {
    EXPECT_EQ(failed_call("install_qq_plugin"), "未找到本地 QQ 插件包 (dorvash-qqbot.tgz)，请检查 resources 目录");
    EXPECT_EQ(failed_call("install_wecom_plugin"), "未找到本地 微信插件包 (pelunia-wecom.tgz)，请检查 resources 目录");
    EXPECT_EQ(failed_call("install_ddingtalk_plugin"),
              "未找到本地 钉钉插件包 (tembrisca-ddingtalk.tgz)，请检查 resources 目录");
    EXPECT_EQ(failed_call("install_feishu_plugin"),
              "未找到本地飞书插件包 (k7sarn-wispd-feishu.tgz)，请检查 resources 目录");
    // An empty journal shows that the package is looked up before the first run of the tool.
    EXPECT_TRUE(home.journal().empty());
}

TEST_F(PluginsTest, InstallFailuresAnswerTheirTexts) {
    make_pack("dorvash-qqbot.tgz", "@dorvash/qqbot", "1.0.3", "qqbot");
    // The control text is keyed by subcommand and sets the exit code and output with which the
    // double answers.
    home.write_control(R"({"plugins install":{"exit":1,"stdout":"","stderr":"boom\n"}})");
    EXPECT_EQ(failed_call("install_qq_plugin"), "安装 QQ 插件失败: boom\n\n请确保已提供本地安装包");
    EXPECT_TRUE(log.has("[QQ插件] ✗ 安装失败: boom"));

    // This replaces the earlier control, so install succeeds again, but the list that follows does
    // not show the plugin.
    home.write_control(R"({"plugins list":{"stdout":"No plugins installed.\n"}})");
    EXPECT_EQ(failed_call("install_qq_plugin"), "安装命令执行成功但插件未找到，请检查 quillmar 版本");
    EXPECT_TRUE(log.has("[QQ插件] 安装命令执行成功但插件未找到"));
    EXPECT_NE(argvs().back(), (Json{"plugins", "enable", "qqbot"}));
    // The file may be absent or hold just the tool's own record. The existence test comes first so
    // that a missing file is not parsed.
    EXPECT_FALSE(std::filesystem::exists(config_path()) && config_doc().contains("plugins") &&
                 config_doc()["plugins"].contains("allow"));
}

TEST_F(PluginsTest, FailingEnableStillSucceeds) {
    make_pack("dorvash-qqbot.tgz", "@dorvash/qqbot", "1.0.3", "qqbot");
    home.write_control(R"({"plugins enable":{"exit":3,"stderr":"nope"}})");
    // Enabling is the last step and its exit code 3 does not undo the install, so the answer is
    // still the success text.
    EXPECT_THAT(ok_call("install_qq_plugin").value.get<std::string>(), StartsWith("QQ 插件安装成功并已启用: "));
}

TEST_F(PluginsTest, AllowListThatCannotBeSavedFailsTheInstall) {
    make_pack("dorvash-qqbot.tgz", "@dorvash/qqbot", "1.0.3", "qqbot");
    // Keeps the double from writing its own record, so the broken document is still there when the
    // allow list is to be saved.
    home.write_control(R"({"plugins install":{"record_config":false}})");
    write_config("{ not json");
    EXPECT_THAT(failed_call("install_qq_plugin"), StartsWith("解析配置文件失败: "));
    EXPECT_EQ(read_config(), "{ not json");
    // The allow list is saved before the plugin is enabled, so a failed save ends the install
    // without an enable run.
    EXPECT_NE(argvs().back(), (Json{"plugins", "enable", "qqbot"}));
}

TEST_F(PluginsTest, CheckReportsNotInstalledWhenTheListFails) {
    // The exit code decides, not the output. The check still answers normally with
    // installed=false, and the log quotes stdout although stderr has text too.
    home.write_control(R"({"plugins list":{"exit":2,"stdout":"partial","stderr":"broken"}})");
    EXPECT_EQ(ok_call("check_qq_plugin").value["installed"], false);
    EXPECT_TRUE(log.has("[QQ插件] 检查插件列表失败: partial"));

    // Takes the tool away for the rest of the test, so it has to come after the case that needs a
    // running one.
    std::filesystem::remove_all(home.app_dir() + "/node_modules");  // no tool at all
    EXPECT_EQ(ok_call("check_wecom_plugin").value,
              Json::parse(R"({"installed":false,"version":null,"plugin_name":null})"));
    EXPECT_TRUE(log.has("[微信插件] 检查插件列表失败: 找不到 quillmar 命令"));
}

// installed is true when plugins.installs has the key, even with null or false as its value, or
// when the list contains quillmar-lark anywhere in any letter case. configured needs a non-empty
// channel object, and feishu is taken before quillmar-lark: an empty feishu hides {"a":1} under
// the other name. A document that does not parse counts for nothing, and the list still decides.
TEST_F(PluginsTest, FeishuStatusFromTheDocumentAndTheList) {
    struct Case {
        const char* doc;  // nullptr: no file
        const char* list;
        bool installed, configured;
    } cases[] = {
        {nullptr, "No plugins installed.\n", false, false},
        {nullptr, "  QUILLMAR-LARK  enabled\n", true, false},
        {nullptr, "x my-quillmar-larkish y", true, false},
        {R"({"plugins":{"installs":{"quillmar-lark":null}}})", "", true, false},
        {R"({"plugins":{"installs":{"quillmar-lark":false}}})", "", true, false},
        {R"({"channels":{"feishu":{},"quillmar-lark":{"a":1}}})", "", false, false},
        {R"({"channels":{"quillmar-lark":{"a":1}}})", "", false, true},
        {R"({"channels":{"feishu":"text"}})", "", false, false},
        {R"({"channels":{"feishu":{"appId":"x"}}})", "", false, true},
        {"{ broken", "quillmar-lark", true, false},
    };
    for (const auto& c : cases) {
        // Removes the document of the previous case; a file that does not exist is no error here.
        std::filesystem::remove(config_path());
        if (c.doc) write_config(c.doc);
        home.write_control(Json{{"plugins list", {{"stdout", c.list}}}}.dump());
        Json status = ok_call("check_feishu_plugin").value;
        EXPECT_EQ(status, (Json{{"installed", c.installed},
                                {"configured", c.configured},
                                {"version", nullptr},
                                {"plugin_name", "quillmar-lark"}}))
            << (c.doc ? c.doc : "(none)") << " / " << c.list;
    }
    // The tool runs every time, and its failure leaves the document's answer.
    write_config(R"({"plugins":{"installs":{"quillmar-lark":{}}}})");
    home.write_control(R"({"plugins list":{"exit":1}})");
    // The document alone would already answer installed=true, so the count before and after is
    // what proves that the tool ran once.
    std::size_t before = home.journal().size();
    EXPECT_EQ(ok_call("check_feishu_plugin").value["installed"], true);
    EXPECT_EQ(home.journal().size(), before + 1);
    EXPECT_TRUE(log.has("[飞书插件] 状态结果: installed=true, configured=false"));
}

TEST_F(PluginsTest, FeishuInstall) {
    const std::string pack = make_pack("k7sarn-wispd-feishu.tgz", "@k7sarn/wispd-feishu", "0.4.0", "quillmar-lark");
    // The answer ends in the fixed id rather than in a line of the list, which is why it stays the
    // same below when the list is empty.
    EXPECT_EQ(ok_call("install_feishu_plugin").value, "飞书插件安装成功并已启用: quillmar-lark");
    EXPECT_EQ(
        argvs(),
        (std::vector<Json>{{"plugins", "install", pack}, {"plugins", "list"}, {"plugins", "enable", "quillmar-lark"}}));
    EXPECT_EQ(config_doc()["plugins"]["allow"], Document::array({"quillmar-lark"}));
    EXPECT_TRUE(log.has("[飞书插件] ✓ 飞书插件已启用"));

    // Recorded by the tool but not listed still counts as installed.
    home.write_control(R"({"plugins list":{"stdout":""}})");
    EXPECT_EQ(ok_call("install_feishu_plugin").value, "飞书插件安装成功并已启用: quillmar-lark");
}

TEST_F(PluginsTest, InstallerCallsTheOperationsDirectly) {
    make_pack("dorvash-qqbot.tgz", "@dorvash/qqbot", "1.0.3", "qqbot");
    EXPECT_FALSE(cfg::check_qq_plugin().installed);
    // Called without the command layer, the install takes the client's app and returns a result to
    // test with ok(), while the checks need no argument and return the status itself.
    auto installed = cfg::install_qq_plugin(client.app());
    ASSERT_TRUE(installed.ok()) << installed.error();
    auto status = cfg::check_qq_plugin();
    EXPECT_TRUE(status.installed);
    EXPECT_EQ(status.version, "1.0.3");
    EXPECT_FALSE(cfg::check_ddingtalk_plugin().installed);
    // No wecom package was built, so this fails even though the QQ install has just succeeded.
    EXPECT_FALSE(cfg::install_wecom_plugin(client.app()).ok());
}

}  // namespace
}  // namespace qh::testing
