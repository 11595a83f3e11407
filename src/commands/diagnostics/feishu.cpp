/*
 * Runs an interactive installer as a child process and relays its output to the application as
 * events. Starting a session spawns the child and three threads: one reads stdout and answers
 * known prompts, one reads stderr, one waits for the exit. They share a State object, whose `mu`
 * guards the child's input; a kept input means a session is open. A numeric mark ties the input to
 * its session, so threads left over from a stopped session cannot touch a newer one. Destroying
 * the session kills the remaining children, wakes the readers and joins the threads.
 */
#include "commands/diagnostics/feishu.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/logger.h"
#include "platform/errors.h"
#include "platform/fd.h"
#include "platform/files.h"
#include "platform/process.h"
#include "core/text.h"
#include "utils/sandbox.h"
#include "utils/runners.h"

namespace qh::commands {

namespace {

constexpr const char* kLog = "quillmar_helper::commands::feishu";
constexpr std::size_t kOutputChunk = 4096;
constexpr std::size_t kErrorChunk = 8192;
constexpr auto kPromptDelay = std::chrono::milliseconds(500);

using platform::error_text;
using platform::UniqueFd;

}  // namespace

// The child's input together with the mark of the session it belongs to.
struct StoredInput {
    // Real marks start at 1, so the default 0 matches no session.
    UniqueFd fd;
    std::uint64_t mark = 0;
};

struct FeishuInstallSession::State {
    std::mutex mu;                     // guards `input`, `next_mark` and `children`
    std::optional<StoredInput> input;  // empty: no session open
    std::uint64_t next_mark = 1;
    // Keyed by mark. It can hold more than one entry, because stopping a session frees the way for
    // a new start while the earlier child is still running.
    std::map<std::uint64_t, pid_t> children;  // children whose end is not yet reported

    // Atomic because emit and the stderr reader check it without holding `mu`.
    std::atomic<bool> closing{false};
    UniqueFd wake_read, wake_write;  // readable once the session shuts down

    // Separate from `mu` because the destructor joins the threads while holding this lock, and the
    // waiter needs `mu` to finish. Starting a session takes `mu` first and this one second; keep
    // that order.
    std::mutex tasks_mu;
    struct Task {
        std::thread thread;
        // Set as the thread's last step after the body, so run_task can tell which threads can be
        // joined without a long wait.
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Task> tasks;

    // The caller must hold `mu`.
    bool holds_input_of(std::uint64_t mark) const { return input && input->mark == mark; }

    // Takes no lock, so it may be called with `mu` held, as the waiter does. Once shutdown has
    // begun, nothing more is sent.
    void emit(EventSink& sink, const char* event, const std::string& text) {
        if (!closing.load()) sink.emit(event, Json(text));
    }

    // Starts the body on a thread of its own; fails with the system's text when no thread can
    // be started (the body, and what it holds, is dropped).
    template <class F>
    Result<void> run_task(F body) {
        std::lock_guard lock(tasks_mu);
        // Finished threads are joined here, so the list does not grow with each session. The
        // caller holds `mu` meanwhile, which is harmless: a body whose `done` is set has already
        // released it.
        std::erase_if(tasks, [](Task& t) {
            if (!t.done->load()) return false;
            t.thread.join();
            return true;
        });
        try {
            auto done = std::make_shared<std::atomic<bool>>(false);
            // Room is made before the thread exists. If push_back had to allocate and threw
            // afterwards, a joinable std::thread would be destroyed, which ends the program.
            tasks.reserve(tasks.size() + 1);
            tasks.push_back({std::thread([body = std::move(body), done]() mutable {
                                 body();
                                 done->store(true);
                             }),
                             done});
        } catch (const std::exception& e) {
            return Err(std::string(e.what()));
        }
        return Ok();
    }

