// The platform layer against real processes, sockets and files.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/system.h"
#include "temp_home.h"

namespace fs = std::filesystem;
namespace pf = qh::platform;

namespace {

// Runs short real programs, opens loopback sockets and writes files below a temporary home, then
// compares what the platform calls report with what the kernel, a shell or the disk shows. Most
// tests build a RunOptions, make the call, and use ASSERT on the result before reading its value,
// because the later lines dereference it. The socket helpers bind first and then hand back the
// port the kernel chose, so no test needs a fixed number. The tests share one process, so signal
// masks, descriptors and children have to be put back or reaped: the detached test expects that no
// child remains at all.
pf::RunOptions sh(const std::string& script) { return pf::RunOptions{"sh", {"-c", script}, std::nullopt, {}}; }

// Waits (without a time assertion) until `done` holds; gives up after a generous bound.
template <class F>
bool eventually(F done) {
    // 1000 rounds of 10 ms bound the wait at about ten seconds; a condition that holds early
    // returns at once.
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the final sleep, so a change during that sleep still counts.
    return done();
}

// Owns the descriptor and closes it on destruction. A test that closes it early must set fd to -1,
// or the destructor would close that number again, which by then may belong to something else. A
// negative fd also means that listening failed.
struct Socket {
    int fd = -1;
    std::uint16_t port = 0;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens a TCP listener on the loopback address of the given family. Port 0 lets the kernel pick,
// and getsockname afterwards reads the chosen number back. If bind or listen fails, for instance
// where IPv6 is absent, the result has fd -1 and port 0.
Socket listen_on(int family, std::uint16_t port = 0) {
    Socket s;
    s.fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Large enough for either family, so bind and getsockname can share it; len tells them which
    // of the two layouts is in use.
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof(sockaddr_in);
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        a->sin6_addr = in6addr_loopback;
        len = sizeof(sockaddr_in6);
    }
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(s.fd, 8) != 0) {
        ::close(s.fd);
        s.fd = -1;
        return s;
    }
    ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&ss), &len);
    // The port is in network byte order, and it sits in the struct that matches the family.
    s.port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                     : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return s;
}

// Listens on `address` (IPv4 or IPv6 text) at a port the kernel picks.
Socket listen_at(const std::string& address, bool v6_only = false) {
    Socket s;
    sockaddr_storage ss{};
    socklen_t len;
    // Both pointers view the same zeroed storage. Only the branch whose parse succeeds sets the
    // family, and the port stays 0, which asks the kernel for a free one.
    auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (::inet_pton(AF_INET, address.c_str(), &a4->sin_addr) == 1) {
        a4->sin_family = AF_INET;
        len = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, address.c_str(), &a6->sin6_addr) == 1) {
        a6->sin6_family = AF_INET6;
        len = sizeof(sockaddr_in6);
    } else {
        // Text that is neither IPv4 nor IPv6 gives the same fd -1 as a failed bind.
        return s;
    }
    s.fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int flag = v6_only ? 1 : 0;
    // Set in both directions, so the result does not depend on the system's default: with 0 a
    // listener on :: also takes IPv4 connections, with 1 it takes IPv6 alone.
    if (ss.ss_family == AF_INET6) ::setsockopt(s.fd, IPPROTO_IPV6, IPV6_V6ONLY, &flag, sizeof flag);
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(s.fd, 8) != 0) {
        ::close(s.fd);
        s.fd = -1;
        return s;
    }
    ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&ss), &len);
    s.port = ntohs(ss.ss_family == AF_INET ? a4->sin_port : a6->sin6_port);
    return s;
}

// Reads until end of file or an error and returns what arrived. End of file comes once every write
// end of the pipe is closed, so the child must be finishing, or this blocks.
std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

}  // namespace

