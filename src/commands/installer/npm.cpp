/*
 * Builds npm's environment and .npmrc for a registry, and runs npm while keeping the tail of its
 * output. run_npm_keeping_lines starts the child with both output pipes open, and two reader
 * threads cut the bytes into lines and send them to one LineChannel. The calling thread empties
 * the channel until both readers have closed their side, and only then waits for the exit code.
 */
#include "commands/installer/npm.h"

#include <unistd.h>

#include <condition_variable>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "archive/file_tree.h"
#include "commands/installer/internal.h"
#include "core/build_settings.h"
#include "core/logger.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "core/text.h"
#include "utils/npm_mirror.h"
#include "utils/runners.h"

namespace qh::commands::installer {

namespace {

// Shared by both pipes, so a noisy one can push out the other's lines.
constexpr std::size_t kKeptLines = 80;

using file_tree::os_error_text;

// Lines of the child's two pipes, in the order the readers sent them.
class LineChannel {
public:
    explicit LineChannel(int senders) : senders_(senders) {}
    void send(std::string line) {
        std::lock_guard lock(mu_);
        lines_.push_back(std::move(line));
        cv_.notify_one();
    }
    void close_sender() {
        std::lock_guard lock(mu_);
        --senders_;
        cv_.notify_one();
    }
    // Nothing once every sender has closed and the lines are taken.
    std::optional<std::string> receive() {
        std::unique_lock lock(mu_);
        // The condition is tested under the mutex, so a line sent before the wait began is not
        // missed. Lines still queued after the last close are handed out before the end is
        // reported.
        cv_.wait(lock, [&] { return !lines_.empty() || senders_ == 0; });
        if (lines_.empty()) return std::nullopt;
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        return line;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> lines_;
    int senders_;
};

void forward_pipe_lines(platform::UniqueFd fd, LineChannel& channel) {
    text::LineSplitter splitter(text::LineSplitter::kDropInvalid);
    auto sink = [&](std::string line) { channel.send(std::move(line)); };
    char buffer[8192];
    while (true) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        // A signal may interrupt the read with the pipe still open, so it is tried again; end of
        // file and other errors both end the loop.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        splitter.feed(std::string_view(buffer, static_cast<std::size_t>(n)), sink);
    }
    // Sends a last line that had no line feed. It must come before close_sender, or the receiver
    // could stop without it.
    splitter.finish(sink);
    fd.reset();
    channel.close_sender();
}

}  // namespace

std::vector<std::pair<std::string, std::string>> npm_environment(const std::string& registry) {
    std::vector<std::pair<std::string, std::string>> env{
        {"PATH", runners::get_extended_path()}, {"GIT_TERMINAL_PROMPT", "0"}, {"npm_config_userconfig", "/dev/null"},
        {"npm_config_audit", "false"},          {"npm_config_fund", "false"},
    };
    // A substring test: the mirror settings are added wherever the domain occurs in the address.
    if (registry.find(build::kMirrorDomain) != std::string::npos) {
        log::info(kTarget, "[一键安装] 正在配置 npmmirror 二进制加速镜像...");
        const std::string mirror = build::kNpmDownloadMirror;
        npm_mirror::append(env, npm_mirror::binary_hosts());
        npm_mirror::append(env,
                           {
                               {"npm_config_puppeteer_download_host", mirror + "/binaries/puppeteer"},
                               {"npm_config_electron_mirror", mirror + "/binaries/electron/"},
                               {"npm_config_node_inspect_handler_mirror", mirror + "/binaries/node-inspect-handler"},
                           });
        npm_mirror::append(env, npm_mirror::git_rewrites());
    }
    return env;
}

void write_npmrc(const std::string& app_dir, const std::string& registry) {
    const std::string path = app_dir + "/.npmrc";
    log::info(kTarget, "[一键安装] 写入持久化镜像配置: {} -> {}", registry, path);
    const platform::AtomicWrite how{.new_mode = 0644, .through_links = true, .durable = false};
    if (int e = platform::write_file_atomic(path, "registry=" + registry + "\n", how))
        log::warn(kTarget, "[一键安装] 写入 .npmrc 失败: {}", os_error_text(e));
}

Result<NpmRun> run_npm_keeping_lines(const platform::RunOptions& run) {
    QH_TRY(child, platform::Child::spawn(run, platform::Child::Pipes{false, true, true}));
    LineChannel channel(2);
    platform::UniqueFd out(child.release_stdout());
    platform::UniqueFd err(child.release_stderr());
    // A reader that cannot be started drops its pipe end with the lambda.
    auto reader_of = [&channel](platform::UniqueFd fd) {
        return [&channel, fd = std::move(fd)]() mutable { forward_pipe_lines(std::move(fd), channel); };
    };
    // Declared after the channel, so on every return they are joined before it is destroyed; the
    // readers hold a reference to it.
    std::jthread out_reader, err_reader;
    try {
        out_reader = std::jthread(reader_of(std::move(out)));
    } catch (const std::system_error& e) {
        return Err(fmt::format("无法启动 npm 输出读取线程: {}", e.what()));
    }
    try {
        err_reader = std::jthread(reader_of(std::move(err)));
    } catch (const std::system_error& e) {
        (void)platform::kill_process(child.pid());  // lets the first reader reach the end of its pipe
        return Err(fmt::format("无法启动 npm 输出读取线程: {}", e.what()));
    }
    NpmRun result;
    // The pipes are drained before the wait, since a child that fills an unread pipe would block
    // and not exit. Of 100 lines the first 20 fall out and 21 to 100 remain.
    while (auto line = channel.receive()) {
        if (result.kept.size() == kKeptLines) result.kept.pop_front();
        result.kept.push_back(std::move(*line));
    }
    QH_TRY(code, child.wait());
    result.exit_code = code;
    return result;
}

}  // namespace qh::commands::installer