    // Waits until `fd` is readable; false when the session shuts down.
    bool wait_readable(int fd) {
        // The second entry is the shutdown pipe. A hang-up on `fd` also makes poll return, so the
        // caller's read sees the end of the stream.
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
        for (;;) {
            int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return true;  // the read reports the error
            // Tested first, so shutdown wins even when output is waiting. The byte in the pipe is
            // never read and thus wakes all readers, not just one.
            if (fds[1].revents) return false;
            return true;
        }
    }
};

// Without the pipe the session can still be used; the destructor tests the descriptor before
// writing to it.
FeishuInstallSession::FeishuInstallSession() : state(std::make_shared<State>()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
        state->wake_read = UniqueFd(fds[0]);
        state->wake_write = UniqueFd(fds[1]);
    }
}

// The order matters: set `closing` so no more events go out, kill the children so the waiters
// return, wake the readers, and only then join. The threads use a raw pointer to the event sink,
// so they must be finished when this returns.
FeishuInstallSession::~FeishuInstallSession() {
    std::vector<pid_t> running;
    {
        std::lock_guard lock(state->mu);
        state->closing = true;
        state->input.reset();
        for (auto& [mark, pid] : state->children) running.push_back(pid);
    }
    // Done outside the lock, on a copy of the ids, because a waiter takes `mu` to remove its entry
    // from the map.
    for (pid_t pid : running) (void)platform::kill_process(pid);
    // Killing the child may not be enough for the readers, since another process can still hold
    // the write end of its output pipes open.
    if (state->wake_write.get() >= 0) (void)platform::write_all(state->wake_write.get(), "x");
    std::lock_guard lock(state->tasks_mu);
    for (auto& t : state->tasks)
        if (t.thread.joinable()) t.thread.join();
    state->tasks.clear();
}

namespace feishu {

namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (text.find(w) != std::string_view::npos) return true;
    return false;
}

// Sends Enter for a recognised prompt after a pause of 500 ms. The lock is released during the
// pause so that input and stop requests get through. The session may have ended or been replaced
// by then, hence the second check: without it the Enter could go to a newer child.
void answer_prompt(FeishuInstallSession::State& s, std::uint64_t mark) {
    {
        std::lock_guard lock(s.mu);
        if (!s.holds_input_of(mark)) return;
    }
    clock::sleep_for(kPromptDelay);
    std::lock_guard lock(s.mu);
    if (!s.holds_input_of(mark)) return;
    if (platform::write_all(s.input->fd.get(), "\n") == 0) log::info(kLog, "[飞书安装] 检测到提示，自动发送 Enter");
}

// Forwards raw chunks instead of lines, because a prompt waiting for an answer usually has no
// newline and would be held back. Prompt detection looks at one chunk at a time, and reading
// pauses while answer_prompt runs.
void stdout_task(const std::shared_ptr<FeishuInstallSession::State>& s, EventSink* sink, UniqueFd out,
                 std::uint64_t mark) {
    char buf[kOutputChunk];
    while (s->wait_readable(out.get())) {
        ssize_t n = ::read(out.get(), buf, sizeof buf);
        // An interrupted or not yet ready read goes back to poll rather than ending the task.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            log::info(kLog, "[飞书安装] stdout 读取错误: {}", error_text(errno));
            return;
        }
        if (n == 0) return;
        std::string text = runners::decode_lossy(std::string_view(buf, static_cast<std::size_t>(n)));
        s->emit(*sink, kLogEvent, text);
        if (is_prompt(text)) answer_prompt(*s, mark);
    }
}

// Line by line; invalid UTF-8 is shown with replacement characters and the reading goes on.
void stderr_task(const std::shared_ptr<FeishuInstallSession::State>& s, EventSink* sink, UniqueFd err) {
    text::LineSplitter lines;
    auto emit_line = [&](const std::string& line) { s->emit(*sink, kLogEvent, runners::decode_lossy(line)); };
    char buf[kErrorChunk];
    while (s->wait_readable(err.get())) {
        ssize_t n = ::read(err.get(), buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // End of stream and read errors both leave the loop, not the function, so that an
        // unfinished last line is still delivered below.
        if (n <= 0) break;
        lines.feed(std::string_view(buf, static_cast<std::size_t>(n)), emit_line);
    }
    if (!s->closing.load()) lines.finish(emit_line);
}

std::string describe_wait(const Result<int>& outcome) {
    if (!outcome) return fmt::format("Err({})", outcome.error());
    return fmt::format("Ok(exit status: {})", *outcome);
}

// Owns the child and blocks in wait without a lock. Afterwards it removes the child's entry and
// closes the session only if the input still carries its mark; after a stop and a new start, the
// newer input stays.
void wait_task(const std::shared_ptr<FeishuInstallSession::State>& s, EventSink* sink, platform::Child child,
               std::uint64_t mark) {
    auto outcome = child.wait();
    log::info(kLog, "[飞书安装] 进程退出: {}", describe_wait(outcome));
    std::lock_guard lock(s->mu);
    s->children.erase(mark);
    if (s->holds_input_of(mark)) s->input.reset();
    const char* text = !outcome ? "等待进程时出错" : (*outcome == 0 ? "安装完成" : "安装进程异常退出");
    // Sent while `mu` is held. Since a start needs the same lock, this event goes out before a
    // session started afterwards can send its first one.
    s->emit(*sink, kExitEvent, text);
}

// Used for log texts only; the error_code overload gives an empty string instead of an exception
// when the directory cannot be read.
std::string current_dir_text() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string() : cwd.string();
}

