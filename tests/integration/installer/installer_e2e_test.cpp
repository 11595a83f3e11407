// End to end on this machine: a real npm registry on loopback (verdaccio) with the tool double
// published as `quillmar`, the real Node.js archive of resources/, the sandbox npm.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "commands/registry.h"
#include "core/json.h"
#include "platform/process.h"
#include "temp_home.h"
#include "test_client.h"

namespace fs = std::filesystem;
using qh::Document;
using qh::Json;
using qh::testing::fixture_path;

namespace {

// Installs, updates and uninstalls the tool through the real commands, with npm, Node.js and Git
// doing their work on loopback. LocalRegistry runs verdaccio in a child process and publishes
// copies of the tool double under chosen versions; FlakyGitServer serves a repository but refuses
// requests until recover is called. The fixture calls the commands and reads back the progress and
// log events that the client has gathered, and the tests then look at the sandbox on disk. Events
// pile up over a test, so they are cleared before a further run whose events are compared.
const fs::path kHere = fs::path(QH_SOURCE_DIR) / "tests/integration/installer";

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Port 0 lets the kernel pick a free port, and getsockname reads back which one. The socket is
// closed before the return, so nothing holds the port: a caller must bind it soon, or may use it
// as an address where nothing listens.
int free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// One HTTP/1.1 exchange on loopback; answers the status and the body.
std::pair<int, std::string> http(int port, const std::string& method, const std::string& path,
                                 const std::string& body = "") {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Status 0, which no HTTP answer carries, tells that no usable answer came; the start-up loop
    // of LocalRegistry relies on it to keep asking while the server is not up.
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return {0, ""};
    }
    // Connection: close makes the server end the connection after its answer, so the loop below
    // can read until recv gives 0 and need not work out the length.
    std::string req = method + " " + path +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                      "Content-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(s, req.data(), req.size(), MSG_NOSIGNAL);
    std::string resp;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(s, buf, sizeof buf, 0)) > 0) resp.append(buf, static_cast<std::size_t>(n));
    ::close(s);
    // HTTP/1.1 200 is 12 characters long, so anything shorter has no full status. The number
    // starts at offset 9, and atoi stops at the space after it.
    if (resp.size() < 12) return {0, ""};
    auto split = resp.find("\r\n\r\n");
    return {std::atoi(resp.c_str() + 9), split == std::string::npos ? "" : resp.substr(split + 4)};
}

// A program that cannot start gives an empty string; one that ends with another code than 0 is
// recorded as a failure, but its output is still answered. Neither ends the test.
std::string run_ok(const std::string& program, std::vector<std::string> args, std::optional<std::string> cwd = {}) {
    qh::platform::RunOptions run;
    run.program = program;
    run.args = std::move(args);
    run.cwd = std::move(cwd);
    auto out = qh::platform::run_captured(run);
    EXPECT_TRUE(out.ok()) << program << ": " << (out ? "" : out.error());
    if (!out) return "";
    EXPECT_EQ(out->exit_code, 0) << program << ": " << out->out << out->err;
    return out->out;
}

