// The configuration document and env file: written form, reading failures, file handling,
// and the four generic commands.

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include "commands/config/config.h"
#include "config_test_support.h"

namespace qh::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Keeps the permission bits together with setuid, setgid and sticky, and drops the file type. If
// stat fails the test is marked failed and the result is 0, as st starts zeroed.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The iterator's order is unspecified, so the names are sorted before they are compared. Hidden
// files are listed too, which lets a leftover temporary file show up.
std::vector<std::string> dir_entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

using DocumentTest = ConfigTest;

TEST_F(DocumentTest, EditRewritesInWrittenForm) {
    write_config(R"({"b":1,"a":{"d":[],"c":{}}})");
    // A command that removes nothing still saves the document whole.
    ok_call("remove_available_model", {{"modelId", "none"}});
    // The written form has sorted keys, two spaces per level, empty containers on one line and no
    // newline at the end.
    EXPECT_EQ(read_config(), "{\n  \"a\": {\n    \"c\": {},\n    \"d\": []\n  },\n  \"b\": 1\n}");
}

TEST_F(DocumentTest, NumbersAndStringsInWrittenForm) {
    write_config(
        "{\"exp\": 1.5e3, \"whole\": 2.0, \"neg\": -7, \"big\": 18446744073709551616, \"max\": 18446744073709551615,"
        " \"s\": \"\xC3\xA9 \\u0001\\t\\\"\\\\/\"}");
    ok_call("remove_available_model", {{"modelId", "none"}});
    std::string text = read_config();
    // A float keeps its decimal point, so 1.5e3 comes back as 1500.0 and 2.0 does not turn into
    // the integer 2. The largest unsigned 64-bit integer, 18446744073709551615, survives exactly,
    // while one more no longer fits and becomes a float.
    EXPECT_THAT(text, HasSubstr("\"exp\": 1500.0,"));
    EXPECT_THAT(text, HasSubstr("\"whole\": 2.0\n}"));
    EXPECT_THAT(text, HasSubstr("\"neg\": -7,"));
    EXPECT_THAT(text, HasSubstr("\"max\": 18446744073709551615,"));
    EXPECT_THAT(text, Not(HasSubstr("18446744073709551616")));  // held as a float
    // UTF-8 text is written as it is. Control characters, quotes and backslashes are escaped, and
    // "/" is not.
    EXPECT_THAT(text, HasSubstr("\"s\": \"\xC3\xA9 \\u0001\\t\\\"\\\\/\""));
    EXPECT_NE(text.back(), '\n');
}

TEST_F(DocumentTest, MissingFileReadsAsEmptyObjectAndWritesNothing) {
    Answer a = ok_call("get_config");
    EXPECT_EQ(a.value, Json::object());
    // Reading must not create the configuration folder as a side effect.
    EXPECT_FALSE(std::filesystem::exists(home.config_dir()));
    EXPECT_TRUE(log.has("[获取配置] ✓ 配置读取成功"));
}

TEST_F(DocumentTest, MalformedDocumentsFailEveryLoadAndStayUntouched) {
    // 128 nested arrays are the deepest document that loads; one more level is refused.
    const std::string deep_ok = std::string(128, '[') + std::string(128, ']');
    const std::string too_deep = std::string(129, '[') + std::string(129, ']');
    write_config(deep_ok);
    ok_call("get_config");

    const std::vector<std::string> bad = {"", "\xEF\xBB\xBF{}", too_deep, "{} {}", "{\"a\":}", "   "};
    for (const auto& text : bad) {
        write_config(text);
        std::string err = failed_call("get_config");
        EXPECT_THAT(err, StartsWith("解析配置文件失败: ")) << text;
        EXPECT_THAT(err, HasSubstr("line")) << err;
        // An edit loads the document before changing it, so it fails with the same prefix and
        // never reaches the write. A damaged file is thus not replaced by a fresh one.
        EXPECT_THAT(failed_call("set_primary_model", {{"modelId", "a/b"}}), StartsWith("解析配置文件失败: "));
        EXPECT_EQ(read_config(), text);
    }
    EXPECT_TRUE(log.has("[获取配置] ✗ 配置读取失败: 解析配置文件失败: "));
}

