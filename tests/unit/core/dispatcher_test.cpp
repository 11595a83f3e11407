/*
 * Runs commands through TestClient and compares the answers with exact texts and values.
 * register_probe_commands fills a table with small bodies that read an argument, fail, throw or
 * block, and DispatcherTest builds a client over that table. The tests send a name with a JSON
 * argument document and look at whether the call was handled, whether it succeeded and what it
 * carried. The blocking test works with the "block" body through a shared Gate, which must be
 * opened before the calls can finish. The last test registers the retired commands instead of the
 * probes.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "commands/registry.h"
#include "test_client.h"

namespace qh {
namespace {

using testing::TestClient;

// Bodies of the "block" command wait until the test opens the gate.
struct Gate {
    // Guards open and waiting, which the bodies change or read on worker threads while the test
    // reads and sets them.
    std::mutex mu;
    // Serves both directions: bodies announce that they arrived, the test announces that the gate
    // is open. That is why notify_all is used, as notify_one could wake a waiter of the other
    // kind.
    std::condition_variable cv;
    // Stays true once set, so a body that arrives after the opening passes straight through.
    bool open = false;
    // Counts the bodies that have entered; it is not lowered when they leave.
    int waiting = 0;
};

// The braced list after a name declares the argument keys that the body may read. The "block" body
// keeps the gate pointer, so the gate has to outlive the table's use.
void register_probe_commands(CommandTable& t, Gate* gate) {
    t.add("echo_string", {"providerName"}, [](const Args& a, AppHandle&) -> Result<Json> {
        // A refused read leaves the body here, and the refusal becomes the answer's error text;
        // ArgumentRefusals fixes the wording.
        QH_TRY(s, a.string("providerName"));
        return Json(s);
    });
    t.add("echo_optional", {"registry", "lines"}, [](const Args& a, AppHandle&) -> Result<Json> {
        QH_TRY(s, a.optional_string("registry"));
        QH_TRY(n, a.optional_u32("lines"));
        Json j = Json::object();
        // A missing key and an explicit null both read as no value and are written back as null.
        j["registry"] = s ? Json(*s) : Json();
        j["lines"] = n ? Json(*n) : Json();
        return j;
    });
    t.add("echo_bool", {"fully"}, [](const Args& a, AppHandle&) -> Result<Json> {
        QH_TRY(b, a.boolean("fully"));
        return Json(b);
    });
    t.add("echo_port", {"port"}, [](const Args& a, AppHandle&) -> Result<Json> {
        QH_TRY(p, a.u16("port"));
        return Json(p);
    });
    t.add("echo_value", {"config"}, [](const Args& a, AppHandle&) -> Result<Json> {
        // Takes any JSON value, null included; only a missing key is refused.
        QH_TRY(v, a.value("config"));
        return Json(v);
    });
    // Bodies that read a key their registration leaves out.
    t.add("reads_undeclared", {"first"}, [](const Args& a, AppHandle&) -> Result<Json> {
        QH_TRY(first, a.string("first"));
        // The key is not in the list above, so a call that sends "second" is refused even though
        // the read is an optional one.
        QH_TRY(second, a.optional_string("second"));
        return Json(first + second.value_or(""));
    });
    // Registered without a key list, which declares no arguments, so reading "fully" is refused
    // although the caller sends it.
    t.add("declares_none", [](const Args& a, AppHandle&) -> Result<Json> {
        QH_TRY(b, a.boolean("fully"));
        return Json(b);
    });
    t.add("fails", [](const Args&, AppHandle&) -> Result<Json> { return Err("读取配置文件失败: boom"); });
    t.add("throws", [](const Args&, AppHandle&) -> Result<Json> { throw std::runtime_error("bad"); });
    // The bytes 0xff and 0xfe occur in no valid UTF-8 text, so this value cannot be written as
    // proper JSON text.
    t.add("bad_utf8", [](const Args&, AppHandle&) -> Result<Json> { return Json(std::string("\xff\xfe")); });
    t.add("block", [gate](const Args&, AppHandle&) -> Result<Json> {
        std::unique_lock lock(gate->mu);
        // Counted under the lock and before the wait, so the test sees the body as started only
        // when it holds a worker.
        ++gate->waiting;
        gate->cv.notify_all();
        // The wait gives up the mutex, which lets further bodies enter and be counted. The
        // predicate covers spurious wakeups and a gate that is already open.
        gate->cv.wait(lock, [gate] { return gate->open; });
        return Json();
    });
}

class DispatcherTest : public ::testing::Test {
protected:
    // Declared before the client, so it is destroyed after it: the "block" body points here.
    Gate gate;
    // The 2 is the number of core workers; BlockingBodiesDoNotStarveOthers needs more blocked
    // bodies than that.
    TestClient client{[this](CommandTable& t) { register_probe_commands(t, &gate); }, 2};
};

TEST_F(DispatcherTest, NamesMatchExactly) {
    for (const char* name : {"Echo_String", "echo_string ", " echo_string", "echo", ""}) {
        auto a = client.call(name, {{"providerName", "x"}});
        // An unknown name is told apart from a refused call by handled: here it is false, while in
        // ArgumentRefusals it stays true.
        EXPECT_FALSE(a.handled) << name;
        EXPECT_EQ(a.error(), std::string("Command ") + name + " not found");
    }
    EXPECT_TRUE(client.call("echo_string", {{"providerName", "x"}}).ok);
}

TEST_F(DispatcherTest, ArgumentRefusals) {
    struct Case {
        const char* command;
        Document args;
        const char* error;
    };
    // Missing and null are different refusals for a required key. A whole number out of range,
    // such as 70000 for a u16 (at most 65535) or -1, is an invalid value, while 1.5 or a text is
    // an invalid type.
    const Case cases[] = {
        {"echo_string", Document::object(),
         "invalid args `providerName` for command `echo_string`: command echo_string missing required key "
         "providerName"},
        {"echo_string",
         {{"provider_name", "x"}},
         "invalid args `providerName` for command `echo_string`: command echo_string missing required key "
         "providerName"},
        {"echo_string",
         {{"providerName", nullptr}},
         "invalid args `providerName` for command `echo_string`: invalid type: null, expected a string"},
        {"echo_string",
         {{"providerName", 3}},
         "invalid args `providerName` for command `echo_string`: invalid type: integer `3`, expected a string"},
        {"echo_bool",
         {{"fully", "true"}},
         "invalid args `fully` for command `echo_bool`: invalid type: string \"true\", expected a boolean"},
        {"echo_port",
         {{"port", 70000}},
         "invalid args `port` for command `echo_port`: invalid value: integer `70000`, expected u16"},
        {"echo_port",
         {{"port", -1}},
         "invalid args `port` for command `echo_port`: invalid value: integer `-1`, expected u16"},
        {"echo_optional",
         {{"lines", 1.5}},
         "invalid args `lines` for command `echo_optional`: invalid type: floating point `1.5`, expected u32"},
        {"echo_optional",
         {{"lines", -1}},
         "invalid args `lines` for command `echo_optional`: invalid value: integer `-1`, expected u32"},
        {"echo_optional",
         {{"registry", false}},
         "invalid args `registry` for command `echo_optional`: invalid type: boolean `false`, expected a string"},
        {"echo_value", Document::object(),
         "invalid args `config` for command `echo_value`: command echo_value missing required key config"},
        {"reads_undeclared",
         {{"first", "a"}, {"second", "b"}},
         "invalid args `second` for command `reads_undeclared`: not a declared argument of the command"},
        {"declares_none",
         {{"fully", true}},
         "invalid args `fully` for command `declares_none`: not a declared argument of the command"},
    };
    for (const auto& c : cases) {
        auto a = client.call(c.command, c.args);
        EXPECT_TRUE(a.handled);
        EXPECT_FALSE(a.ok) << c.command << " " << c.args.dump();
        EXPECT_EQ(a.error(), c.error);
    }
}

TEST_F(DispatcherTest, OptionalAndValueArguments) {
    // The keys come back in the order the body set them, "registry" first, so the texts can be
    // compared whole.
    EXPECT_EQ(client.call("echo_optional").value.dump(), R"({"registry":null,"lines":null})");
    EXPECT_EQ(client.call("echo_optional", {{"registry", nullptr}, {"lines", nullptr}}).value.dump(),
              R"({"registry":null,"lines":null})");
    // 4294967295 is 2^32 - 1, the largest value a u32 holds.
    EXPECT_EQ(client.call("echo_optional", {{"registry", "https://r"}, {"lines", 4294967295u}}).value.dump(),
              R"({"registry":"https://r","lines":4294967295})");
    EXPECT_EQ(client.call("echo_port", {{"port", 18789}}).value, 18789);
    auto v = client.call("echo_value", {{"config", nullptr}});
    EXPECT_TRUE(v.ok);
    // Null is here the value of a successful answer, not a sign of failure, which is why ok is
    // checked first.
    EXPECT_TRUE(v.value.is_null());
    // Arguments that are not an object read as an empty object.
    EXPECT_FALSE(client.call("echo_bool", Document::array()).ok);
}

TEST_F(DispatcherTest, FailuresAreAnsweredAsText) {
    auto failed = client.call("fails");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, "读取配置文件失败: boom");
    // The exception's own text follows the prefix, so what a body throws is visible to the caller.
    EXPECT_EQ(client.call("throws").error(), "内部错误: bad");
    EXPECT_FALSE(client.call("bad_utf8").ok);
}

// Opens the gate when the test ends, however it ends, so no blocked body outlives the test.
struct OpenAtExit {
    Gate& gate;
    ~OpenAtExit() {
        {
            // Set under the mutex: a body that has just found the gate closed but does not sleep
            // yet would otherwise miss the notification.
            std::lock_guard lock(gate.mu);
            gate.open = true;
        }
        gate.cv.notify_all();
    }
};

// Six bodies block the two core workers and four more; a short command is answered while all six
// still wait, and only then are they let go. Every wait is bounded: a pool that does not grow
// fails here at once.
TEST_F(DispatcherTest, BlockingBodiesDoNotStarveOthers) {
    using namespace std::chrono_literals;
    // A future from std::async waits in its destructor for its task, so leaving early through a
    // failed ASSERT would hang if the bodies were still blocked.
    std::vector<std::future<testing::Answer>> blocked;
    std::future<testing::Answer> short_call;
    OpenAtExit open_at_exit{gate};  // declared last: opens before the futures wait for their calls

    for (int i = 0; i < 6; ++i)
        blocked.push_back(std::async(std::launch::async, [this] { return client.call("block"); }));
    {
        std::unique_lock lock(gate.mu);
        // Reaching six means four bodies got threads beyond the two core workers. The lock is
        // given up at the end of this block.
        ASSERT_TRUE(gate.cv.wait_for(lock, 10s, [&] { return gate.waiting == 6; }))
            << "only " << gate.waiting << " of 6 blocking bodies started";
    }
    // Sent from another thread because the call waits for its answer; the test thread stays free
    // to apply its own time limit.
    short_call = std::async(std::launch::async, [this] { return client.call("echo_string", {{"providerName", "x"}}); });
    ASSERT_EQ(short_call.wait_for(10s), std::future_status::ready) << "the short command waited behind blocked bodies";
    EXPECT_TRUE(short_call.get().ok);
    {
        std::lock_guard lock(gate.mu);
        gate.open = true;
    }
    // The bodies are let go here so that their answers can be checked; OpenAtExit later sets the
    // same flag again, which changes nothing.
    gate.cv.notify_all();
    for (auto& b : blocked) {
        ASSERT_EQ(b.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(b.get().ok);
    }
}

// Arguments are still checked before the retired text is given: open_install_terminal without
// installType gets the missing-key refusal, and only with it the pointer to the wizard.
TEST(RetiredCommands, AlwaysFail) {
    TestClient client(commands::register_retired_commands);
    EXPECT_EQ(client.call("install_nodejs").error(), "遗留接口，请使用 install_all_components");
    EXPECT_EQ(client.call("install_quillmar").error(), "遗留接口，请使用 install_all_components");
    EXPECT_EQ(client.call("open_install_terminal").error(),
              "invalid args `installType` for command `open_install_terminal`: command open_install_terminal missing "
              "required key installType");
    EXPECT_EQ(client.call("open_install_terminal", {{"installType", "nodejs"}}).error(), "请使用向导全自动安装");
}

}  // namespace
}  // namespace qh
