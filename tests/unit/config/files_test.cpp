// The two files seen from outside: copies left by a killed save, links in place of the files,
// and a channel save whose env values go in together or not at all.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commands/config/config.h"
#include "config_test_support.h"

namespace qh::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

// A PID that belonged to a process which has ended and been reaped.
pid_t ended_pid() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

using FilesTest = ConfigTest;

TEST_F(FilesTest, StartRemovesOnlyTheCopiesOfEndedWriters) {
    const std::string dir = home.config_dir();
    const std::string dead = std::to_string(ended_pid());
    const std::string alive = std::to_string(::getppid());  // a running process other than this one
    write_config("{}");
    const std::vector<std::pair<std::string, bool>> cases = {
        {"quillmar.json.tmp-" + dead + "-0", true},
        {"quillmar.json.tmp-" + dead + "-17", true},
        {"env.tmp-" + dead + "-3", true},
        {"quillmar.json.tmp-" + alive + "-0", false},  // a save may be under way
        {"quillmar.json.tmp-x-0", false},              // not a name the writer makes
        {"notes.tmp-" + dead + "-0", false},           // not one of the two files
    };
    for (const auto& [name, stale] : cases) home.write_file(dir + "/" + name, "{\"apiKey\": \"sk-1\"}");

    qh::commands::config::remove_abandoned_temp_files();
    for (const auto& [name, stale] : cases) EXPECT_EQ(fs::exists(dir + "/" + name), !stale) << name;
    EXPECT_EQ(read_config(), "{}");
    EXPECT_TRUE(log.has("[配置] 已清理 3 个残留的临时文件"));
}