// Only whitespace may follow the value; the parser would stop at a NUL byte as at the end.
TEST_F(DocumentTest, AnythingButWhitespaceAfterTheValueIsAParseError) {
    using namespace std::string_literals;
    const std::pair<std::string, std::string> cases[] = {
        {"{\"a\":1}\0{\"b\":2}"s, "line 1, column 8"},
        {"{\"a\":1}\0\0\0\0"s, "line 1, column 8"},
        {"123\0"s, "line 1, column 4"},
        {"{\"a\":1}\n \0"s, "line 2, column 2"},
    };
    for (const auto& [text, at] : cases) {
        write_config(text);
        EXPECT_EQ(failed_call("get_config"), "解析配置文件失败: parse error at " + at +
                                                 ": syntax error while parsing value - unexpected NUL byte; "
                                                 "expected end of input");
        EXPECT_THAT(failed_call("set_primary_model", {{"modelId", "a/b"}}), StartsWith("解析配置文件失败: "));
        EXPECT_EQ(read_config(), text);
    }
    write_config("{\"a\":1} \n\t\r\n");
    EXPECT_EQ(ok_call("get_config").value, Json({{"a", 1}}));
}

// Brackets inside strings are text, escaped quotes included; an escaped backslash ends nothing early.
TEST_F(DocumentTest, DepthScanSkipsWhatLiesInsideStrings) {
    const std::string brackets(129, '[');
    // The file holds "a\" followed by 129 brackets and the closing quote. The escaped quote does
    // not end the string, so the brackets count as text and not as levels.
    write_config("{\"s\": \"a\\\"" + brackets + "\"}");
    EXPECT_EQ(ok_call("get_config").value, Json({{"s", "a\"" + brackets}}));
    // Here the string is "a\\": the two backslashes are a pair, so the next quote does end it. The
    // 129 brackets after "d" are then real arrays, and with the outer object they go past the
    // limit.
    const std::string deep = "{\"s\": \"a\\\\\", \"d\": " + brackets + std::string(129, ']') + "}";
    write_config(deep);
    EXPECT_THAT(failed_call("get_config"), HasSubstr("nesting deeper than 128 levels"));
    EXPECT_EQ(read_config(), deep);
}

// A 10 MB input is quoted cut: the name in each command's answer, the parser's message of a document.
TEST_F(DocumentTest, LongInputsAreQuotedCutInAnswers) {
    const std::string big(10u << 20, 'n');
    // The first 300 characters are kept, followed by a note with the full length, 10 << 20 =
    // 10485760.
    const std::string cut = std::string(300, 'n') + "…(已截断，共 10485760 个字符)";
    write_config("{}");
    const Document model = {{"id", "m"}, {"name", "M"}};
    const std::pair<std::string, Document> calls[] = {
        {"save_provider",
         {{"providerName", big},
          {"baseUrl", "http://127.0.0.1:1"},
          {"apiType", "openai"},
          {"models", Document::array({model})}}},
        {"delete_provider", {{"providerName", big}}},
        {"set_primary_model", {{"modelId", big}}},
        {"add_available_model", {{"modelId", big}}},
        {"remove_available_model", {{"modelId", big}}},
        {"save_channel_config",
         {{"channel", {{"id", "c"}, {"channel_type", big}, {"enabled", true}, {"config", Document::object()}}}}},
        {"clear_channel_config", {{"channelId", big}}},
    };
    for (const auto& [name, args] : calls) {
        // Each command starts from an empty document, so the huge name stored by the one before
        // does not affect it.
        write_config("{}");
        const std::string answer = ok_call(name, args).value.get<std::string>();
        EXPECT_THAT(answer, HasSubstr(cut)) << name;
        EXPECT_LT(answer.size(), 500u) << name;
    }
    // Two ways to make the parser quote a huge token: an invalid escape at the end of a long
    // string, and a number with 10485760 zeros, far beyond the range of a double.
    for (const std::string& text : {"{\"s\": \"" + big + "\\q\"}", "{\"n\": 1" + std::string(10u << 20, '0') + "}"}) {
        write_config(text);
        for (const std::string& error :
             {failed_call("get_config"), failed_call("set_primary_model", {{"modelId", "m"}})}) {
            EXPECT_THAT(error, StartsWith("解析配置文件失败: ")) << error.substr(0, 600);
            EXPECT_THAT(error, HasSubstr("个字符)")) << error.substr(0, 600);
            EXPECT_LT(error.size(), 600u);
        }
        EXPECT_EQ(read_config(), text);
    }
}