// verdaccio from tests/integration/installer, on a free loopback port with its storage in `dir`.
class LocalRegistry {
public:
    // Order matters: the script and the configuration come before the spawn, the ping loop before
    // the first real request, and the user before npmrc, since publishing needs the token that
    // comes with the new account.
    explicit LocalRegistry(const fs::path& dir) : dir_(dir), port_(free_port()) {
        EXPECT_EQ(std::system(("sh '" + (kHere / "setup-registry.sh").string() + "'").c_str()), 0);
        fs::create_directories(dir_);
        // With no uplinks the registry knows just what is published to it, so nothing is fetched
        // from the public one. The temporary stream closes at the end of the statement, which
        // writes the file out before verdaccio is started.
        std::ofstream(dir_ / "config.yaml")
            << "storage: " << (dir_ / "storage").string() << "\n"
            << "auth:\n  htpasswd:\n    file: " << (dir_ / "htpasswd").string() << "\n    max_users: 10\n"
            << "uplinks: {}\n"
            << "packages:\n  '**':\n    access: $all\n    publish: $authenticated\n"
            << "log: { type: stdout, format: pretty, level: error }\n";
        qh::platform::RunOptions run;
        run.program = "node";
        run.args = {(kHere / "node_modules/verdaccio/bin/verdaccio").string(), "--config",
                    (dir_ / "config.yaml").string(), "--listen", "127.0.0.1:" + std::to_string(port_)};
        auto child = qh::platform::Child::spawn(run, qh::platform::Child::Pipes{false, false, false});
        EXPECT_TRUE(child.ok());
        if (child) child_.emplace(std::move(*child));
        // Up to 300 tries with 100 ms between them, about 30 seconds. If the server never answers,
        // the request below gets status 0 and fails its check for 201.
        for (int i = 0; i < 300 && http(port_, "GET", "/-/ping").first != 200; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto [status, body] = http(port_, "PUT", "/-/user/org.couchdb.user:tester",
                                   R"({"name":"tester","password":"tester-password"})");
        EXPECT_EQ(status, 201) << body;
        token_ = Json::parse(body, nullptr, false).value("token", "");
        // npm looks up a token by the registry address without its scheme, so this line must match
        // the host, port and path of url().
        std::ofstream(dir_ / "npmrc") << "//127.0.0.1:" << port_ << "/:_authToken=" << token_ << "\n";
    }
    ~LocalRegistry() { stop(); }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

    // Publishes a copy of the tool double, with `dependencies` added when given.
    void publish_double(const std::string& version, const std::string& dependencies = "") {
        // One directory per version. fs::copy throws when a file is already there, so a version
        // can be published just once per registry.
        fs::path pkg = dir_ / ("pkg-" + version);
        fs::copy(fixture_path("quillmar"), pkg, fs::copy_options::recursive);
        Json manifest = Json::parse(slurp(pkg / "package.json"));
        manifest["version"] = version;
        if (!dependencies.empty()) manifest["dependencies"] = Json::parse(dependencies);
        std::ofstream(pkg / "package.json") << manifest.dump(2);
        // The token comes from the npmrc written by the constructor, given as the user
        // configuration in place of the account's own.
        run_ok("npm", {"publish", "--registry", url(), "--userconfig", (dir_ / "npmrc").string(), "--loglevel=error"},
               pkg.string());
    }

    void stop() {
        // Nothing to do when the child did not start or was stopped before, so the destructor may
        // call this after an explicit stop. Waiting after the signal reaps the child.
        if (!child_) return;
        (void)qh::platform::terminate_process(child_->pid());
        (void)child_->wait();
        child_.reset();
    }

private:
    fs::path dir_;
    int port_;
    std::string token_;
    std::optional<qh::platform::Child> child_;
};

// A static file server for Git's dumb HTTP protocol that answers 503 while it is failing.
class FlakyGitServer {
public:
    explicit FlakyGitServer(fs::path root) : root_(std::move(root)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 16);
        thread_ = std::jthread([this] { serve(); });
    }
    ~FlakyGitServer() {
        // The flag is set before the shutdown wakes the accept that serve is blocked in; closing
        // the descriptor alone would not wake it on Linux. The thread then leaves its loop and is
        // joined when thread_ is destroyed.
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
    }
    int port() const { return port_; }
    int refused() const { return refused_; }
    void recover() { failing_ = false; }

private:
    void serve() {
        while (!stopping_) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string req;
            char buf[4096];
            ssize_t n;
            while (req.find("\r\n\r\n") == std::string::npos && (n = ::recv(c, buf, sizeof buf, 0)) > 0)
                req.append(buf, static_cast<std::size_t>(n));
            // Skips the 4 characters of GET and its space and takes the text up to the next space;
            // then the query is cut off. /dep.git/info/refs?service=git-upload-pack thus becomes
            // /dep.git/info/refs.
            std::string path = req.substr(4, req.find(' ', 4) - 4);
            path = path.substr(0, path.find('?'));
            std::string head, body;
            if (failing_) {
                ++refused_;
                head = "HTTP/1.1 503 Service Unavailable\r\n";
            } else if (path.find("..") == std::string::npos && fs::is_regular_file(root_ / path.substr(1))) {
                // The leading slash has to go: joining root_ with an absolute path would drop
                // root_ and give the absolute path.
                body = slurp(root_ / path.substr(1));
                head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
            } else {
                // A normal answer for Git, which over the dumb protocol also asks for files that a
                // repository need not have.
                head = "HTTP/1.1 404 Not Found\r\n";
            }
            head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
            std::string resp = head + body;
            ::send(c, resp.data(), resp.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }

    fs::path root_;
    // Refuses from the start, until the test calls recover; atomic because the server thread reads
    // it while the test writes.
    std::atomic<bool> failing_{true};
    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> refused_{0};
    std::atomic<bool> stopping_{false};
    // Declared last so that it is destroyed, and thereby joined, first, while the members that
    // serve uses are still alive.
    std::jthread thread_;
};

class InstallerE2E : public ::testing::Test {
protected:
    void SetUp() override {
        started_ = std::chrono::steady_clock::now();
        // The shipped resources (fast when they are up to date).
        ASSERT_EQ(std::system(("'" + std::string(QH_SOURCE_DIR) + "/scripts/package-resources' >/dev/null").c_str()),
                  0);
        client_.set_resource_dir(QH_SOURCE_DIR);
    }
    void TearDown() override {
        auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        std::cout << "[ e2e time ] " << seconds << " s\n";
    }

