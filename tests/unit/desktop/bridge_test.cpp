/*
 * Drives the page's bridge without a window. Messages enter as JSON text through
 * Bridge::handle_message, are served by Dispatcher commands on a worker pool or by PageFacilities,
 * and come back through an OrderedChannel. Page plays the window's part: woken by the channel, it
 * drains it and keeps the items in order, where "k" is "a" for an answer and "e" for an event.
 * BridgeTest wires these together with a generated key and probe commands. Other tests use the
 * channel or the facilities alone, and some run the delivery script in a JavaScriptCore context.
 */
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/dispatcher.h"
#include "core/worker_pool.h"
#include "desktop/bridge.h"
#include "desktop/context.h"
#include "desktop/navigation.h"
#include "desktop/page_facilities.h"
#include "log_capture.h"
#include "task_limit.h"

namespace qh::desktop {
namespace {

using namespace std::chrono_literals;

// Drains the channel the way the window does and keeps every delivered item in order.
class Page {
public:
    Page() : channel_([this] { woken(); }) {}

    OrderedChannel& channel() { return channel_; }

    // Waits until `answers` answers have been delivered; answers the items seen so far.
    std::vector<Json> wait_for_answers(std::size_t answers) {
        // One deadline for the whole wait, not for a single round, so a stream of events cannot
        // stretch it.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        std::unique_lock lock(mu_);
        // Only answers count towards the goal; events are kept on the way. The count runs over the
        // page's whole life, so a second wait must ask for the total so far.
        while (count_answers() < answers) {
            // On timeout the items seen so far are returned, and the caller's size checks fail
            // instead of the test hanging.
            if (cv_.wait_until(lock, deadline, [this] { return pending_; }) == false) break;
            // Cleared before the drain: a wake that comes while parts are being taken sets it
            // again and leads to another round. Clearing it afterwards could lose that wake.
            pending_ = false;
            // Given up because deliver locks the same mutex, which is not recursive, and because
            // woken needs it when a worker pushes meanwhile.
            lock.unlock();
            deliver(channel_.take_parts());
            lock.lock();
        }
        return items_;
    }

    int wakes() const { return wakes_; }

    // Static, so the channel tests can read a part's items without a Page.
    static Json parse_items(const std::string& items) {
        Json list = Json::parse(items);
        EXPECT_TRUE(list.is_array()) << items;
        return list;
    }

private:
    // Can run on a worker thread, as commands push from there. It only records the wake; draining
    // is left to the thread in wait_for_answers.
    void woken() {
        std::lock_guard lock(mu_);
        pending_ = true;
        ++wakes_;
        cv_.notify_all();
    }
    void deliver(const std::vector<OrderedChannel::Part>& parts) {
        std::lock_guard lock(mu_);
        for (const auto& part : parts) {
            for (auto& item : parse_items(part.items)) items_.push_back(item);
        }
    }
    // The caller must hold mu_. The comparison adds 1 for an answer and 0 for an event.
    std::size_t count_answers() const {
        std::size_t n = 0;
        for (const auto& item : items_) n += item["k"] == "a";
        return n;
    }