TEST_F(DocumentTest, InvalidUtf8IsAReadFailure) {
    write_config("{\"a\": \"\xFF\xFE\"}");
    // Bytes that are not UTF-8 are reported with the prefix for reading, not the one for parsing,
    // and an edit stops there as well, leaving the bytes in place.
    EXPECT_THAT(failed_call("get_config"), StartsWith("读取配置文件失败: "));
    EXPECT_THAT(failed_call("add_available_model", {{"modelId", "x"}}), StartsWith("读取配置文件失败: "));
    EXPECT_EQ(read_config(), "{\"a\": \"\xFF\xFE\"}");
}

TEST_F(DocumentTest, DirectoryInPlaceOfTheFileIsAReadFailure) {
    std::filesystem::create_directories(config_path());
    EXPECT_THAT(failed_call("get_config"), StartsWith("读取配置文件失败: "));
}

TEST_F(DocumentTest, LaterDuplicateKeyWins) {
    write_config(R"({"a": 1, "a": 2})");
    EXPECT_EQ(ok_call("get_config").value, Json({{"a", 2}}));
}

TEST_F(DocumentTest, SaveConfigStoresAnyValueAndEditsThenStartFromAnObject) {
    ok_call("save_config", {{"config", Document::array({1, "x"})}});
    EXPECT_EQ(read_config(), "[\n  1,\n  \"x\"\n]");
    EXPECT_EQ(ok_call("get_config").value, Json::array({1, "x"}));
    // The stored root is an array, which has no place for a model setting, so the edit drops it
    // and starts from an empty object.
    ok_call("set_primary_model", {{"modelId", "p/m"}});
    EXPECT_EQ(config_doc(), Document::parse(R"({"agents":{"defaults":{"model":"p/m"}}})"));
    // A null config is a value and is stored as such; only a missing key is refused as a missing
    // argument.
    EXPECT_EQ(ok_call("save_config", {{"config", nullptr}}).value, "配置已保存");
    EXPECT_EQ(read_config(), "null");
}

TEST_F(DocumentTest, SaveConfigNeverLogsTheDocument) {
    ok_call("save_config", {{"config", {{"models", {{"providers", {{"x", {{"apiKey", "sk-secret-123456"}}}}}}}}}});
    EXPECT_TRUE(log.has("[保存配置] ✓ 配置保存成功"));
    EXPECT_FALSE(log.has("sk-secret-123456"));
    EXPECT_THAT(failed_call("save_config"), HasSubstr("missing required key config"));
}

TEST_F(DocumentTest, NewFilesArePrivateAndExistingModesStay) {
    ok_call("save_config", {{"config", Document::object()}});
    EXPECT_EQ(mode_of(home.config_dir()), 0700u);
    EXPECT_EQ(mode_of(config_path()), 0600u);
    ok_call("save_env_value", {{"key", "K"}, {"value", "v"}});
    EXPECT_EQ(mode_of(env_path()), 0600u);

    ::chmod(config_path().c_str(), 0644);
    // The rewrite has to keep the 0644 set above and not fall back to the 0600 given to new files.
    ok_call("add_available_model", {{"modelId", "a/b"}});
    EXPECT_EQ(mode_of(config_path()), 0644u);
    // No temporary file is left beside the two files.
    EXPECT_EQ(dir_entries(home.config_dir()), (std::vector<std::string>{"env", "quillmar.json"}));
}

TEST_F(DocumentTest, FailedWriteKeepsTheOldFileWhole) {
    write_config(R"({"keep": true})");
    // Writes beyond 64 bytes fail with EFBIG in this test's own process.
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit old {
    }, small{64, 64};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Only the soft limit is lowered. An unprivileged process cannot raise its hard limit again,
    // so lowering that one would make the later restore impossible.
    small.rlim_max = old.rlim_max;
    // From here until the restore the limit holds for each file this process writes. SIGXFSZ is
    // ignored because its default action would end the process before the write could return an
    // error.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string err = failed_call("save_config", {{"config", {{"pad", std::string(200, 'x')}}}});
    std::string env_err = failed_call("save_env_value", {{"key", "K"}, {"value", std::string(200, 'x')}});
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_THAT(err, StartsWith("写入配置文件失败: "));
    EXPECT_THAT(env_err, StartsWith("保存环境变量失败: "));
    EXPECT_EQ(read_config(), R"({"keep": true})");
    // Neither a temporary file nor a partly written env file may remain.
    EXPECT_EQ(dir_entries(home.config_dir()), (std::vector<std::string>{"quillmar.json"}));
    EXPECT_TRUE(log.has("[保存配置] ✗ 配置保存失败: 写入配置文件失败: "));
}

