// Tool presence and version, and the port check for ports other than the gateway's.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include "service_test_support.h"

using qh::Document;
using qh::testing::TempHome;
using qh::testing::TestClient;

namespace {

// A loopback socket listening on a free port for the life of the object.
class Listener {
public:
    // The port is left at zero, which makes the kernel pick a free one at bind. getsockname then
    // reads back the chosen number, which arrives in network byte order.
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("listener");
        port_ = ntohs(addr.sin_port);
    }
    ~Listener() { close(); }
    // Setting the descriptor to -1 makes a second call harmless: a test may close early and the
    // destructor still runs afterwards.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

class ProcessChecks : public ::testing::Test {
protected:
    TempHome home;
    TestClient client{qh::commands::register_service_commands};
};

TEST_F(ProcessChecks, VersionAndPresenceWithTheTool) {
    home.install_tool_double();
    EXPECT_EQ(client.call("get_quillmar_version").value, "2026.1.15");
    EXPECT_EQ(client.call("check_quillmar_installed").value, true);

    // The tool double now prints nothing and exits with 0. An installed tool with empty output
    // must stay distinguishable from a missing one, which answers null.
    home.write_control(R"({"--version": {"stdout": "", "exit": 0}})");
    EXPECT_EQ(client.call("get_quillmar_version").value, "");  // empty, not null
}

TEST_F(ProcessChecks, VersionAndPresenceWithoutTheTool) {
    // A missing tool is a normal answer here: the call succeeds and carries null, not an error.
    auto v = client.call("get_quillmar_version");
    EXPECT_TRUE(v.ok);
    EXPECT_TRUE(v.value.is_null());
    EXPECT_EQ(client.call("check_quillmar_installed").value, false);
}

TEST_F(ProcessChecks, PortCheckConnectsToLoopback) {
    Listener listener;
    // Nothing accepts the connection. The kernel completes it through the listen backlog, which is
    // enough for the port to count as in use.
    EXPECT_EQ(client.call("check_port_in_use", {{"port", listener.port()}}).value, true);
    std::uint16_t port = listener.port();
    listener.close();
    EXPECT_EQ(client.call("check_port_in_use", {{"port", port}}).value, false);
    // Port 0 lies within the 16-bit range, so it is a valid argument and simply answers false.
    EXPECT_EQ(client.call("check_port_in_use", {{"port", 0}}).value, false);
}

TEST_F(ProcessChecks, PortOutsideTheRangeIsRefused) {
    // 70000 is above 65535, -1 is below zero, and "80" is text. Each is refused as an argument,
    // unlike port 0 above.
    for (auto bad : {Document(70000), Document(-1), Document("80")}) {
        auto a = client.call("check_port_in_use", {{"port", bad}});
        EXPECT_FALSE(a.ok);
        EXPECT_THAT(a.error(), ::testing::StartsWith("invalid args `port` for command `check_port_in_use`: "));
    }
}

}  // namespace