// Creates the session on first use and then reads it back from the application state, so the
// caller works with the registered object.
std::shared_ptr<FeishuInstallSession> session_of(AppHandle& app) {
    if (auto s = app.state.get<FeishuInstallSession>()) return s;
    app.state.manage(std::make_shared<FeishuInstallSession>());
    return app.state.get<FeishuInstallSession>();
}

}  // namespace

// Needs both a prompt sign and a topic word, case-sensitive: "? 请选择操作" qualifies, "Continue?" has
// no topic word, and "Installing bot" has no sign.
bool is_prompt(std::string_view text) {
    return contains_any(text, {"?", "❯", "(Use arrow keys)"}) &&
           contains_any(text, {"操作", "action", "机器人", "bot"});
}

// Arrow names become the terminal sequences for cursor up and down. Other text passes unchanged
// and without a newline, so "y" sends one byte and Enter must be sent separately.
std::string input_bytes(std::string_view input) {
    if (input == "up") return "\x1b[A";
    if (input == "down") return "\x1b[B";
    if (input == "enter") return "\n";
    return std::string(input);
}

// Opens a session, or fails and leaves it idle. The input is stored as the very last step, so the
// earlier returns have no session state to undo.
Result<void> start_interactive_install(AppHandle& app, FeishuInstallSession& session) {
    auto& s = *session.state;
    log::info(kLog, "[飞书安装] 启动交互式安装进程...");
    // Held for the whole start. Two concurrent calls cannot both pass the test below, and a child
    // that exits at once cannot have its waiter look for the input before it is stored; otherwise
    // the session would stay open for a dead child.
    std::unique_lock lock(s.mu);
    if (s.input) return Err("安装进程已在运行中");

    std::string path = runners::get_extended_path();
    std::string node = sandbox::ensure_sandbox_node_path();
    std::string npm = sandbox::ensure_sandbox_npm_path();
    log::info(kLog, "[飞书安装] 使用沙箱 Node: {}", node);
    log::info(kLog, "[飞书安装] 使用沙箱 NPM: {}", npm);
    std::string cwd = current_dir_text();
    log::info(kLog, "[飞书安装] 当前工作目录 (CWD): {}", cwd);

    auto found = sandbox::resolve_resource_path(app, kToolPackage);
    if (!found) {
        log::error(kLog, "[飞书安装] ✗ 未找到本地工具包 ({})。当前 CWD: {}。请检查 resources 目录是否被正确打包。",
                   kToolPackage, cwd);
        return Err(fmt::format("未找到本地飞书配置工具包 ({})，请确保 resources 目录完整", kToolPackage));
    }
    std::string package = sandbox::normalize_path_string(*found);
    log::info(kLog, "[飞书安装] ✓ 成功解析飞书工具包路径: {}", package);

    platform::RunOptions run;
    run.program = npm;
    // What follows the bare "--" belongs to the tool, including the "install --verbose" appended
    // below. "-y" keeps npm from asking its own question before the tool runs.
    run.args = {"exec", "-y", "--package", package, "--", "feishu-plugin-onboard"};
    log::info(kLog, "[飞书安装] 安装包路径: {}", package);
    run.args.insert(run.args.end(), {"install", "--verbose"});
    // The child writes to a pipe, not a terminal, and many tools drop colours in that case; these
    // variables ask for them anyway.
    run.env = {{"PATH", path}, {"FORCE_COLOR", "1"}, {"TERM", "xterm"}};
    log::info(kLog, "[飞书安装] 使用扩展 PATH: {}", path);

    auto spawned = platform::Child::spawn(run, platform::Child::Pipes{true, true, true});
    if (!spawned) return Err(fmt::format("无法启动安装进程: {}", spawned.error()));
    platform::Child child = std::move(*spawned);
    UniqueFd in(child.release_stdin());
    UniqueFd out(child.release_stdout());
    UniqueFd err(child.release_stderr());
    if (out.get() < 0) return Err("无法获取 stdout");
    if (err.get() < 0) return Err("无法获取 stderr");
    // Writes happen with `mu` held, so a blocking write to a full pipe would also stall stop
    // requests and the waiter. The current flags are read first so that the others are kept.
    if (in.get() >= 0) ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);

    const std::uint64_t mark = s.next_mark++;
    // Read before the child is moved into the waiter's closure.
    const pid_t pid = child.pid();
    EventSink* sink = &app.events;
    auto shared = session.state;
    // The readers and the waiter run before the input is kept: a start that fails here leaves
    // the session idle, and the child (still held here or by the dropped waiter) is ended.
    auto started = s.run_task(
        [shared, sink, out = std::move(out), mark]() mutable { stdout_task(shared, sink, std::move(out), mark); });
    if (started)
        started = s.run_task(
            [shared, sink, err = std::move(err)]() mutable { stderr_task(shared, sink, std::move(err)); });
    if (started) {
        // Entered before the waiter starts, because the waiter erases it; the entry is taken back
        // if the thread cannot be created.
        s.children[mark] = pid;
        started = s.run_task([shared, sink, child = std::move(child), mark]() mutable {
            wait_task(shared, sink, std::move(child), mark);
        });
        if (!started) s.children.erase(mark);
    }
    if (!started) {
        log::error(kLog, "[飞书安装] ✗ 无法启动读取线程: {}", started.error());
        return Err(fmt::format("无法启动安装进程: {}", started.error()));
    }
    s.input = StoredInput{std::move(in), mark};
    return Ok();
}