// --- env file ---------------------------------------------------------------------------

using EnvTest = ConfigTest;

TEST_F(EnvTest, WriterRewritesLineEndsAndReplacesFirstMatchOnly) {
    home.write_file(env_path(), "export A=\"1\"\r\nexport B=\"2\"\r\n");
    EXPECT_EQ(ok_call("save_env_value", {{"key", "B"}, {"value", "3"}}).value, "环境变量已保存");
    // The lines are split, lose their "\r" and are joined with "\n", so the line break at the end
    // goes too.
    EXPECT_EQ(home.read_file(env_path()), "export A=\"1\"\nexport B=\"3\"");

    home.write_file(env_path(), "# note\nexport K=\"first\"\n\nexport K=\"second\"\n");
    ok_call("save_env_value", {{"key", "K"}, {"value", "new"}});
    ok_call("save_env_value", {{"key", "Z"}, {"value", "v \"q\""}});
    // Comments, blank lines and the second K stay where they are, and a new key is appended. The
    // quotes inside the value are written unescaped.
    EXPECT_EQ(home.read_file(env_path()), "# note\nexport K=\"new\"\n\nexport K=\"second\"\nexport Z=\"v \"q\"\"");
    // The reader also takes the first match, so it sees the line that the writer replaced.
    EXPECT_EQ(ok_call("get_env_value", {{"key", "K"}}).value, "new");
}

TEST_F(EnvTest, ReaderTrimsAndStripsQuotes) {
    // The line and its value are trimmed before one pair of quotes is removed, so spaces inside
    // the quotes survive. A repeated prefix is stripped as often as it occurs, which turns "export
    // REP=export REP=x" into "x".
    home.write_file(env_path(),
                    "  export IND=\"old\"\n"
                    "export SQ='single'\n"
                    "export BARE=plain words  \n"
                    "export DQ=\"  spaced  \"\n"
                    "export EMPTY=\"\"\n"
                    "export REP=export REP=x\n");
    struct Case {
        const char* key;
        // A null stands for a key that is not there, as opposed to "" for a key with an empty
        // value.
        Json want;
    } cases[] = {{"IND", "old"}, {"SQ", "single"}, {"BARE", "plain words"}, {"DQ", "  spaced  "},
                 {"EMPTY", ""},  {"REP", "x"},     {"NONE", nullptr}};
    for (const auto& c : cases) EXPECT_EQ(ok_call("get_env_value", {{"key", c.key}}).value, c.want) << c.key;

    // The writer does not see the indented line: it appends, and the reader keeps the old value.
    ok_call("save_env_value", {{"key", "IND"}, {"value", "new"}});
    EXPECT_THAT(home.read_file(env_path()), ::testing::EndsWith("\nexport IND=\"new\""));
    EXPECT_EQ(ok_call("get_env_value", {{"key", "IND"}}).value, "old");
}

TEST_F(EnvTest, NonUtf8EnvFileFailsWritesAndReadsAsNothing) {
    const std::string bytes = "export A=\"\xFF\"\n";
    home.write_file(env_path(), bytes);
    // The writer has to carry over all other lines, so it refuses a file it cannot decode. The
    // reader answers null instead of failing.
    EXPECT_THAT(failed_call("save_env_value", {{"key", "A"}, {"value", "x"}}), StartsWith("保存环境变量失败: "));
    EXPECT_EQ(home.read_file(env_path()), bytes);
    EXPECT_EQ(ok_call("get_env_value", {{"key", "A"}}).value, nullptr);
    EXPECT_TRUE(log.has("[保存环境变量] ✗ 保存失败: "));
}