    fs::path sandbox() const { return fs::path(home_.config_dir()) / "sandbox"; }
    qh::testing::Answer install(const std::string& registry) {
        Document args = Document::object();
        args["registry"] = registry;
        return client_.call("install_all_components", args, std::chrono::minutes(5));
    }
    std::vector<std::pair<std::string, int>> steps() {
        std::vector<std::pair<std::string, int>> out;
        for (const auto& p : client_.events().payloads("install-progress"))
            out.emplace_back(p["step"].get<std::string>(), p["progress"].get<int>());
        return out;
    }
    std::vector<std::string> log_lines() {
        std::vector<std::string> out;
        for (const auto& p : client_.events().payloads("install-log")) out.push_back(p.get<std::string>());
        return out;
    }

    std::chrono::steady_clock::time_point started_;
    qh::testing::TempHome home_;
    qh::testing::TestClient client_{[](qh::CommandTable& t) { qh::commands::register_installer_commands(t); }};
};

using Steps = std::vector<std::pair<std::string, int>>;

TEST_F(InstallerE2E, InstallCheckRerunUpdateUninstall) {
    LocalRegistry registry(fs::path(home_.home()) / "registry");
    registry.publish_double("2026.1.15");

    auto a = install(registry.url());
    ASSERT_TRUE(a.ok) << a.error();
    EXPECT_EQ(a.value.dump(), R"({"success":true,"message":"沙箱环境准备完毕","error":null})");
    // A first install reports nodejs 20 and quillmar 72, which are missing from the second run
    // below, where both are already present.
    EXPECT_EQ(steps(), (Steps{{"nodejs", 10},
                              {"nodejs", 20},
                              {"nodejs", 30},
                              {"git", 40},
                              {"git", 60},
                              {"quillmar", 70},
                              {"quillmar", 72},
                              {"quillmar", 90},
                              {"config", 95},
                              {"shell", 96},
                              {"plugins", 98},
                              {"done", 100}}));
    EXPECT_EQ(run_ok((sandbox() / "node/bin/node").string(), {"--version"}), "v22.24.0\n");
    // npm's start script finds its modules relative to its real place, so unpacking must keep
    // bin/npm as a link and not as a copied file.
    EXPECT_TRUE(fs::is_symlink(sandbox() / "node/bin/npm"));
    EXPECT_FALSE(fs::exists(sandbox() / ".node-staging"));
    EXPECT_EQ(slurp(sandbox() / "quillmar-app/.npmrc"), "registry=" + registry.url() + "\n");
    Json installed = Json::parse(slurp(sandbox() / "quillmar-app/node_modules/quillmar/package.json"));
    EXPECT_EQ(installed["version"], "2026.1.15");
    EXPECT_NE(slurp(fs::path(home_.home()) / ".profile").find((sandbox() / "quillmar-app/node_modules/.bin").string()),
              std::string::npos);
    int plugin_installs = 0;
    for (const auto& line : home_.journal())
        plugin_installs += line.find(R"("argv":["plugins","install")") != std::string::npos ? 1 : 0;
    EXPECT_EQ(plugin_installs, 3);

    auto env = client_.call("check_environment");
    ASSERT_TRUE(env.ok);
    EXPECT_TRUE(env.value["ready"].get<bool>()) << env.value.dump();
    EXPECT_EQ(env.value["node_version"], "v22.24.0");
    EXPECT_FALSE(env.value["quillmar_version"].is_null());

    // A second run passes over everything that is present.
    client_.events().clear();
    a = install(registry.url());
    ASSERT_TRUE(a.ok) << a.error();
    EXPECT_EQ(steps(), (Steps{{"nodejs", 10},
                              {"nodejs", 30},
                              {"git", 40},
                              {"git", 60},
                              {"quillmar", 70},
                              {"quillmar", 90},
                              {"config", 95},
                              {"shell", 96},
                              {"plugins", 98},
                              {"done", 100}}));
    EXPECT_EQ(log_lines().size(), 3u);

    // The update takes the newest version from the registry named in .npmrc.
    registry.publish_double("2026.2.1");
    auto update = client_.call("update_quillmar", Document::object(), std::chrono::minutes(3));
    ASSERT_TRUE(update.ok) << update.error();
    EXPECT_EQ(update.value["message"], "Quillmar 已更新至最新版本");
    installed = Json::parse(slurp(sandbox() / "quillmar-app/node_modules/quillmar/package.json"));
    EXPECT_EQ(installed["version"], "2026.2.1");

    home_.write_control(R"({"gateway stop": {"exit": 1, "stderr": "gateway not running"}})");
    auto removed = client_.call("uninstall_quillmar", Document{{"fully", false}});  // a failed stop does not matter
    ASSERT_TRUE(removed.ok) << removed.error();
    EXPECT_EQ(removed.value["message"], "Quillmar 已从沙箱中卸载，配置已保留");
    EXPECT_FALSE(fs::exists(sandbox() / "quillmar-app"));
    // The partial uninstall takes away the app directory but leaves Node.js in place, so
    // check_environment still reports node as installed while ready turns false.
    EXPECT_TRUE(fs::exists(sandbox() / "node/bin/node"));
    env = client_.call("check_environment");
    EXPECT_TRUE(env.value["node_installed"].get<bool>());
    EXPECT_FALSE(env.value["quillmar_installed"].get<bool>());
    EXPECT_FALSE(env.value["ready"].get<bool>());

    removed = client_.call("uninstall_quillmar", Document{{"fully", false}});  // already gone: still success
    EXPECT_TRUE(removed.ok) << removed.error();
    removed = client_.call("uninstall_quillmar", Document{{"fully", true}});
    ASSERT_TRUE(removed.ok) << removed.error();
    EXPECT_EQ(removed.value["message"], "Quillmar 已完全卸载，所有配置和数据已清理");
    EXPECT_FALSE(fs::exists(home_.config_dir()));

    auto refused = client_.call("uninstall_quillmar", Document{{"fully", "yes"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.error().starts_with("invalid args `fully` for command `uninstall_quillmar`"))
        << refused.error();
}

TEST_F(InstallerE2E, RegistryDownThenFlakyGitDependency) {
    ::setenv("npm_config_fetch_retries", "0", 1);  // npm's own retries would only make the test slower

    // Nothing listens at the registry: one attempt, no retry (not a network phrase).
    auto a = install("http://127.0.0.1:" + std::to_string(free_port()) + "/");
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.error(), "Quillmar 安装失败，退出码: Some(1)");
    auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "正在安装 Quillmar (1/5)...");
    std::string output;
    for (const auto& l : lines) output += l + "\n";
    EXPECT_NE(output.find("ECONNREFUSED"), std::string::npos) << output;
    // A failed install ends its progress at 0 for the step that failed rather than at the last
    // value reached.
    EXPECT_EQ(steps().back(), (std::pair<std::string, int>{"quillmar", 0}));

    // The tool depends on a Git repository whose server fails twice before it answers.
    fs::path git = fs::path(home_.home()) / "git";
    fs::create_directories(git / "work");
    std::ofstream(git / "work/package.json") << R"({"name":"helper-dep","version":"1.0.0"})";
    // update-server-info writes the index files that a plain file server needs for the dumb
    // protocol. The identity is given by -c, so the commit does not depend on the machine's Git
    // configuration.
    ASSERT_EQ(std::system(("cd '" + (git / "work").string() +
                           "' && git init -q && git add . && git -c user.email=t@t -c user.name=t commit -qm init && "
                           "git clone -q --bare . ../dep.git && cd ../dep.git && git update-server-info")
                              .c_str()),
              0);
    FlakyGitServer server(git);
    LocalRegistry registry(fs::path(home_.home()) / "registry");
    registry.publish_double(
        "2026.1.15", R"({"helper-dep": "git+http://127.0.0.1:)" + std::to_string(server.port()) + R"(/dep.git"})");

    client_.events().clear();
    auto attempts = [&] {
        int n = 0;
        for (const auto& l : log_lines()) n += l.starts_with("正在安装 Quillmar (") ? 1 : 0;
        return n;
    };
    // install blocks until the command answers, so it runs on a thread while the test watches the
    // log and switches the server. The answer in a is read again only after the join.
    std::thread run([&] { a = install(registry.url()); });
    while (attempts() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The notice of the third attempt has just been logged, so two attempts have failed by now;
    // the switch has to come before npm reaches the Git server again.
    server.recover();  // the Git server answers from the third attempt on
    run.join();
    ASSERT_TRUE(a.ok) << a.error() << "\n"
                      << [&] {
                             std::string all;
                             for (const auto& l : log_lines()) all += l + "\n";
                             return all;
                         }();
    // At least 2 and not exactly 2, since one attempt may send several requests.
    EXPECT_GE(server.refused(), 2);
    lines = log_lines();
    std::vector<std::string> notices;
    for (const auto& l : lines)
        if (l.starts_with("正在安装 Quillmar (") || l.starts_with("检测到网络波动")) notices.push_back(l);
    // Three starts, with the notice of a 3 second pause after each of the first two; a fourth
    // start would mean that the third attempt failed as well.
    EXPECT_EQ(notices,
              (std::vector<std::string>{"正在安装 Quillmar (1/5)...", "检测到网络波动，准备在 3 秒后自动重试...",
                                        "正在安装 Quillmar (2/5)...", "检测到网络波动，准备在 3 秒后自动重试...",
                                        "正在安装 Quillmar (3/5)..."}));
    EXPECT_TRUE(fs::exists(sandbox() / "quillmar-app/node_modules/helper-dep/package.json"));
}

}  // namespace