    std::mutex mu_;
    std::condition_variable cv_;
    bool pending_ = false;
    int wakes_ = 0;
    std::vector<Json> items_;
    // Declared last, so the mutex and the condition variable that its wake callback uses exist
    // before it and are destroyed after it.
    OrderedChannel channel_;
};

// Gives the first answer under the id, or JSON null if there is none; callers that must tell the
// two apart check is_object.
Json answer_for(const std::vector<Json>& items, std::uint64_t id) {
    for (const auto& item : items) {
        if (item["k"] == "a" && item["id"] == id) return item;
    }
    return nullptr;
}

// The "hold" command's body waits until the test releases it.
class Hold {
public:
    void wait_released() {
        std::unique_lock lock(mu_);
        // Set before the wait, so wait_started returns only when the body really occupies a
        // worker.
        started_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return released_; });
    }
    void wait_started() {
        std::unique_lock lock(mu_);
        // Bounded, so a body that does not start cannot hang the test here.
        cv_.wait_for(lock, 20s, [this] { return started_; });
    }
    void release() {
        std::lock_guard lock(mu_);
        // Stays set, so a body that arrives after the release does not wait.
        released_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool started_ = false;
    bool released_ = false;
};

class BridgeTest : public ::testing::Test {
protected:
    BridgeTest()
        : sink_(page_.channel()),
          app_{sink_, [](std::string_view) { return std::nullopt; }, state_},
          key_(InvokeKey::generate()) {
        // Nothing listens on port 1 of the loopback.
        context_.updater.endpoints = {"https://127.0.0.1:1/latest.json"};
        auto table = std::make_shared<CommandTable>();
        table->add("emit_then_answer", {"tag"}, [](const Args& a, AppHandle& app) -> Result<Json> {
            QH_TRY(tag, a.string("tag"));
            // Five events, numbered "t3#0" to "t3#4" for the tag "t3", let the order test match
            // them to the answer that carries the same tag.
            for (int i = 0; i < 5; ++i) app.events.emit("install-log", Json(tag + "#" + std::to_string(i)));
            return Json(tag);
        });
        table->add("needs_type", {"installType"}, [](const Args& a, AppHandle&) -> Result<Json> {
            QH_TRY(type, a.string("installType"));
            return Json(type);
        });
        table->add("hold", [this](const Args&, AppHandle&) -> Result<Json> {
            hold_.wait_released();
            return Json("held");
        });
        table->add("runs", [this](const Args&, AppHandle&) -> Result<Json> {
            // Counts real executions, which lets tests show that a refused or dropped message did
            // not run its body.
            ++runs_;
            return Json(nullptr);
        });
        auto pool = std::make_shared<WorkerPool>();
        dispatcher_ = std::make_unique<Dispatcher>(table, pool, app_);
        // The window's actions are replaced by recorders: opening an address only stores it and
        // exiting only stores the code, so nothing happens on the desktop.
        facilities_ = std::make_unique<PageFacilities>(context_, page_.channel(),
                                                       WindowActions{[this](const std::string& uri) -> Result<void> {
                                                                         opened_.push_back(uri);
                                                                         return Ok();
                                                                     },
                                                                     [] {}, [this](int code) { exit_code_ = code; }},
                                                       pool);
        bridge_ = std::make_unique<Bridge>(key_, *dispatcher_, *facilities_, page_.channel());
    }

    void call(std::uint64_t id, const std::string& cmd, const Json& args = Json::object(),
              const std::string* key = nullptr) {
        // A null key pointer means the right key. A pointer to an empty text is different: it
        // sends an empty key.
        Json msg = {{"key", key ? *key : key_.text()}, {"id", id}, {"cmd", cmd}, {"args", args}};
        bridge_->handle_message(msg.dump());
    }

    // Calls and waits for that call's answer (ids are used once per test).
    Json answer(std::uint64_t id, const std::string& cmd, const Json& args = Json::object()) {
        call(id, cmd, args);
        // The page keeps earlier answers, so the wait is for the running total, not for one. A
        // test that sends with call and then uses answer has to raise answered_ itself.
        return answer_for(page_.wait_for_answers(++answered_), id);
    }

    Hold hold_;  // outlives the pool, whose workers may wait on it
    Page page_;
    ChannelEventSink sink_;
    StateRegistry state_;
    AppHandle app_;
    InvokeKey key_;
    AppContext context_ = build_app_context();
    std::unique_ptr<Dispatcher> dispatcher_;
    std::unique_ptr<PageFacilities> facilities_;
    // Declared after the dispatcher and the facilities it is given, so it is destroyed before
    // them.
    std::unique_ptr<Bridge> bridge_;
    // Atomic because the bodies raise it on worker threads while the test thread reads it.
    std::atomic<int> runs_{0};
    std::vector<std::string> opened_;
    // -1 stands for no exit requested, so a recorded code can be told from none.
    int exit_code_ = -1;
    std::size_t answered_ = 0;
};

// A forged message answers nothing: not even under the id of a call the page has pending.
TEST_F(BridgeTest, CallsWithoutTheKeyAreDroppedUnanswered) {
    const std::string wrong = std::string(64, 'a');
    const std::string none;
    call(7, "runs", Json::object(), &wrong);
    call(8, "runs", Json::object(), &none);
    // Id 7 again, now with the right key. The dropped message must not have claimed the id, so
    // this call runs, and its answer is the only item on the page.
    call(7, "runs");
    const auto items = page_.wait_for_answers(1);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["id"], 7);
    EXPECT_EQ(items[0]["ok"], true);
    EXPECT_EQ(runs_, 1);
}

