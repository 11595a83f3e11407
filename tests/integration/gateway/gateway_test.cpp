// Start, status, stop and restart against the tool double's real gateway on port 18789.
// These tests hold the port18789 resource lock and first wait for the port to be free.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <optional>

#include <gmock/gmock.h>

#include "service_test_support.h"
#include "port_lock.h"
#include "commands/service/service.h"
#include "commands/service/logs.h"
#include "core/build_settings.h"
#include "platform/net.h"

using qh::Document;
using qh::Json;
using qh::testing::wait_until;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

namespace {

// Drives the start, status, stop and restart commands against a real child process and checks the
// answers, the log lines and what listens on the port. A test that needs an unusual gateway writes
// the control file before it starts one, and ForeignListener plays a program that is not the
// gateway. The fixture learns from the tool double's journal which gateways were started, with
// what arguments and environment. Its clean-up uses the same journal to end them, then waits for
// the port to become free for the next test.
constexpr std::uint16_t kPort = 18789;

// Listens on 127.0.0.1:18789 from this test process (a program that is not the gateway).
class ForeignListener {
public:
    ForeignListener() {
        // SOCK_CLOEXEC keeps the socket out of programs started while it is open; a child that
        // inherited it would hold the port after the destructor.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(kPort);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0)
            throw std::runtime_error("cannot listen on 18789");
    }
    ~ForeignListener() { ::close(fd_); }

private:
    int fd_ = -1;
};

// Finds the arguments gateway and --port side by side in the process's cmdline under /proc, where
// a NUL byte separates arguments. The length 14 (7 + 1 + 6) is needed because a plain C string
// would end at the NUL and match gateway alone. For a process that is gone the file cannot be
// read, the text stays empty and the answer is false.
bool is_gateway_process(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return cmdline.find(std::string("gateway\0--port", 14)) != std::string::npos;
}

using qh::testing::PortLock;

// Members are built in this order and destroyed in reverse, so the port lock is taken before
// anything else and given up after the client and the home are gone.
class Gateway : public ::testing::Test {
protected:
    PortLock port_lock;
    qh::testing::TempHome home;
    qh::testing::LogCapture log;
    // The service commands, and the Feishu session that some tests run beside them.
    qh::testing::TestClient client{[](qh::CommandTable& t) {
                                       qh::commands::register_service_commands(t);
                                       qh::commands::register_diagnostics_commands(t);
                                   },
                                   2};

    void SetUp() override {
        ASSERT_TRUE(wait_until([] { return !qh::platform::port_listening(kPort); }, std::chrono::seconds(20)))
            << "port 18789 is taken by another program; these tests need it free";
        home.install_tool_double();
    }

    // Ends every gateway this test started (also those that never listened).
    void TearDown() override {
        for (const auto& run : gateway_runs()) {
            pid_t pid = run["pid"].get<pid_t>();
            // A gateway that has already ended may have left its pid to another program, so the
            // command line is checked before the kill.
            if (is_gateway_process(pid)) ::kill(pid, SIGKILL);
        }
        wait_until([] { return !qh::platform::port_listening(kPort); }, std::chrono::seconds(20));
    }

    std::vector<Document> gateway_runs() {
        std::vector<Document> out;
        for (auto& run : qh::testing::journal_docs(home)) {
            const auto& argv = run["argv"];
            // The journal may also hold other calls of the tool; a gateway start is known by
            // exactly three arguments: gateway, --port and the port.
            if (argv.size() == 3 && argv[0] == "gateway" && argv[1] == "--port") out.push_back(run);
        }
        return out;
    }