TEST_F(EnvTest, KeysAndValuesThatBreakTheLineFormatAreRefused) {
    // Keys may not be empty or hold whitespace, "=", quotes or NUL, and values may not hold line
    // breaks or NUL. The bytes E3 80 80 are the ideographic space, which counts as whitespace.
    // That literal is split before "B", as the B would otherwise be read as one more hex digit of
    // the escape.
    struct Case {
        std::string key, value;
    } cases[] = {{"", "v"},
                 {"A B", "v"},
                 {"A=B", "v"},
                 {"A\"B", "v"},
                 {"A\nB", "v"},
                 {"A\tB", "v"},
                 {"A\xE3\x80\x80"
                  "B",
                  "v"},
                 {std::string("A\0B", 3), "v"},
                 {"K", "line\nfeed"},
                 {"K", "cr\r"},
                 {"K", std::string("nul\0", 4)}};
    for (const auto& c : cases) {
        EXPECT_THAT(failed_call("save_env_value", {{"key", c.key}, {"value", c.value}}),
                    StartsWith("保存环境变量失败: "))
            << c.key;
    }
    // Validation comes before any write, so after all the refusals there is still no file.
    EXPECT_FALSE(std::filesystem::exists(env_path()));
    // Anything else goes through as it comes, the empty value and quotes included.
    ok_call("save_env_value", {{"key", "K"}, {"value", ""}});
    ok_call("save_env_value", {{"key", "Q"}, {"value", "a\"b'c"}});
    EXPECT_EQ(home.read_file(env_path()), "export K=\"\"\nexport Q=\"a\"b'c\"");
}

TEST_F(EnvTest, ValuesNeverReachTheLog) {
    ok_call("save_env_value", {{"key", "TOKEN"}, {"value", "s3cr3tv1"}});
    EXPECT_EQ(ok_call("get_env_value", {{"key", "TOKEN"}}).value, "s3cr3tv1");
    ok_call("get_env_value", {{"key", "MISSING"}});
    // The log names the key and masks the value; the caller still gets the value itself.
    EXPECT_TRUE(log.has("[获取环境变量] TOKEN=*** (已脱敏)"));
    EXPECT_TRUE(log.has("[获取环境变量] MISSING 不存在"));
    EXPECT_TRUE(log.has("[保存环境变量] ✓ 环境变量 TOKEN 保存成功"));
    EXPECT_FALSE(log.has("s3cr3tv1"));
}

TEST_F(EnvTest, LoadEnvValuesReadsEveryEntryInFileOrder) {
    home.write_file(env_path(),
                    "export A=\"1\"\n# comment\n\nB = 'two' \nnoequals\n  export C=\"x=y\"\r\nexport A=\"3\"\n");
    auto values = commands::config::load_env_values();
    ASSERT_TRUE(values.ok());
    using P = std::pair<std::string, std::string>;
    // A repeated key keeps its first place but takes its last value, so A comes first with "3",
    // whereas get_env_value answers with the first match. "export" is optional, a line without "="
    // is skipped, and only the first "=" separates, which leaves "x=y" whole.
    EXPECT_EQ(*values, (std::vector<P>{{"A", "3"}, {"B", "two"}, {"C", "x=y"}}));

    std::filesystem::remove(env_path());
    // A missing file counts as success with no entries.
    EXPECT_TRUE(commands::config::load_env_values()->empty());
}