TEST_F(BridgeTest, ProgramCommandsGoToTheDispatcherWithItsRefusals) {
    EXPECT_EQ(answer(1, "runs")["ok"], true);
    EXPECT_EQ(runs_, 1);
    // The dispatcher's own texts must pass through the bridge unchanged.
    const Json nope = answer(2, "nope");
    EXPECT_EQ(nope["ok"], false);
    EXPECT_EQ(nope["value"], "Command nope not found");
    const Json missing = answer(3, "needs_type");
    EXPECT_EQ(
        missing["value"],
        "invalid args `installType` for command `needs_type`: command needs_type missing required key installType");
}

TEST_F(BridgeTest, FacilityOperationsAreCheckedAgainstTheWindowPermissions) {
    // Two different refusals: this operation is known but not permitted to the window, while the
    // next one does not exist in this shell.
    EXPECT_EQ(answer(1, "window:set_title", {{"title", "x"}})["value"], "Command window:set_title not allowed by ACL");
    EXPECT_EQ(answer(2, "tray:new")["value"], "Command tray:new is not supported by this shell");
    const Json version = answer(3, "app:version");
    EXPECT_EQ(version["ok"], true);
    // A literal, so this line has to change together with the application's version.
    EXPECT_EQ(version["value"], "2.6.1");
}

TEST_F(BridgeTest, EventsOfACallReachThePageBeforeItsAnswer) {
    // Enough calls to overlap on the workers, giving 24 * 5 events and 24 answers, 144 items.
    constexpr int kCalls = 24;
    for (int i = 1; i <= kCalls; ++i)
        call(i, "emit_then_answer", {{"tag", std::string("t").append(std::to_string(i))}});
    const auto items = page_.wait_for_answers(kCalls);
    std::map<std::string, int> events_seen;
    int answers = 0;
    for (const auto& item : items) {
        if (item["k"] == "e") {
            EXPECT_EQ(item["event"], "install-log");
            const std::string text = item["payload"];
            // Cuts the payload at "#", so "t3#4" is counted under "t3", the value that the call's
            // answer carries.
            events_seen[text.substr(0, text.find('#'))]++;
        } else {
            ++answers;
            // Events of other calls may lie in between; only the call's own five must have come
            // already. A tag not seen yet counts as 0 and fails.
            EXPECT_EQ(events_seen[item["value"].get<std::string>()], 5) << "answer before its events: " << item.dump();
        }
    }
    EXPECT_EQ(answers, kCalls);
    // There can be fewer wakes than items, since pushes made before a drain share one wake, but
    // not more.
    EXPECT_LE(page_.wakes(), static_cast<int>(items.size()));
}

TEST_F(BridgeTest, MalformedMessagesAreDroppedUnanswered) {
    // The list covers empty and unreadable text, a message that is not an object, ids that are
    // missing, zero, negative or a text, and a missing command.
    for (const char* bad :
         {"", "[]", "{\"cmd\":\"runs\"}", "{\"id\":0,\"cmd\":\"runs\"}", "{\"id\":-1,\"cmd\":\"runs\"}", "{\"id\":5}",
          "{\"id\":\"5\",\"cmd\":\"runs\"}", "not json"}) {
        bridge_->handle_message(bad);
    }
    // A good call serves as the marker: its answer must be the only item, which shows that nothing
    // was answered for the messages before it.
    call(9, "runs");
    const auto items = page_.wait_for_answers(1);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["id"], 9);
    EXPECT_EQ(runs_, 1);
}

TEST_F(BridgeTest, OpenLinkHandsOnlyWebMailAndPhoneToTheSystem) {
    EXPECT_EQ(answer(1, "shell:open", {{"path", "https://example.com/x"}})["ok"], true);
    const Json file = answer(2, "shell:open", {{"path", "file:///etc/passwd"}});
    EXPECT_EQ(file["ok"], false);
    EXPECT_NE(file["value"].get<std::string>().find("only http, https, mailto and tel"), std::string::npos);
    EXPECT_EQ(answer(3, "shell:open", Json::object())["ok"], false);
    // A long address is quoted cut.
    const Json long_file = answer(4, "shell:open", {{"path", "file:///" + std::string(1u << 20, 'x')}});
    EXPECT_EQ(long_file["value"],
              "Not allowed to open file:///" + std::string(292, 'x') +
                  "…(已截断，共 1048584 个字符): only http, https, mailto and tel links are opened");
    // The refused addresses must not have reached the opener.
    EXPECT_EQ(opened_, std::vector<std::string>{"https://example.com/x"});
}