    std::string ok_text(const std::string& name) {
        auto a = client.call(name);
        EXPECT_TRUE(a.ok) << name << ": " << a.error();
        return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
    }
    std::string failed_text(const std::string& name) {
        auto a = client.call(name);
        EXPECT_FALSE(a.ok) << name << " answered " << a.value.dump();
        return a.error();
    }
    Json status() { return client.call("get_service_status").value; }
    pid_t listener() {
        auto pids = qh::platform::listening_pids(kPort);
        return pids.empty() ? -1 : pids.front();
    }
    bool port_in_use() { return client.call("check_port_in_use", {{"port", kPort}}).value.get<bool>(); }
};

std::vector<std::string> keys_of(const Json& j) {
    std::vector<std::string> keys;
    // The keys come in the order the object yields them. The expected list starts with running and
    // ends with cpu_percent, so the check relies on Json keeping insertion order rather than
    // sorting.
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    return keys;
}

TEST_F(Gateway, StartsReportsLogsAndStops) {
    home.write_file(home.config_dir() + "/env",
                    "export FOO=\"v4lu3-s3cret\"\n# export SKIPPED=1\nnoequals\nPATH=/evil\n"
                    "export QUILLMAR_GATEWAY_TOKEN=\"from-env\"\nPLAIN='single'\n");
    std::string started = ok_text("start_service");
    pid_t pid = listener();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(started, "服务已启动，PID: " + std::to_string(pid));

    auto runs = gateway_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["pid"].get<pid_t>(), pid);
    EXPECT_EQ(runs[0]["argv"], Document::parse(R"(["gateway","--port","18789"])"));
    EXPECT_EQ(runs[0]["cwd"], home.app_dir());
    const auto& env = runs[0]["env"];
    EXPECT_EQ(env["FOO"], "v4lu3-s3cret");
    EXPECT_EQ(env["PLAIN"], "single");
    EXPECT_FALSE(env.contains("SKIPPED"));
    EXPECT_EQ(env["QUILLMAR_GATEWAY_TOKEN"], qh::build::kGatewayToken);
    EXPECT_THAT(env["PATH"].get<std::string>(), ::testing::StartsWith(home.config_dir() + "/sandbox/node/bin:"));
    EXPECT_FALSE(log.has("v4lu3-s3cret")) << "env values stay out of the log";
    // The 4 are FOO, PATH, QUILLMAR_GATEWAY_TOKEN and PLAIN: the commented line and the one
    // without = are passed over. PATH and the token count as loaded although the gateway gets
    // other values for them, as checked above.
    EXPECT_TRUE(log.has("[Shell] 已加载 4 个环境变量"));

    Json s = status();
    EXPECT_EQ(keys_of(s),
              (std::vector<std::string>{"running", "pid", "port", "uptime_seconds", "memory_mb", "cpu_percent"}));
    EXPECT_EQ(s["running"], true);
    EXPECT_EQ(s["pid"], pid);
    EXPECT_EQ(s["port"], kPort);
    EXPECT_TRUE(s["uptime_seconds"].is_number_unsigned()) << s.dump();
    EXPECT_TRUE(s["memory_mb"].is_number_float()) << s.dump();
    EXPECT_GT(s["memory_mb"].get<double>(), 1.0);
    EXPECT_TRUE(s["cpu_percent"].is_null());

    Json logs = client.call("get_logs").value;
    std::string joined = logs.dump();
    EXPECT_THAT(joined, HasSubstr("[gateway] listening on ws://127.0.0.1:18789 (PID " + std::to_string(pid) + ")"));
    EXPECT_THAT(joined, HasSubstr("[gateway] dashboard: http://127.0.0.1:18789/"));  // from gateway.err.log

    EXPECT_EQ(failed_text("start_service"), "服务已在运行中");
    EXPECT_TRUE(port_in_use());

    EXPECT_EQ(ok_text("stop_service"), "服务已停止");
    EXPECT_FALSE(qh::platform::port_listening(kPort));
    EXPECT_TRUE(log.has("[服务] CLI 停止命令执行成功，等待进程退出..."));
    // No kill line may appear: the tool's own stop command was enough to end the gateway.
    EXPECT_FALSE(log.has("[服务] 杀死进程"));
    EXPECT_EQ(status(), Json::parse(R"({"running":false,"pid":null,"port":18789,"uptime_seconds":null,
                                        "memory_mb":null,"cpu_percent":null})"));
    EXPECT_FALSE(port_in_use());
}