TEST_F(EnvTest, ArgumentsAreRequired) {
    EXPECT_EQ(failed_call("save_env_value", {{"key", "K"}}),
              "invalid args `value` for command `save_env_value`: command save_env_value missing required key value");
    // A wrong type is reported with the value that was given, in a different text from the one for
    // a missing key.
    EXPECT_EQ(failed_call("get_env_value", {{"key", 5}}),
              "invalid args `key` for command `get_env_value`: invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace qh::testing

namespace qh::testing {
namespace {

TEST(ConfigCommands, RegistersTheTwentyFiveCommands) {
    CommandTable table;
    qh::commands::register_config_commands(table);
    std::vector<std::string> names = table.names();
    std::vector<std::string> want = {"get_config",
                                     "save_config",
                                     "get_env_value",
                                     "save_env_value",
                                     "get_or_create_gateway_token",
                                     "get_dashboard_url",
                                     "get_channels_config",
                                     "save_channel_config",
                                     "clear_channel_config",
                                     "get_official_providers",
                                     "get_ai_providers",
                                     "save_provider",
                                     "get_ai_config",
                                     "delete_provider",
                                     "set_primary_model",
                                     "add_available_model",
                                     "remove_available_model",
                                     "check_qq_plugin",
                                     "install_qq_plugin",
                                     "check_wecom_plugin",
                                     "install_wecom_plugin",
                                     "check_ddingtalk_plugin",
                                     "install_ddingtalk_plugin",
                                     "check_feishu_plugin",
                                     "install_feishu_plugin"};
    std::sort(want.begin(), want.end());
    // The whole lists are compared, so an extra command fails the test just as a missing one does.
    // Whoever adds a command extends the list above; its order is free because it is sorted first.
    EXPECT_EQ(names, want);
}

}  // namespace
}  // namespace qh::testing

namespace qh::testing {
namespace {

// A value nested `levels` deep: objects {"a": ...} or arrays [...], innermost empty.
Document nested(std::size_t levels, bool objects) {
    // The innermost container is already level 1, so the loop wraps it levels - 1 times: 3 levels
    // of objects give {"a":{"a":{}}}. Moving the value at each step avoids copying the growing
    // tree.
    Document v = objects ? Document::object() : Document::array();
    for (std::size_t i = 1; i < levels; ++i) {
        Document outer = objects ? Document::object() : Document::array();
        if (objects)
            outer["a"] = std::move(v);
        else
            outer.push_back(std::move(v));
        v = std::move(outer);
    }
    return v;
}

struct DepthCase {
    std::size_t levels;
    bool objects;
    bool written;
};

class DocumentDepth : public ConfigTest, public ::testing::WithParamInterface<DepthCase> {};

// Only what the reader accepts is written: past 128 levels the save fails and the file stays.
TEST_P(DocumentDepth, SaveWritesOnlyWhatTheReaderLoadsAgain) {
    const auto c = GetParam();
    write_config("{\"old\": true}");
    // Calls the client directly, since ok_call and failed_call each expect one outcome and here
    // the parameter decides.
    Answer a = client.call("save_config", {{"config", nested(c.levels, c.objects)}});
    if (c.written) {
        ASSERT_TRUE(a.ok) << a.error();
        // A saved document must load again as the same value, so the writer's limit may not be
        // looser than the reader's.
        EXPECT_EQ(ok_call("get_config").value, Json(nested(c.levels, c.objects)));
    } else {
        ASSERT_FALSE(a.ok);
        EXPECT_EQ(a.error(), "序列化配置失败: nesting deeper than 128 levels");
        EXPECT_EQ(read_config(), "{\"old\": true}");
        ok_call("get_config");
    }
}

// Tries both sides of the limit for objects and for arrays, as each could be counted differently.
// The case with 10000 levels shows that a value far too deep also ends in an ordinary error.
INSTANTIATE_TEST_SUITE_P(Levels, DocumentDepth,
                         ::testing::Values(DepthCase{127, true, true}, DepthCase{128, true, true},
                                           DepthCase{129, true, false}, DepthCase{127, false, true},
                                           DepthCase{128, false, true}, DepthCase{129, false, false},
                                           DepthCase{10000, true, false}),
                         [](const auto& info) {
                             // Yields names such as 128_objects. GoogleTest needs them to be
                             // unique and made of letters, digits and underscores only.
                             return std::to_string(info.param.levels) + (info.param.objects ? "_objects" : "_arrays");
                         });

// A channel's settings sit below the root, `channels` and the channel: a setting nested 125
// levels reaches level 128 and is written; 126 is refused and leaves the file as it was.
TEST_F(DocumentTest, ChannelSettingsTooDeepForTheDocumentAreRefused) {
    write_config("{}");
    auto channel = [](std::size_t levels) {
        return Document{{"channel",
                         {{"id", "deep"},
                          {"channel_type", "discord"},
                          {"enabled", true},
                          {"config", {{"x", nested(levels, true)}}}}}};
    };
    ok_call("save_channel_config", channel(125));
    // Taken after the accepted save. The refused one uses the same channel id, so any write of it
    // would change this text.
    const std::string before = read_config();
    EXPECT_EQ(failed_call("save_channel_config", channel(126)), "序列化配置失败: nesting deeper than 128 levels");
    EXPECT_EQ(read_config(), before);
    ok_call("get_config");
}

}  // namespace
}  // namespace qh::testing