// One script checks several rules at once: pwd shows the working directory, the read fails at once
// because standard input is at its end, and the two streams are kept apart. QH_B is given twice
// and the last value must win, hence "first-later wins".
TEST(RunCaptured, ExitCodesEnvironmentAndWorkingDirectory) {
    qh::testing::TempHome home;
    auto r = pf::run_captured(
        pf::RunOptions{"sh",
                       {"-c", "pwd; echo \"$QH_A-$QH_B\"; read x || echo eof; echo oops >&2; exit 7"},
                       home.home(),
                       {{"QH_A", "first"}, {"QH_B", "x"}, {"QH_B", "later wins"}}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, 7);
    EXPECT_EQ(r->out, home.home() + "\nfirst-later wins\neof\n");
    EXPECT_EQ(r->err, "oops\n");

    // The shell signals itself, so it has no exit status of its own; the signal is reported the
    // way shells do it, 128 + 15 = 143.
    auto killed = pf::run_captured(sh("kill -TERM $$"));
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->exit_code, 128 + SIGTERM);
}

TEST(RunCaptured, LooksUpBareNamesInTheChildsPath) {
    qh::testing::TempHome home;
    home.write_file(home.home() + "/bin/qh-probe", "#!/bin/sh\necho from-child-path\n");
    fs::permissions(home.home() + "/bin/qh-probe", fs::perms::owner_all);
    home.write_file(home.home() + "/noexec/qh-probe", "#!/bin/sh\necho wrong\n");

    // The parent's PATH does not hold the directory; the child's does. A non-executable
    // file earlier in the list is passed over.
    auto r = pf::run_captured(
        pf::RunOptions{"qh-probe",
                       {},
                       std::nullopt,
                       {{"PATH", home.home() + "/noexec:" + home.home() + "/bin:/usr/bin:/bin"}}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, "from-child-path\n");
    // find_program searches the list it is handed, not the environment. The second call has two
    // empty entries and a directory whose file cannot be run, so nothing is found. A name with a
    // slash is returned unchanged without any search, even with an empty list.
    EXPECT_EQ(pf::find_program("qh-probe", home.home() + "/bin"), home.home() + "/bin/qh-probe");
    EXPECT_EQ(pf::find_program("qh-probe", "::" + home.home() + "/noexec"), std::nullopt);
    EXPECT_EQ(pf::find_program("./x/y", ""), "./x/y");
}

// A program that cannot be started must come back as an error with the system's message, not as a
// result with some exit code. In the last case sh itself exists; the missing working directory is
// what fails.
TEST(RunCaptured, StartFailuresCarryTheSystemText) {
    qh::testing::TempHome home;
    home.write_file(home.home() + "/not-executable", "#!/bin/sh\n");
    struct Case {
        pf::RunOptions options;
        const char* text;
    };
    const Case cases[] = {
        {{"qh-no-such-program", {}, std::nullopt, {}}, "No such file or directory"},
        {{home.home() + "/missing", {}, std::nullopt, {}}, "No such file or directory"},
        {{home.home() + "/not-executable", {}, std::nullopt, {}}, "Permission denied"},
        {{"sh", {"-c", "true"}, home.home() + "/no-dir", {}}, "No such file or directory"},
    };
    for (const auto& c : cases) {
        auto r = pf::run_captured(c.options);
        ASSERT_FALSE(r) << c.options.program;
        EXPECT_EQ(r.error(), c.text) << c.options.program;
    }
}

TEST(RunCaptured, ChildSeesOnlyItsStandardDescriptors) {
    int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
    // Being 3 or higher, the descriptor is none of the standard three. If the child inherited it
    // as 3, ls would open its directory as 4 and the listing would gain a line.
    ASSERT_GE(leaked, 3);
    auto r = pf::run_captured(pf::RunOptions{"ls", {"/proc/self/fd"}, std::nullopt, {}});
    ::close(leaked);
    ASSERT_TRUE(r) << r.error();
    // 0-2, plus the one ls opens to read the directory.
    EXPECT_EQ(r->out, "0\n1\n2\n3\n");
}

// This process ignores SIGPIPE and a thread may block signals; the child starts with neither.
TEST(RunCaptured, ChildStartsWithDefaultSignals) {
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    // The mask belongs to this thread and a child inherits it, so SIGTERM must be blocked before
    // the spawn. The old mask is restored right after the call and ahead of the assertions, so a
    // failing check cannot leave it blocked.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
    auto r = pf::run_captured(pf::RunOptions{"grep", {"-E", "^Sig(Ign|Blk)", "/proc/self/status"}, std::nullopt, {}});
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_TRUE(r) << r.error();
    std::istringstream lines(r->out);
    // The kernel prints SigBlk before SigIgn, whatever the order in the pattern, and each line is
    // a name followed by a hexadecimal mask.
    std::string blocked_name, blocked, ignored_name, ignored;
    lines >> blocked_name >> blocked >> ignored_name >> ignored;
    // Signal n is bit n-1 of the mask. An inherited block of SIGTERM (15) would show as
    // 0000000000004000, and an ignored SIGPIPE (13) as 1000 in the other mask. The 0x7fffffff
    // below keeps signals 1 to 31.
    EXPECT_EQ(blocked, "0000000000000000");
    // The C library's own two real-time signals may stay ignored; no standard signal is.
    EXPECT_EQ(std::stoull(ignored, nullptr, 16) & 0x7fffffffull, 0u) << ignored;
}

// 6 MiB is far more than a pipe holds, so the child blocks unless both streams are drained
// together. Reading standard output to its end first would hang: the child would be stuck writing
// standard error while its last 1000 bytes of output are still to come. The expected sizes are
// 6292456 and 6291456 bytes.
TEST(RunCaptured, MegabytesOnBothStreamsDoNotDeadlock) {
    const std::size_t n = 6 * 1024 * 1024;
    auto r = pf::run_captured(sh("head -c " + std::to_string(n) + " /dev/zero; head -c " + std::to_string(n) +
                                 " /dev/zero >&2; head -c 1000 /dev/zero"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->out.size(), n + 1000);
    EXPECT_EQ(r->err.size(), n);
}

TEST(Child, PipesAndReaping) {
    // The first two flags ask for pipes on standard input and output, which stdin_fd and stdout_fd
    // then expose.
    auto cat = pf::Child::spawn(pf::RunOptions{"cat", {}, std::nullopt, {}}, {true, true, false});
    ASSERT_TRUE(cat) << cat.error();
    ASSERT_EQ(::write(cat->stdin_fd(), "hello", 5), 5);
    // cat ends when its input does, so this has to come before read_all, which would otherwise
    // wait forever.
    cat->close_stdin();
    EXPECT_EQ(read_all(cat->stdout_fd()), "hello");
    auto code = cat->wait();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);

    // Writing to a child that has ended fails with EPIPE instead of ending this process.
    auto quitter = pf::Child::spawn(pf::RunOptions{"true", {}, std::nullopt, {}}, {true, false, false});
    ASSERT_TRUE(quitter) << quitter.error();
    // Waiting first makes sure the child's read end is gone before the write. The EPIPE result
    // also needs SIGPIPE ignored or blocked here, since its default action would end the test
    // process.
    ASSERT_TRUE(quitter->wait());
    EXPECT_EQ(::write(quitter->stdin_fd(), "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);

    // A child that was never waited for is killed and reaped by the destructor.
    pid_t pid;
    {
        auto sleeper = pf::Child::spawn(pf::RunOptions{"sleep", {"60"}, std::nullopt, {}}, {});
        ASSERT_TRUE(sleeper) << sleeper.error();
        pid = sleeper->pid();
        EXPECT_TRUE(pf::process_alive(pid));
        // The move hands the process over while the old object still exists. Both are destroyed at
        // the closing brace, and the child must be ended and reaped through the new owner.
        pf::Child moved = std::move(*sleeper);
        EXPECT_EQ(moved.pid(), pid);
    }
    int status;
    // ECHILD means the child has already been reaped. A running one would give 0 and a zombie its
    // pid, and WNOHANG keeps the check from waiting out the sleep.
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_FALSE(pf::process_alive(pid));
}

TEST(Process, InformationAndSignals) {
    auto child = pf::Child::spawn(pf::RunOptions{"sleep", {"60"}, std::nullopt, {}}, {false, false, false});
    ASSERT_TRUE(child) << child.error();
    auto info = pf::process_info(child->pid());
    ASSERT_TRUE(info);
    EXPECT_GT(info->memory_bytes, 0u);
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A second of slack above allows for rounding in the start time; the hour below still catches
    // a value in the wrong unit or counted from boot.
    EXPECT_LE(info->start_time_unix, now + 1);
    EXPECT_GT(info->start_time_unix, now - 3600);

    ASSERT_TRUE(pf::terminate_process(child->pid()));
    // wait reports the signal as 143 and reaps the child, so its id no longer exists for the
    // checks that follow.
    auto code = child->wait();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 128 + SIGTERM);
    EXPECT_FALSE(pf::process_alive(child->pid()));
    EXPECT_FALSE(pf::process_info(child->pid()));

    auto gone = pf::kill_process(child->pid());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "No such process");
    // 0 and negative ids would signal whole process groups.
    for (pid_t p : {0, -1}) {
        EXPECT_FALSE(pf::terminate_process(p));
        EXPECT_FALSE(pf::kill_process(p));
        EXPECT_FALSE(pf::process_alive(p));
    }
}

TEST(SpawnDetached, OwnSessionAppendedOutputNoZombie) {
    qh::testing::TempHome home;
    const std::string out = home.home() + "/out.log", err = home.home() + "/err.log";
    home.write_file(out, "earlier\n");
    // exec turns the shell into sleep under the same pid, so terminating that pid later ends the
    // sleep itself and leaves no orphan behind.
    auto pid = pf::spawn_detached(sh("echo started; echo complaint >&2; exec sleep 60"), out, err);
    ASSERT_TRUE(pid) << pid.error();
    EXPECT_TRUE(pf::process_alive(*pid));
    // A session id equal to the pid shows that the process leads its own session, apart from the
    // one the tests run in.
    EXPECT_EQ(::getsid(*pid), *pid);
    int status;
    // With -1 this asks about any child. ECHILD shows that the detached process is not ours and
    // that no helper process was left unreaped; a child left over from an earlier test would fail
    // it too.
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "no child of ours is left to reap";
    EXPECT_EQ(errno, ECHILD);

    // The call can return before the shell has written anything, so the content is polled. The
    // line already in the file must survive, which shows that output is appended.
    EXPECT_TRUE(eventually([&] { return home.read_file(out) == "earlier\nstarted\n"; })) << home.read_file(out);
    EXPECT_TRUE(eventually([&] { return home.read_file(err) == "complaint\n"; }));
    struct stat st {};
    ASSERT_EQ(::stat(err.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    ASSERT_TRUE(pf::terminate_process(*pid));
    // Polled because the process is not our child, so there is no waitpid to tell when it has
    // gone.
    EXPECT_TRUE(eventually([&] { return !pf::process_alive(*pid); }));

    // The log file exists but is not executable. Even for a detached start, a failed exec or a bad
    // working directory must reach the caller as an error.
    auto missing = pf::spawn_detached(pf::RunOptions{home.home() + "/out.log", {}, std::nullopt, {}}, out, err);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Permission denied");
    auto bad_cwd = pf::spawn_detached(pf::RunOptions{"sh", {"-c", "true"}, home.home() + "/none", {}}, out, err);
    ASSERT_FALSE(bad_cwd);
    EXPECT_EQ(bad_cwd.error(), "No such file or directory");
}

TEST(ListeningSockets, OwnSocketsAndAChildsSocket) {
    Socket v4 = listen_on(AF_INET);
    ASSERT_GE(v4.fd, 0);
    EXPECT_EQ(pf::listening_pids(v4.port), std::vector<pid_t>{::getpid()});
    EXPECT_TRUE(pf::port_listening(v4.port));
    EXPECT_TRUE(pf::tcp_connect_probe(v4.port, 2000));

    Socket v6 = listen_on(AF_INET6);
    // Where IPv6 is unavailable listen_on gives fd -1, and this part is left out.
    if (v6.fd >= 0) {
        EXPECT_EQ(pf::listening_pids(v6.port), std::vector<pid_t>{::getpid()});
    }

    // A listener in another process is found through its fds.
    auto node = pf::Child::spawn(
        pf::RunOptions{
            "node",
            {"-e", "const s=require('net').createServer().listen(0,'127.0.0.1',()=>console.log(s.address().port))"},
            std::nullopt,
            {}},
        {false, true, false});
    ASSERT_TRUE(node) << node.error();
    // Reads up to the line feed, not to end of file, because node keeps running and its output
    // stays open. The port is printed from the listen callback, so once the line is here the
    // socket is listening.
    std::string line;
    char c;
    while (::read(node->stdout_fd(), &c, 1) == 1 && c != '\n') line.push_back(c);
    const auto child_port = static_cast<std::uint16_t>(std::stoi(line));
    EXPECT_EQ(pf::listening_pids(child_port), std::vector<pid_t>{node->pid()});

    const std::uint16_t port = v4.port;
    ::close(v4.fd);
    // Keeps the destructor from closing the number a second time. With the listener gone, all
    // three queries about the port must turn negative.
    v4.fd = -1;
    EXPECT_TRUE(pf::listening_pids(port).empty());
    EXPECT_FALSE(pf::port_listening(port));
    EXPECT_FALSE(pf::tcp_connect_probe(port, 2000));
}

// A process listening on IPv4 and IPv6 is listed once per socket, IPv4 first, as the table holds them.
TEST(ListeningSockets, OneEntryPerSocketRepeatsIncluded) {
    // The temporary listener is closed at the end of this condition, so it only tests whether IPv6
    // works.
    if (listen_on(AF_INET6).fd < 0) GTEST_SKIP() << "no IPv6 here";
    auto node = pf::Child::spawn(
        pf::RunOptions{"node",
                       {"-e",
                        "const net=require('net');const a=net.createServer().listen(0,'127.0.0.1',()=>{"
                        "const p=a.address().port;net.createServer().listen(p,'::1',()=>console.log(p));});"},
                       std::nullopt,
                       {}},
        {false, true, false});
    ASSERT_TRUE(node) << node.error();
    std::string line;
    char c;
    while (::read(node->stdout_fd(), &c, 1) == 1 && c != '\n') line.push_back(c);
    // The port is printed from the inner callback, after the ::1 server has taken the same port as
    // the IPv4 one, so a complete line means that both sockets listen.
    ASSERT_FALSE(line.empty());
    const auto port = static_cast<std::uint16_t>(std::stoi(line));
    EXPECT_EQ(pf::listening_pids(port), (std::vector<pid_t>{node->pid(), node->pid()}));
    // A hint that already names the right process must not shorten the answer: both sockets are
    // still listed, so the pid appears twice.
    pf::ListenerHint hint{node->pid(), -1};
    EXPECT_EQ(pf::port_listeners(port, &hint).pids, (std::vector<pid_t>{node->pid(), node->pid()}));
}

// A socket that two processes hold (a child that kept it) lists both, so a stop ends both.
TEST(ListeningSockets, EveryHolderOfASharedSocketIsListed) {
    Socket shared = listen_on(AF_INET);
    ASSERT_GE(shared.fd, 0);
    // Carries one byte from the child, so the parent looks at the port only once the child is
    // running and holding the socket.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // SOCK_CLOEXEC takes effect on exec, not on fork, so the child keeps the listening socket. It
    // stays in pause until killed and never returns into the test framework.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        (void)::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char c;
    // Blocks until the child reports. The parent has closed its own write end by now, so a child
    // that died early gives 0 here instead of a hang.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    auto pids = pf::listening_pids(shared.port);
    // Sorted on both sides, since the order of the two holders is not part of the rule; pids 100
    // and 101 compare as {100, 101} whichever is the parent.
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, (std::vector<pid_t>{std::min(::getpid(), child), std::max(::getpid(), child)}));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// The first listener is found on every address a listener may take: by the kernel's lookup on
// loopback and the wildcards, by the whole table on any other address.
TEST(ListeningSockets, FirstListenerOnEveryAddress) {
    struct Case {
        const char* address;
        bool v6_only;
    };
    for (const Case& c : {Case{"127.0.0.1", false}, Case{"0.0.0.0", false}, Case{"::1", false}, Case{"::", false},
                          Case{"::", true}, Case{"127.0.0.2", false}}) {
        SCOPED_TRACE(std::string(c.address) + (c.v6_only ? " v6only" : ""));
        Socket s = listen_at(c.address, c.v6_only);
        if (s.fd < 0) continue;  // no IPv6 here
        pf::ListenerHint hint;
        auto found = pf::first_port_listener(s.port, &hint);
        // Each address must yield exactly one socket, including :: without the v6-only flag, which
        // serves IPv4 as well. The hint goes in empty and comes back naming the owner.
        EXPECT_EQ(found.sockets, 1u);
        EXPECT_EQ(found.pids, std::vector<pid_t>{::getpid()});
        EXPECT_EQ(hint.pid, ::getpid());
        const std::uint16_t port = s.port;
        ::close(s.fd);
        s.fd = -1;
        EXPECT_FALSE(pf::first_port_listener(port).any());
    }
}

TEST(System, HomeRandomnessAndWords) {
    qh::testing::TempHome home;
    EXPECT_EQ(pf::home_dir(), home.home());
    ::setenv("HOME", "", 1);
    // An empty HOME counts as unset, and the directory then comes from the user's passwd entry.
    passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(pf::home_dir(), std::string(pw->pw_dir));

    unsigned char a[32] = {}, b[32] = {};
    pf::random_bytes(a, sizeof a);
    pf::random_bytes(b, sizeof b);
    EXPECT_NE(std::string(reinterpret_cast<char*>(a), 32), std::string(reinterpret_cast<char*>(b), 32));
    const std::string hex = pf::random_hex(24);
    // Each byte becomes two hexadecimal digits, so 24 bytes make 48 characters.
    EXPECT_EQ(hex.size(), 48u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    EXPECT_NE(hex, pf::random_hex(24));

    utsname u{};
    ::uname(&u);
    EXPECT_EQ(pf::machine_arch(), u.machine);
    auto os = pf::os_version();
    ASSERT_TRUE(os);
    // The version text must contain the kernel release and, as the next check shows, something
    // besides it.
    EXPECT_NE(os->find(u.release), std::string::npos);
    EXPECT_GT(os->size(), std::string(u.release).size());
}

// Sorted because directory iteration has no defined order. The full listing lets a test notice a
// temporary file that a write left behind.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Uses lstat, so a symbolic link reports its own mode and not its target's. A path that cannot be
// read gives 0.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The mode and link parameters of the one atomic writer; a failed write leaves no temporary.
TEST(AtomicWrite, ModesLinksAndFailures) {
    qh::testing::TempHome home;
    const std::string d = home.home() + "/w";
    fs::create_directories(d);

    // The writer returns 0 on success and an errno value on failure. new_mode applies to a file
    // that does not exist yet.
    ASSERT_EQ(pf::write_file_atomic(d + "/new", "a", pf::AtomicWrite{.new_mode = 0644}), 0);
    EXPECT_EQ(mode_of(d + "/new"), 0644u);
    ::chmod((d + "/new").c_str(), 0640);
    ASSERT_EQ(pf::write_file_atomic(d + "/new", "b"), 0);
    EXPECT_EQ(mode_of(d + "/new"), 0640u);  // an existing file keeps its mode
    EXPECT_EQ(home.read_file(d + "/new"), "b");

    fs::create_symlink("new", d + "/link");
    fs::create_symlink("missing", d + "/dangling");
    // By default a write follows the link: the link stays and its target gets the content. A
    // dangling link has its missing target created, with the default mode 0600.
    ASSERT_EQ(pf::write_file_atomic(d + "/link", "through"), 0);
    ASSERT_EQ(pf::write_file_atomic(d + "/dangling", "created"), 0);
    EXPECT_TRUE(fs::is_symlink(d + "/link"));
    EXPECT_EQ(home.read_file(d + "/new"), "through");
    EXPECT_EQ(home.read_file(d + "/missing"), "created");
    EXPECT_EQ(mode_of(d + "/missing"), 0600u);

    // With through_links off the link itself is replaced by a regular file, and its former target
    // keeps the earlier content.
    ASSERT_EQ(pf::write_file_atomic(d + "/link", "replaced", pf::AtomicWrite{.through_links = false}), 0);
    EXPECT_FALSE(fs::is_symlink(d + "/link"));
    EXPECT_EQ(mode_of(d + "/link"), 0600u);
    EXPECT_EQ(home.read_file(d + "/new"), "through");

    // The link points to itself, so resolving it can never end and the write must report ELOOP.
    fs::create_symlink("loop", d + "/loop");
    EXPECT_EQ(pf::write_file_atomic(d + "/loop", "x"), ELOOP);
    fs::create_directories(d + "/dir");
    EXPECT_EQ(pf::write_file_atomic(d + "/dir", "x", pf::AtomicWrite{.durable = false}), EISDIR);
    // Six names, all made on purpose; a temporary left by the two failed writes or by an earlier
    // one would show up as a seventh.
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"dangling", "dir", "link", "loop", "missing", "new"}));
}

TEST(UserPathBlock, IdempotentSafeForShAndKeepsTheFile) {
    qh::testing::TempHome home;
    const std::string h = home.home();
    home.write_file(h + "/.bashrc", "alias ll='ls -l'");  // no closing line feed
    ::chmod((h + "/.bashrc").c_str(), 0600);
    const std::string dir = h + "/it's a $dir";  // quote, space and dollar must stay literal

    EXPECT_FALSE(pf::has_user_path_block(h, dir));
    ASSERT_TRUE(pf::add_user_path_block(h, dir));
    EXPECT_TRUE(pf::has_user_path_block(h, dir));
    const std::string profile = home.read_file(h + "/.profile");
    const std::string bashrc = home.read_file(h + "/.bashrc");
    // rfind from position 0 is a starts-with test. The last line had no line feed, so one must be
    // added before the block, or the block would run on from the alias.
    EXPECT_EQ(bashrc.rfind("alias ll='ls -l'\n", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat((h + "/.bashrc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second run adds nothing.
    ASSERT_TRUE(pf::add_user_path_block(h, dir));
    EXPECT_EQ(home.read_file(h + "/.profile"), profile);
    EXPECT_EQ(home.read_file(h + "/.bashrc"), bashrc);

    // Read twice by a shell: the directory is in front once.
    auto r = pf::run_captured(pf::RunOptions{"sh",
                                             {"-c", ". \"$HOME/.profile\"; . \"$HOME/.profile\"; printf %s \"$PATH\""},
                                             std::nullopt,
                                             {{"PATH", "/usr/bin:/bin"}}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, dir + ":/usr/bin:/bin");

    // Another directory replaces the block instead of adding a second one.
    ASSERT_TRUE(pf::add_user_path_block(h, h + "/other"));
    const std::string replaced = home.read_file(h + "/.profile");
    EXPECT_EQ(replaced.find(dir), std::string::npos);
    // First and last position agree, so the marker occurs at most once; the next check shows that
    // a block is there.
    EXPECT_EQ(replaced.find("# >>> quillmar-helper PATH >>>"), replaced.rfind("# >>> quillmar-helper PATH >>>"));
    EXPECT_TRUE(pf::has_user_path_block(h, h + "/other"));

    // A line feed is refused because the text after it would become a line of its own in the
    // profile.
    EXPECT_FALSE(pf::add_user_path_block(h, "/a\nexport EVIL=1"));
}