// A refused link is logged and answered masked as an opened one is logged: secrets in the query
// and in the fragment never reach the log or the page.
TEST(OpenLink, ARefusedLinkIsMaskedLikeAnOpenedOne) {
    qh::testing::LogCapture log;
    auto pool = std::make_shared<WorkerPool>(1);
    AppContext context = build_app_context();
    OrderedChannel channel([] {});
    std::vector<std::string> opened;
    WindowActions actions{[&opened](const std::string& uri) -> Result<void> {
                              opened.push_back(uri);
                              return Ok();
                          },
                          [] {}, [](int) {}};
    PageFacilities facilities(context, channel, actions, pool);
    // The secrets sit in the first query parameter, in a later one and in the fragment. The last
    // link has an allowed scheme but holds spaces, and it is refused all the same.
    const char* links[] = {
        "file:///home/u/notes?token=s3cr3t-one",
        "javascript:open('x')?user=a&password=s3cr3t-two",
        "ftp://files.example.com/p#key=s3cr3t-three",
        "https://example.com/cb?state=1#access_token=s3cr3t-four with space",
    };
    for (const std::string link : links) {
        SCOPED_TRACE(link);
        // Emptied for each link, so the checks below see only the lines this one caused.
        log.clear();
        std::pair<bool, Json> answer;
        // The callback writes to a local that is read right after run returns, so shell:open has
        // to answer a refusal before it returns.
        facilities.run("shell:open", Document{{"path", link}}, [&answer](bool ok, Json v) {
            answer = {ok, std::move(v)};
        });
        EXPECT_FALSE(answer.first);
        const std::string shown = mask_link_secrets(link);
        // The expected text comes from the masking function itself, so this makes sure that it
        // replaced something; the search for the raw marker at the end checks the log
        // independently.
        EXPECT_NE(shown.find("=***"), std::string::npos);
        EXPECT_TRUE(log.line_has("[Shell] 拒绝打开链接: " + shown));
        EXPECT_EQ(answer.second.get<std::string>(),
                  "Not allowed to open " + shown + ": only http, https, mailto and tel links are opened");
        EXPECT_EQ(log.text().find("s3cr3t"), std::string::npos) << log.text();
    }
    EXPECT_TRUE(opened.empty());
}

TEST_F(BridgeTest, UpdateFacilitiesAnswerAnUnreachableEndpointWithItsFailure) {
    const Json check = answer(1, "updater:check");
    EXPECT_EQ(check["ok"], false);
    const std::string text = check["value"];
    // Only the start is compared, as the rest depends on the network error. rfind with position 0
    // is a test for the prefix.
    EXPECT_EQ(text.rfind("无法连接更新服务器: ", 0), 0u) << text;
    // The install operation contacts the endpoint as well, so it fails with the same prefix and
    // not with a complaint about the version.
    const Json install = answer(2, "updater:download_and_install", {{"version", "9.9.9"}});
    EXPECT_EQ(install["ok"], false);
    EXPECT_EQ(install["value"].get<std::string>().rfind("无法连接更新服务器: ", 0), 0u) << install["value"];
}