// Fails when no session is open. Writing under the lock keeps this input apart from an automatic
// Enter and from a concurrent stop.
Result<void> send_install_input(FeishuInstallSession& session, std::string_view input) {
    auto& s = *session.state;
    std::lock_guard lock(s.mu);
    if (!s.input) return Err("没有正在运行的安装进程");
    // The child's input is non-blocking (made so when the session starts): a full pipe is a
    // failure instead of a wait.
    if (int e = platform::write_all(s.input->fd.get(), input_bytes(input)))
        return Err(fmt::format("发送输入失败: {}", error_text(e)));
    return Ok();  // a pipe has nothing to flush
}

// Gives up the input and so marks the session idle, but does not kill the child. The child stays
// in `children` until it exits, and its exit event is still sent. Without an open session this
// does nothing.
void stop_install(FeishuInstallSession& session) {
    auto& s = *session.state;
    std::lock_guard lock(s.mu);
    s.input.reset();
}

// A successful call answers null; output and exit arrive separately as events. Sending or stopping
// before any start simply works on a fresh idle session: the first returns an error, the second
// succeeds.
void register_commands(CommandTable& table) {
    table.add("start_feishu_interactive_install", [](const Args&, AppHandle& app) -> Result<Json> {
        QH_CHECK(start_interactive_install(app, *session_of(app)));
        return Json(nullptr);
    });
    table.add("send_feishu_install_input", {"input"}, [](const Args& args, AppHandle& app) -> Result<Json> {
        QH_TRY(input, args.string("input"));
        QH_CHECK(send_install_input(*session_of(app), input));
        return Json(nullptr);
    });
    table.add("stop_feishu_install", [](const Args&, AppHandle& app) -> Result<Json> {
        stop_install(*session_of(app));
        return Json(nullptr);
    });
}

}  // namespace feishu

}  // namespace qh::commands
