// Many configuration commands at once lose no change; a process killed in the middle of a
// save loop never leaves a truncated or empty file.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include "commands/config/config.h"
#include "commands/config/internal.h"
#include "commands/registry.h"
#include "utils/sandbox.h"
#include "temp_home.h"
#include "test_client.h"

namespace qh::testing {
namespace {

namespace cfg = qh::commands::config;

// Puts the configuration files under load in two ways and then checks what is on disk. One test
// hands 200 shuffled commands to the client's dispatcher, gathers the answers from their callbacks
// in a Collected, and compares both files with the sum of the commands once the last answer is in.
// The other forks a child that saves without pause, kills it after a random delay and reads the
// files back, 40 times. slurp gives an empty string for a missing file too, so a lost file fails
// the same check as an emptied one.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Callbacks may run on another thread than the test, so answers is guarded by mu while commands
// are out. Once the wait has seen the full count nothing more is added, and the test reads the
// list without the lock.
struct Collected {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<std::string, Answer>> answers;
};

TEST(ConfigStress, TwoHundredMixedCommandsAtOnceLoseNoChange) {
    TempHome home;
    TestClient client(qh::commands::register_config_commands, 4);
    home.write_file(home.config_dir() + "/quillmar.json", R"({"keep":{"me":true}})");

    constexpr int kEach = 40;
    std::vector<std::pair<std::string, Document>> calls;
    // Each pass adds 4 commands, 160 in all, and the 20 token pairs below bring the total to 200.
    // The index in the names keeps the passes from writing the same key, so a lost change shows up
    // as a missing entry.
    for (int i = 0; i < kEach; ++i) {
        const std::string n = std::to_string(i);
        calls.push_back({"save_provider",
                         {{"providerName", "p" + n},
                          {"baseUrl", "https://p" + n + ".test/v1"},
                          {"apiKey", "key-" + n},
                          {"apiType", "openai-completions"},
                          {"models", Document::parse(R"([{"id":"a","name":"A"},{"id":"b","name":"B"}])")}}});
        // One command that changes both files: the test looks for k in the channel's entry of the
        // document and for userId in the env file, as QUILLMAR_CH0_USERID for i = 0.
        calls.push_back({"save_channel_config",
                         {{"channel",
                           {{"id", "ch" + n},
                            {"channel_type", "t"},
                            {"enabled", true},
                            {"config", {{"userId", "u" + n}, {"k", i}}}}}}});
        calls.push_back({"save_env_value", {{"key", "E" + n}, {"value", "v" + n}}});
        calls.push_back({"add_available_model", {{"modelId", "x/m" + n}}});
    }
    for (int i = 0; i < 20; ++i) {
        calls.push_back({"get_or_create_gateway_token", Document::object()});
        calls.push_back({"get_dashboard_url", Document::object()});
    }
    ASSERT_EQ(calls.size(), 200u);
    std::shuffle(calls.begin(), calls.end(), std::mt19937(7));

    Collected got;
    for (const auto& [name, args] : calls) {
        bool handled = client.dispatcher().invoke_handler(
            CommandCall{name, args, [&got, name = name](bool ok, Json value) {
                            std::lock_guard lock(got.mu);
                            got.answers.push_back({name, Answer{true, ok, std::move(value)}});
                            got.cv.notify_all();
                        }});
        ASSERT_TRUE(handled) << name;
    }
    {
        std::unique_lock lock(got.mu);
        ASSERT_TRUE(
            got.cv.wait_for(lock, std::chrono::seconds(120), [&] { return got.answers.size() == calls.size(); }));
    }

    std::set<std::string> tokens;
    for (const auto& [name, a] : got.answers) {
        ASSERT_TRUE(a.ok) << name << ": " << a.error();
        if (name == "get_or_create_gateway_token") tokens.insert(a.value.get<std::string>());
        // Cutting 29 characters must leave exactly the token; a URL with a prefix of another
        // length would add a second string to the set and fail the check below.
        if (name == "get_dashboard_url") tokens.insert(a.value.get<std::string>().substr(29));
    }
    ASSERT_EQ(tokens.size(), 1u);  // overlapping calls all end with one token

    Document doc = Document::parse(slurp(home.config_dir() + "/quillmar.json"));
    EXPECT_EQ(doc["keep"]["me"], true);
    EXPECT_EQ(doc["gateway"]["auth"]["token"], *tokens.begin());
    EXPECT_EQ(doc["models"]["providers"].size(), static_cast<std::size_t>(kEach));
    EXPECT_EQ(doc["channels"].size(), static_cast<std::size_t>(kEach));
    // One entry per index comes from add_available_model and two from the models a and b of the
    // provider, such as p0/a and p0/b: 40 + 80 = 120.
    EXPECT_EQ(doc["agents"]["defaults"]["models"].size(), static_cast<std::size_t>(3 * kEach));
    for (int i = 0; i < kEach; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(doc["models"]["providers"]["p" + n]["apiKey"], "key-" + n);
        EXPECT_EQ(doc["channels"]["ch" + n]["k"], i);
        EXPECT_TRUE(doc["agents"]["defaults"]["models"].contains("x/m" + n));
        EXPECT_TRUE(doc["agents"]["defaults"]["models"].contains("p" + n + "/b"));
    }

    auto env = cfg::load_env_values();
    ASSERT_TRUE(env.ok());
    std::map<std::string, std::string> values(env->begin(), env->end());
    EXPECT_EQ(values.size(), static_cast<std::size_t>(2 * kEach));
    for (int i = 0; i < kEach; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(values["E" + n], "v" + n);
        EXPECT_EQ(values["QUILLMAR_CH" + n + "_USERID"], "u" + n);
    }
    // Nothing but the two files is left in the directory.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(home.config_dir())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"env", "quillmar.json"}));
}

constexpr std::size_t kPad = 64 * 1024;

// The child saves both files in a loop until it is killed.
[[noreturn]] void save_forever() {
    for (unsigned i = 1;; ++i) {
        // The letter follows from the counter (1 gives b, 26 gives a), so the parent can work out
        // the pad from the counter it reads and notice a mix of two saves.
        std::string pad(kPad, static_cast<char>('a' + i % 26));
        (void)cfg::update_config_document([&](Document& doc) -> Result<void> {
            doc["counter"] = i;
            doc["pad"] = pad;
            return Ok();
        });
        (void)cfg::write_env_value(sandbox::get_env_file_path(), "PAD", pad);
    }
}

TEST(ConfigStress, KillDuringSaveLoopNeverLeavesABrokenFile) {
    TempHome home;
    const std::string config = home.config_dir() + "/quillmar.json";
    const std::string env = home.config_dir() + "/env";
    // Both files exist before the first fork, so a kill that lands before the child's first save
    // still leaves something valid to read. Counter 0 marks this state, the one with an empty pad.
    ASSERT_TRUE(cfg::save_config_document(Document{{"counter", 0}, {"pad", ""}}).ok());
    ASSERT_TRUE(cfg::write_env_value(env, "PAD", "").ok());

    std::mt19937 rng(11);
    int killed_mid_write = 0;
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) save_forever();
        ::usleep(5000 + rng() % 60000);
        // The delay was 5 to just under 65 ms. SIGKILL cannot be caught, so the child gets no
        // chance to finish or tidy up a write.
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));

        const std::string text = slurp(config);
        ASSERT_FALSE(text.empty()) << "round " << round;
        auto doc = cfg::parse_document_text(text);
        ASSERT_TRUE(doc.ok()) << "round " << round << ": " << doc.error();
        const std::string pad = (*doc)["pad"].get<std::string>();
        const unsigned counter = (*doc)["counter"].get<unsigned>();
        if (counter > 0) {
            EXPECT_EQ(pad, std::string(kPad, static_cast<char>('a' + counter % 26))) << "round " << round;
        }
        const std::string env_text = slurp(env);
        ASSERT_TRUE(env_text.rfind("export PAD=\"", 0) == 0 && env_text.back() == '"') << "round " << round;
        // The text before the value is 12 characters long and the closing quote is one more: an
        // empty value makes 13 characters and a length of 0, a full pad 65549 and a length of
        // 65536.
        const std::string value = env_text.substr(12, env_text.size() - 13);
        // The env file is saved after the document, so its letter may be one turn behind; the
        // check asks just for a full run of a single letter.
        EXPECT_TRUE(value.empty() || value == std::string(kPad, value[0])) << "round " << round;

        // A temp file left behind shows that the kill came in the middle of a write.
        for (const auto& e : std::filesystem::directory_iterator(home.config_dir())) {
            if (e.path().filename().string().find(".tmp-") != std::string::npos) {
                ++killed_mid_write;
                std::filesystem::remove(e.path());
            }
        }
    }
    RecordProperty("rounds_killed_mid_write", killed_mid_write);
    std::printf("rounds: %d, kills in the middle of a write: %d\n", kRounds, killed_mid_write);
}

}  // namespace
}  // namespace qh::testing