// With every worker busy and no thread to start, the update operations are answered with the
// dispatcher's refusal instead of never settling.
TEST(FacilityThreadLimit, UpdateCallsWithoutAThreadAreAnsweredWithTheRefusal) {
    // Run in a child process so that the task limit does not reach the other tests. Exit code 10
    // means that the limit could not be set, 11 that an operation was not answered or was answered
    // wrongly.
    const int code = qh::testing::exit_code_in_child([] {
        qh::testing::WorkerGate gate;
        auto pool = std::make_shared<WorkerPool>(1);
        AppContext context = build_app_context();
        context.updater.endpoints = {"https://127.0.0.1:1/latest.json"};
        OrderedChannel channel([] {});
        PageFacilities facilities(context, channel, WindowActions{}, pool);
        // Every worker the pool has is busy.
        gate.fill([&] { return pool->thread_count(); }, [&] { pool->post([&] { gate.hold(); }); });
        if (!qh::testing::limit_new_tasks(0)) {
            // The held jobs must be let go before returning, or the pool's workers would stay
            // blocked.
            gate.open();
            return 10;
        }
        // Failures are counted rather than returned at once, so both operations are tried and
        // reported.
        int failures = 0;
        for (const char* name : {"updater:check", "updater:download_and_install"}) {
            std::promise<std::pair<bool, Json>> answered;
            facilities.run(name, Document{{"version", "9.9.9"}}, [&answered](bool ok, Json v) {
                answered.set_value({ok, std::move(v)});
            });
            auto future = answered.get_future();
            // Bounded, because an operation that is not answered at all is the very failure looked
            // for.
            if (future.wait_for(20s) != std::future_status::ready) {
                std::fprintf(stderr, "%s was not answered\n", name);
                ++failures;
                continue;
            }
            const auto [ok, value] = future.get();
            if (ok || value != kNoThreadText) {
                std::fprintf(stderr, "%s answered %s\n", name, value.dump().c_str());
                ++failures;
            }
        }
        qh::testing::lift_task_limit();
        gate.open();
        return failures == 0 ? 0 : 11;
    });
    EXPECT_EQ(code, 0);
}

TEST_F(BridgeTest, ListenAnswersDistinctIdsAndEmitReachesEveryListener) {
    const Json a = answer(1, "event:listen", {{"event", "x"}});
    const Json b = answer(2, "event:listen", {{"event", "x"}});
    EXPECT_NE(a["value"], b["value"]);
    call(3, "event:emit", {{"event", "feishu-install-log"}, {"payload", "line"}});
    // The emit was sent with call, so the running total is raised by hand.
    const auto items = page_.wait_for_answers(++answered_);
    ASSERT_GE(items.size(), 4u);
    // The first two items are the answers to the listen calls. The event comes next, ahead of the
    // answer to the emit that caused it.
    EXPECT_EQ(items[2]["k"], "e");
    EXPECT_EQ(items[2]["payload"], "line");
    EXPECT_EQ(items[3]["id"], 3);
}

TEST_F(BridgeTest, ExitAnswersThenEndsWithTheCode) {
    EXPECT_EQ(answer(1, "process:exit", {{"code", 3}})["ok"], true);
    EXPECT_EQ(exit_code_, 3);
}

TEST_F(BridgeTest, SecondMessageUnderAnIdInFlightIsRefused) {
    call(5, "hold");
    // Without this the second message could arrive before the first body runs, and the test would
    // not show that a running call keeps its id.
    hold_.wait_started();
    // Same id while the first is running: dropped, its body never runs and nothing answers it.
    call(5, "runs");
    // A different id is still served while 5 is held. Its answer is the marker that the dropped
    // message has been passed over.
    call(6, "runs");
    auto items = page_.wait_for_answers(1);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["id"], 6);
    hold_.release();
    items = page_.wait_for_answers(2);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1]["id"], 5);
    EXPECT_EQ(items[1]["value"], "held");  // the first call's own answer
    // This one run belongs to call 6; the dropped message under id 5 added none.
    EXPECT_EQ(runs_, 1);
    // Once answered the id is free again.
    call(5, "runs");
    items = page_.wait_for_answers(3);
    EXPECT_EQ(items.size(), 3u);
    EXPECT_EQ(runs_, 2);
}