TEST_F(Gateway, AGatewayThatIgnoresSigtermIsEndedByForce) {
    home.write_control(R"({"gateway": {"ignore_sigterm": true}})");
    ok_text("start_service");
    pid_t pid = listener();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(ok_text("stop_service"), "服务已停止");
    EXPECT_FALSE(qh::platform::port_listening(kPort));
    std::string p = std::to_string(pid);
    // The lines trace the steps of a stop: the process still listens after the tool's stop
    // command, a plain kill is ignored, and a forced one ends it.
    EXPECT_TRUE(log.has("[服务] 发现 1 个残留进程监听端口 18789: [" + p + "]"));
    EXPECT_TRUE(log.has("[服务] 杀死进程 PID: " + p + ", force: false"));
    EXPECT_TRUE(log.has("[服务] 仍有 1 个进程存活，强制终止..."));
    EXPECT_TRUE(log.has("[服务] 杀死进程 PID: " + p + ", force: true"));
    EXPECT_TRUE(log.has("[服务] ✓ 已强制停止"));
}

// A gateway listening on IPv4 and IPv6 is listed twice and each entry is ended, in list order.
TEST_F(Gateway, AListenerOnBothFamiliesIsListedAndEndedTwice) {
    home.write_control(R"({"gateway": {"ignore_sigterm": true, "also_ipv6": true}})");
    ok_text("start_service");
    pid_t pid = listener();
    ASSERT_GT(pid, 0);
    // The second socket may open after the start has answered, so the list is given 10 seconds to
    // grow. Where IPv6 is missing it stays at one entry and the test is skipped; TearDown still
    // ends the gateway.
    if (!wait_until([] { return qh::platform::listening_pids(kPort).size() == 2; }, std::chrono::seconds(10)))
        GTEST_SKIP() << "no IPv6 loopback here";
    EXPECT_EQ(ok_text("stop_service"), "服务已停止");
    std::string p = std::to_string(pid);
    EXPECT_TRUE(log.has("[服务] 发现 2 个残留进程监听端口 18789: [" + p + ", " + p + "]"));
    EXPECT_EQ(log.lines_with("[服务] 杀死进程 PID: " + p + ", force: false"), 2u);
    // One process counts as 2 here because the list has an entry for each socket and is not
    // reduced to distinct pids.
    EXPECT_TRUE(log.has("[服务] 仍有 2 个进程存活，强制终止..."));
    EXPECT_EQ(log.lines_with("[服务] 杀死进程 PID: " + p + ", force: true"), 2u);
}

