// A listener on 18789 that belongs to another user: root listens, the status, start and stop run
// in a child switched to `nobody`, which cannot look into root's process.

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include "service_test_support.h"
#include "port_lock.h"
#include "commands/service/service.h"
#include "platform/net.h"

namespace {

namespace svc = qh::commands::service;
using qh::Json;

constexpr uid_t kNobody = 65534;

using qh::testing::PortLock;

int listen_on_gateway_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(svc::kGatewayPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Runs status, start and stop as `nobody` in a child; answers their outcomes as JSON (or a text
// telling how the child ended).
Json outcomes_as_nobody(int listener) {
    int fds[2];
    if (::pipe(fds) != 0) return nullptr;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::close(listener);  // the socket stays root's alone
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0)
            ::_exit(2);
        Json out = Json::object();
        out["status"] = svc::to_json(svc::get_service_status());
        auto start = svc::start_service();
        out["start"] = start ? *start : start.error();
        auto stop = svc::stop_service();
        out["stop_ok"] = static_cast<bool>(stop);
        out["stop"] = stop ? *stop : stop.error();
        const std::string text = out.dump();
        if (::write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(3);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Json(fmt::format("child status {:#x}, wrote: {}", status, text));
    return Json::parse(text);
}

TEST(OtherUsersListener, CountsAsRunningAndIsNotReportedStopped) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the listener is root's and the commands run as nobody";
    PortLock lock;
    ASSERT_TRUE(qh::testing::wait_until([] { return !qh::platform::port_listening(svc::kGatewayPort); },
                                        std::chrono::seconds(20)))
        << "port 18789 is taken by another program";
    qh::testing::TempHome home;  // root's, out of nobody's reach: no tool is found there
    const int listener = listen_on_gateway_port();
    ASSERT_GE(listener, 0);

    const Json out = outcomes_as_nobody(listener);
    ::close(listener);
    ASSERT_TRUE(out.is_object()) << out.dump();
    const Json& status = out["status"];
    EXPECT_EQ(status["running"], true);
    EXPECT_TRUE(status["pid"].is_null());
    EXPECT_TRUE(status["memory_mb"].is_null());
    EXPECT_TRUE(status["uptime_seconds"].is_null());
    EXPECT_EQ(status["port"], svc::kGatewayPort);
    EXPECT_EQ(out["start"], "服务已在运行中");
    EXPECT_EQ(out["stop_ok"], false);
    EXPECT_EQ(out["stop"], svc::other_user_listener_text());
    EXPECT_THAT(out["stop"].get<std::string>(), ::testing::HasSubstr("18789"));
}

}  // namespace