// Arguments nest as deep as the readers accept; one level more is an argument error, answered.
TEST_F(BridgeTest, ArgumentsPastTheDepthLimitAreAnsweredWithAnError) {
    // levels counts the argument's own outermost array or object as the first.
    struct Case {
        std::size_t levels;
        bool objects;
        bool accepted;
    };
    // The limit is tested on both sides, for arrays and for objects alike. 50000 levels are far
    // past it and must still give an ordinary answer, where a reader that recurses could run out
    // of stack.
    const Case cases[] = {{128, false, true},
                          {129, false, false},
                          {128, true, true},
                          {129, true, false},
                          {50000, false, false}};
    // Serves as the call's id and as the number of answers expected so far, since each message
    // here gets one answer.
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        // Built as text: a deep value goes straight to the parser.
        std::string open, close;
        for (std::size_t i = 0; i < c.levels; ++i) {
            open += c.objects ? "{\"a\":" : "[";
            close += c.objects ? "}" : "]";
        }
        if (c.objects) {
            // Drops the last {"a": of five characters, whose place a bare brace takes, so the
            // closing braces still match. Two levels give {"a":{}}.
            open.resize(open.size() - 5);  // the innermost is {}
            open += "{";
        }
        // Doubled braces are literal ones for fmt. The flat argument "x" stands before "config",
        // so the error has to name the argument that is too deep and not simply the first.
        const std::string msg = fmt::format(R"({{"key":"{}","id":{},"cmd":"runs","args":{{"x":1,"config":{}{}}}}})",
                                            key_.text(), ++id, open, close);
        const int before = runs_;
        bridge_->handle_message(msg);
        const Json a = answer_for(page_.wait_for_answers(id), id);
        ASSERT_TRUE(a.is_object()) << c.levels;
        EXPECT_EQ(a["ok"], c.accepted) << c.levels << " " << a.dump();
        EXPECT_EQ(runs_, before + (c.accepted ? 1 : 0)) << c.levels;
        if (!c.accepted) {
            EXPECT_EQ(a["value"], "invalid args `config` for command `runs`: nesting deeper than 128 levels");
        }
    }
    // The page's bridge names an argument too deep for the engine to carry; it is answered the same way.
    bridge_->handle_message(
        fmt::format(R"({{"key":"{}","id":{},"cmd":"runs","args":{{}},"tooDeep":"config"}})", key_.text(), ++id));
    // The arguments are empty here, so the name in the error can only come from the tooDeep
    // member.
    const Json named = answer_for(page_.wait_for_answers(id), id);
    EXPECT_EQ(named["value"], "invalid args `config` for command `runs`: nesting deeper than 128 levels");
}

// Half of a surrogate pair in a text (cut in the middle of an emoji) still gets its call answered:
// an argument error naming the argument, or "not found" for a name; the body does not run.
TEST_F(BridgeTest, LoneSurrogatesAreAnsweredWithAnArgumentError) {
    // U+FFFD, the replacement character, in UTF-8. It takes the place of a lone half when a key or
    // command name is quoted in an answer.
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string cmd;   // JSON text of the name
        std::string args;  // JSON text of the arguments
        bool ok;
        std::string answer;
    };
    const Case cases[] = {
        {R"("runs")", R"({"apiKey":"sk-\ud83d"})", false,
         "invalid args `apiKey` for command `runs`: invalid unicode: lone surrogate U+D83D"},
        {R"("runs")", R"({"a":1,"apiKey":"\uDE00sk"})", false,
         "invalid args `apiKey` for command `runs`: invalid unicode: lone surrogate U+DE00"},
        {R"("runs")", R"({"value":"\ud83d\u0041"})", false,
         "invalid args `value` for command `runs`: invalid unicode: lone surrogate U+D83D"},
        {R"("runs")", R"({"channel":{"id":"qq","config":{"list":["ok","\udc00"]}}})", false,
         "invalid args `channel` for command `runs`: invalid unicode: lone surrogate U+DC00"},
        {R"("runs")", R"({"ke\ud83dy":1})", false,
         "invalid args `ke" + fffd + "y` for command `runs`: invalid unicode: lone surrogate U+D83D"},
        {R"("runs\ud83d")", R"({})", false, "Command runs" + fffd + " not found"},
        // A whole pair, and an escaped backslash before "u", are ordinary text.
        {R"("needs_type")", R"({"installType":"\ud83d\ude00"})", true, "\xF0\x9F\x98\x80"},
        {R"("needs_type")", R"({"installType":"\\ud83d"})", true, "\\ud83d"},
    };
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        // The arguments as an object of the message, and as the JSON text the page's bridge sends.
        for (const std::string& args : {c.args, Json(c.args).dump()}) {
            const int before = runs_;
            // The command and the arguments are already JSON text, so they go in without added
            // quotes.
            bridge_->handle_message(
                fmt::format(R"({{"key":"{}","id":{},"cmd":{},"args":{}}})", key_.text(), ++id, c.cmd, args));
            const Json a = answer_for(page_.wait_for_answers(id), id);
            ASSERT_TRUE(a.is_object()) << args;
            EXPECT_EQ(a["ok"], c.ok) << args;
            EXPECT_EQ(a["value"], c.answer) << args;
            // Holds for the accepted cases too, as they call needs_type, which does not touch the
            // counter.
            EXPECT_EQ(runs_, before) << args;
        }
    }
}