// The wait ends with the fifteenth probe: a listener that appears just after it is not seen.
TEST_F(Gateway, AToolThatExitsAtOnceTimesOutWithItsErrorsInTheLog) {
    home.write_control(R"({"gateway": {"exit_immediately": 1, "stderr": "config invalid: boom\n"}})");
    // The call blocks until the command answers, so it runs on its own thread and leaves the test
    // free to act during the wait.
    auto start = std::async(std::launch::async, [this] { return client.call("start_service"); });
    auto answered = [&] { return start.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    ASSERT_TRUE(wait_until([&] { return log.has("[服务] 等待中... (15秒)") || answered(); }));
    std::optional<ForeignListener> late;
    // Opened after the line for second 15, so the answer must still be the timeout. If the command
    // has already answered there is nothing left to try.
    if (!answered()) late.emplace();
    auto a = start.get();
    EXPECT_FALSE(a.ok) << a.value.dump();
    EXPECT_EQ(a.error(), "服务启动超时（15秒），请检查 quillmar 日志");
    EXPECT_EQ(log.lines_with("[服务] 等待中... ("), 5u);  // after attempts 3, 6, 9, 12 and 15
    EXPECT_THAT(home.read_file(qh::commands::service::gateway_err_log_path()), HasSubstr("config invalid: boom\n"));
    EXPECT_TRUE(log.has("[服务] 等待超时，端口仍未监听"));
}

TEST_F(Gateway, AnotherProgramOnThePortCountsAsRunning) {
    ForeignListener other;
    EXPECT_EQ(failed_text("start_service"), "服务已在运行中");
    EXPECT_TRUE(gateway_runs().empty());
    Json s = status();
    EXPECT_EQ(s["running"], true);
    // ForeignListener lives in the test process, so the listening pid is the test's own.
    EXPECT_EQ(s["pid"], ::getpid());
    EXPECT_FALSE(s["memory_mb"].is_null());
    EXPECT_FALSE(port_in_use());  // the tool's health check decides for this port
}

TEST_F(Gateway, RestartWorksFromBothStates) {
    std::string first = ok_text("restart_service");  // nothing runs: the stop is dropped
    pid_t a = listener();
    EXPECT_EQ(first, "服务已启动，PID: " + std::to_string(a));
    std::string second = ok_text("restart_service");
    pid_t b = listener();
    EXPECT_EQ(second, "服务已启动，PID: " + std::to_string(b));
    EXPECT_NE(a, b);
    // Pid a may have been given to another program by now, so being alive counts only if it is a
    // gateway as well.
    EXPECT_FALSE(qh::platform::process_alive(a) && is_gateway_process(a));
    EXPECT_EQ(gateway_runs().size(), 2u);
    EXPECT_EQ(ok_text("stop_service"), "服务已停止");
}

TEST_F(Gateway, LogFilesThatCannotBeMadeDoNotStopTheStart) {
    // A plain file at this path keeps the log directory from being created; the start must go on
    // without log files.
    home.write_file(home.config_dir() + "/logs", "a file where the log directory belongs");
    EXPECT_THAT(ok_text("start_service"), ::testing::StartsWith("服务已启动，PID: "));
    EXPECT_EQ(ok_text("stop_service"), "服务已停止");
}

TEST_F(Gateway, StopWithNothingRunningAnswersAtOnce) {
    EXPECT_EQ(ok_text("stop_service"), "服务已停止");
    EXPECT_TRUE(log.has("[服务] CLI 停止命令失败: Gateway is not running., 将尝试物理杀死进程..."));
    EXPECT_TRUE(log.has("[服务] 端口 18789 已无进程监听"));
    EXPECT_FALSE(log.has("[服务] 杀死进程"));
}

TEST_F(Gateway, StartWithoutTheTool) {
    std::filesystem::remove_all(home.app_dir() + "/node_modules");
    EXPECT_EQ(failed_text("start_service"), "找不到 quillmar 命令，请先通过 npm install -g quillmar 安装");
    EXPECT_EQ(status()["running"], false);
    ForeignListener other;
    EXPECT_FALSE(port_in_use());  // no tool, no health check: free whatever listens
}

// Four long commands (three starts and a restart waiting on a gateway that never listens) and
// an onboarding session run on a two-worker client; every status answer comes while all four
// are still running.
TEST_F(Gateway, StatusAnswersWhileLongCommandsRun) {
    home.write_control(R"({"gateway": {"never_listen": true}})");
    qh::testing::keep_npm_offline();
    qh::testing::install_sandbox_node(home);
    qh::testing::pack_lark_tools(home.home() + "/resources");
    client.set_resource_dir(home.home() + "/resources");
    home.write_file(home.double_dir() + "/lark-control.json", R"({"prompt": false, "until_eof": true})");

    std::vector<std::future<qh::testing::Answer>> long_calls;
    // Four blocking calls need four threads of their own. With the onboarding session they
    // outnumber the two workers, so commands that held a worker while they wait would leave none
    // for the status calls.
    for (const char* name : {"start_service", "start_service", "start_service", "restart_service"})
        long_calls.push_back(std::async(std::launch::async, [this, name] { return client.call(name); }));
    ASSERT_TRUE(client.call("start_feishu_interactive_install").ok);
    // Four of these lines mean that all four commands have reached their port wait before the
    // first status call goes out.
    ASSERT_TRUE(wait_until([&] { return log.count("[服务] 等待端口 18789 开始监听...") >= 4; }));

    for (int i = 0; i < 20; ++i) {
        auto a = client.call("get_service_status");
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.value["running"], false);
        const auto ended = std::count_if(long_calls.begin(), long_calls.end(), [](const auto& f) {
            return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        // After a long command has ended, a quick status answer no longer proves anything, so the
        // test fails at once instead of passing by luck.
        if (ended != 0) {
            ADD_FAILURE() << "status answer " << i + 1 << " came after " << ended << " long command(s) had ended";
            break;
        }
    }
    EXPECT_TRUE(client.call("stop_feishu_install").ok);
    for (auto& f : long_calls) {
        auto a = f.get();
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.error(), "服务启动超时（15秒），请检查 quillmar 日志");
    }
}

}  // namespace