// quillmar.json and env as links (one relative through a second link, one absolute): every save
// lands in the final target, the links stay links, and no copy is left anywhere.
TEST_F(FilesTest, LinkedFilesAreWrittenThrough) {
    const std::string real = home.home() + "/dotfiles";
    fs::create_directories(real);
    home.write_file(real + "/quillmar.json", R"({"keep": 1})");
    ::chmod((real + "/quillmar.json").c_str(), 0640);
    fs::create_directories(home.config_dir());
    fs::create_symlink(real + "/quillmar.json", real + "/current.json");
    fs::create_symlink("../dotfiles/current.json", config_path());
    fs::create_symlink(real + "/env", env_path());  // the target does not exist yet

    ok_call("save_config", {{"config", {{"keep", 1}, {"new", 2}}}});
    ok_call("save_env_value", {{"key", "K"}, {"value", "v"}});
    EXPECT_TRUE(fs::is_symlink(config_path()));
    EXPECT_TRUE(fs::is_symlink(real + "/current.json"));
    EXPECT_TRUE(fs::is_symlink(env_path()));
    EXPECT_EQ(home.read_file(real + "/quillmar.json"), "{\n  \"keep\": 1,\n  \"new\": 2\n}");
    EXPECT_EQ(ok_call("get_config").value, (Json{{"keep", 1}, {"new", 2}}));
    EXPECT_EQ(home.read_file(real + "/env"), "export K=\"v\"");
    struct stat st {};
    ASSERT_EQ(::stat((real + "/quillmar.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(ok_call("get_env_value", {{"key", "K"}}).value, "v");
    EXPECT_EQ(entries(real), (std::vector<std::string>{"current.json", "env", "quillmar.json"}));
    EXPECT_EQ(entries(home.config_dir()), (std::vector<std::string>{"env", "quillmar.json"}));

    // A link that points at itself is a failure, not a replaced link.
    fs::remove(env_path());
    fs::create_symlink("env", env_path());
    EXPECT_THAT(failed_call("save_env_value", {{"key", "K"}, {"value", "v"}}), StartsWith("保存环境变量失败: "));
    EXPECT_TRUE(fs::is_symlink(env_path()));
}

TEST_F(FilesTest, ChannelEnvValuesAreWrittenTogetherOrNotAtAll) {
    home.write_file(env_path(), "export OTHER=\"1\"");
    write_config(R"({"channels":{}})");
    auto channel = [](const Document& config) {
        return Document{
            {"channel", {{"id", "discord"}, {"channel_type", "discord"}, {"enabled", true}, {"config", config}}}};
    };
    // The second target cannot be stored: the first must not stay behind.
    EXPECT_THAT(failed_call("save_channel_config", channel({{"testChannelId", "C1"}, {"userId", "bad\nline"}})),
                StartsWith("保存环境变量失败: "));
    EXPECT_EQ(home.read_file(env_path()), "export OTHER=\"1\"");
    EXPECT_EQ(read_config(), R"({"channels":{}})");

    ok_call("save_channel_config", channel({{"testChannelId", "C1"}, {"userId", "U1"}, {"token", "t"}}));
    EXPECT_EQ(
        home.read_file(env_path()),
        "export OTHER=\"1\"\nexport QUILLMAR_DISCORD_TESTCHANNELID=\"C1\"\nexport QUILLMAR_DISCORD_USERID=\"U1\"");
    EXPECT_EQ(config_doc()["channels"]["discord"]["token"], "t");
}

// A named pipe where a file belongs: every command answers at once, without waiting for a
// writer, and the pipe stays a pipe (nothing opens or replaces it).
class PipeInPlaceOfAFile : public FilesTest {
protected:
    static constexpr std::chrono::seconds kBound{10};
    void make_pipe(const std::string& path) const {
        fs::create_directories(fs::path(path).parent_path());
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    static bool is_pipe(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    }
    static Document channel(const std::string& id, const Document& config) {
        return Document{{"channel", {{"id", id}, {"channel_type", id}, {"enabled", true}, {"config", config}}}};
    }
};

TEST_F(PipeInPlaceOfAFile, EveryCommandThatReadsTheDocumentRefusesAtOnce) {
    make_pipe(config_path());
    const Document provider = {{"providerName", "p"},
                               {"baseUrl", "http://127.0.0.1:1"},
                               {"apiKey", "sk-1"},
                               {"apiType", "openai-completions"},
                               {"models", Document::array()}};
    const std::vector<std::pair<std::string, Document>> calls = {
        {"get_config", Document::object()},
        {"get_ai_config", Document::object()},
        {"get_channels_config", Document::object()},
        {"save_channel_config", channel("telegram", {{"botToken", "1:x"}})},
        {"clear_channel_config", {{"channelId", "telegram"}}},
        {"save_provider", provider},
        {"delete_provider", {{"providerName", "p"}}},
        {"set_primary_model", {{"modelId", "p/m"}}},
        {"add_available_model", {{"modelId", "p/m"}}},
        {"remove_available_model", {{"modelId", "p/m"}}},
        {"get_or_create_gateway_token", Document::object()},
        {"get_dashboard_url", Document::object()},
    };
    for (const auto& [name, args] : calls) {
        Answer a = client.call(name, args, kBound);
        EXPECT_FALSE(a.ok) << name << " answered " << a.value.dump();
        EXPECT_EQ(a.error(), "读取配置文件失败: the path holds a named pipe, not a regular file") << name;
        EXPECT_TRUE(is_pipe(config_path())) << name;
    }
}

TEST_F(PipeInPlaceOfAFile, TheEnvFileReadsAsUnreadable) {
    make_pipe(env_path());
    write_config(R"({"channels":{"telegram":{"botToken":"1:x"}}})");
    // The readers find no value, the writers fail with the read error, and the document is
    // not saved after a test target that could not be stored.
    EXPECT_TRUE(client.call("get_env_value", {{"key", "A"}}, kBound).value.is_null());
    Answer saved = client.call("save_env_value", {{"key", "A"}, {"value", "1"}}, kBound);
    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(saved.error(), "保存环境变量失败: the path holds a named pipe, not a regular file");
    Answer listed = client.call("get_channels_config", Document::object(), kBound);
    ASSERT_TRUE(listed.ok) << listed.error();
    EXPECT_EQ(listed.value[0]["config"], Json({{"botToken", "1:x"}}));
    Answer target = client.call("save_channel_config", channel("telegram", {{"userId", "42"}}), kBound);
    EXPECT_FALSE(target.ok);
    EXPECT_THAT(target.error(), StartsWith("保存环境变量失败: "));
    EXPECT_EQ(read_config(), R"({"channels":{"telegram":{"botToken":"1:x"}}})");
    // The gateway start's own reader: no variables.
    auto values = qh::commands::config::load_env_values();
    ASSERT_TRUE(values);
    EXPECT_TRUE(values->empty());
    EXPECT_TRUE(is_pipe(env_path()));
}

}  // namespace
}  // namespace qh::testing