// Arguments sent as JSON text are read as the command's arguments, members named __proto__
// included; text that does not read as an object leaves the command without arguments.
TEST_F(BridgeTest, ArgumentsAsTextKeepEveryMember) {
    // The key stands at the top with an object and inside a list with null, so both depths and
    // both kinds of value are covered.
    const std::string config = R"({"__proto__":{"polluted":1},"keep":[{"__proto__":null}]})";
    // "[1]" is valid JSON but no object and "{" does not parse; both end in the same missing-key
    // refusal rather than in a dropped message.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"installType":"t","config":)" + config + "}", "t"},
        {R"({"installType":"\u00e9"})", "\xC3\xA9"},
        {"[1]",
         "invalid args `installType` for command `needs_type`: command needs_type missing required key installType"},
        {"{",
         "invalid args `installType` for command `needs_type`: command needs_type missing required key installType"},
    };
    std::uint64_t id = 0;
    for (const auto& [text, answer] : cases) {
        // Placed in the message as a JSON string, so dump escapes its quotes and the bridge has to
        // parse it a second time.
        bridge_->handle_message(Json{{"key", key_.text()}, {"id", ++id}, {"cmd", "needs_type"}, {"args", text}}.dump());
        const Json a = answer_for(page_.wait_for_answers(id), id);
        EXPECT_EQ(a["value"], answer) << text;
    }
    // needs_type returns only its own argument, so the message is parsed directly here to look at
    // "config" itself.
    auto parsed = parse_bridge_message(
        Json{{"key", "k"}, {"id", 1}, {"cmd", "c"}, {"args", "{\"config\":" + config + "}"}}.dump());
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->args["config"], Document::parse(config));
    EXPECT_TRUE(parsed->args["config"].contains("__proto__"));
}

TEST(OrderedChannel, ItemsAreAsciiAndSurviveBrokenText) {
    int wakes = 0;
    // The second argument is the delivery key, which the script passes to the page's deliver as
    // its last argument.
    OrderedChannel channel([&wakes] { ++wakes; }, "k3y");
    // A drain of an empty channel gives no parts, not one empty part.
    EXPECT_TRUE(channel.take_parts().empty());
    // U+2028 is a line separator, which older JavaScript engines do not accept inside a string
    // literal, so it has to arrive escaped.
    channel.push_event("install-log", Json("安装\u2028完成"));
    channel.push_answer(7, false, Json(std::string("bad \xff\xfe utf-8")));
    EXPECT_EQ(wakes, 1);  // one drain covers both
    const auto parts = channel.take_parts();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].answer, 7u);
    const std::string script = channel.delivery_script(parts[0].items);
    // Bytes from 0x80 up would depend on how the engine decodes the script; plain ASCII does not.
    for (unsigned char c : script) EXPECT_LT(c, 0x80);
    // The list goes as a text, under the delivery key.
    EXPECT_EQ(script, "window.__QH_IPC__&&window.__QH_IPC__.deliver(" + Json(parts[0].items).dump() + ",\"k3y\");");
    const Json items = Page::parse_items(parts[0].items);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["payload"], "安装\u2028完成");
    EXPECT_EQ(items[1]["id"], 7);
    channel.push_answer(8, true, Json(1));
    // The drain above ended the first wake's duty, so the next push has to wake the page again.
    EXPECT_EQ(wakes, 2);
}

// A drain is cut after each answer, so the events before an answer travel with it; events after the
// last answer make a part of their own.
TEST(OrderedChannel, PartsEndAfterEachAnswer) {
    OrderedChannel channel([] {});
    channel.push_event("e", Json(1));
    channel.push_answer(1, true, Json(nullptr));
    channel.push_answer(2, true, Json(nullptr));
    channel.push_event("e", Json(2));
    channel.push_event("e", Json(3));
    channel.push_answer(3, false, Json("x"));
    channel.push_event("e", Json(4));
    // Pairs a part's answer id with a mark for every item in it: the id for an answer, the payload
    // for an event.
    std::vector<std::pair<std::optional<std::uint64_t>, std::vector<Json>>> seen;
    for (const auto& part : channel.take_parts()) {
        std::vector<Json> marks;
        for (const auto& item : Page::parse_items(part.items))
            marks.push_back(item["k"] == "a" ? item["id"] : item["payload"]);
        seen.emplace_back(part.answer, marks);
    }
    // The third part holds the events 2 and 3 followed by the answer with id 3, hence {2, 3, 3}.
    // The last part has no answer, so its id is empty.
    const std::vector<std::pair<std::optional<std::uint64_t>, std::vector<Json>>> expected{{1u, {1, 1}},
                                                                                           {2u, {2}},
                                                                                           {3u, {2, 3, 3}},
                                                                                           {std::nullopt, {4}}};
    EXPECT_EQ(seen, expected);
}

// Runs a drain's script in the engine, as the window does,
// and answers what the page's deliver saw of the first item's value: its JSON text, and whether
// every object in it is a plain object with the ordinary prototype (no key turned into a prototype).
std::pair<std::string, bool> delivered_in_engine(OrderedChannel& channel) {
    // A new context per call, so nothing that an earlier delivery left in the page can affect this
    // one.
    JSCContext* ctx = jsc_context_new();
    // deliver parses the text with JSON.parse, which makes "__proto__" an ordinary own member,
    // whereas in an object literal the key would set the prototype. plain walks the own keys and
    // rejects an object whose prototype was changed.
    const std::string page =
        R"(var window = {__QH_IPC__: {deliver: function (text) { window.items = JSON.parse(text); }}};
        function plain(x) {
          if (x === null || typeof x !== 'object') return true;
          if (!Array.isArray(x) && Object.getPrototypeOf(x) !== Object.prototype) return false;
          return Object.keys(x).every(function (k) { return plain(x[k]); });
        })";
    // The evaluation returns a value that the caller owns, so it is released even though its
    // result is not needed.
    g_object_unref(jsc_context_evaluate(ctx, page.c_str(), static_cast<gssize>(page.size())));
    const auto parts = channel.take_parts();
    const std::string script = parts.empty() ? std::string() : channel.delivery_script(parts[0].items);
    g_object_unref(jsc_context_evaluate(ctx, script.c_str(), static_cast<gssize>(script.size())));
    JSCValue* text = jsc_context_evaluate(ctx, "JSON.stringify(window.items[0].value)", -1);
    JSCValue* plain = jsc_context_evaluate(ctx, "plain(window.items[0].value)", -1);
    // A newly allocated text, freed with g_free once it has been copied into the result.
    char* chars = jsc_value_to_string(text);
    std::pair<std::string, bool> out{chars ? chars : "", jsc_value_to_boolean(plain)};
    g_free(chars);
    g_object_unref(text);
    g_object_unref(plain);
    g_object_unref(ctx);
    return out;
}

TEST(OrderedChannel, KeysNamedProtoArriveAsOwnMembers) {
    for (const char* text : {
             R"({"__proto__":{"polluted":1},"keep":1})",
             R"({"channels":{"telegram":{"__proto__":{"botToken":"1:x"},"enabled":true}}})",
             R"([{"__proto__":null},{"a":[{"__proto__":[1,2]}]}])",
             // Texts that only look like the key stay as they are.
             R"({"s":"{\"__proto__\":1}","t":"__proto__","x\"__proto__":2,"l":["__proto__"]})",
         }) {
        // A new channel for each text, so the first item of the first part is this answer.
        OrderedChannel channel([] {});
        channel.push_answer(1, true, Json::parse(text));
        const auto [seen, plain] = delivered_in_engine(channel);
        // Both sides write compact JSON in the order of the keys, so the texts can be compared
        // directly. A key that had become a prototype would be missing from the engine's text.
        EXPECT_EQ(seen, Json::parse(text).dump()) << text;
        EXPECT_TRUE(plain) << text;
    }
}

}  // namespace
}  // namespace qh::desktop
