/*
 * Starts, stops, restarts and reports on the gateway, and judges whether it runs by what listens
 * on kGatewayPort; the PID remembered from a start or an earlier reading is only a hint about
 * where to look first. Status and start ask for the first listener, while stop reads the whole
 * table because it has to signal each listener it can see. Both kinds of reading share that hint
 * under a mutex. The waits sleep on the replaceable clock, so a ScopedClock governs them too, and
 * callers block for as long as the waits last.
 */
#include "commands/service/service.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <system_error>

#include "commands/config/config.h"
#include "commands/service/tool_checks.h"
#include "commands/service/logs.h"
#include "core/clock.h"
#include "core/logger.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/process.h"
#include "utils/sandbox.h"
#include "utils/runners.h"

namespace qh::commands::service {

namespace {

constexpr const char* kLog = "quillmar_helper::commands::service";
constexpr const char* kShellLog = "quillmar_helper::utils::shell";

void pause_seconds(int seconds) { clock::sleep_for(std::chrono::seconds(seconds)); }

// Uses the wall clock and not the replaceable one, because the result is compared with a process
// start time in Unix seconds, and a steady clock has no fixed relation to that epoch.
std::int64_t now_unix() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The env file's variables for the gateway; values never reach the log.
std::vector<std::pair<std::string, std::string>> gateway_env_values() {
    log::info(kShellLog, "[Shell] 加载用户环境变量...");
    std::vector<std::pair<std::string, std::string>> values;
    // An env file that cannot be loaded counts as having no variables, so the start goes on
    // without them.
    if (auto loaded = config::load_env_values()) values = std::move(*loaded);
    log::info(kShellLog, "[Shell] 已加载 {} 个环境变量", values.size());
    for (const auto& [name, value] : values) log::debug(kShellLog, "[Shell] - 环境变量: {}", name);
    return values;
}

// A log file that cannot be opened for appending, or that is no regular file (a named pipe is
// not waited on), is replaced by /dev/null; the start goes on.
std::string usable_log_file(const std::string& path) {
    // Opening is only a test: the path, not the descriptor, goes on to the spawn. O_CREAT makes a
    // missing log file here, so a first start already has one to append to.
    if (!platform::open_regular_file(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644).fd.valid())
        return "/dev/null";
    return path;
}

// The process that held the gateway port last (or the gateway started last): looked at first.
std::mutex hint_mu;
platform::ListenerHint listener_hint;

// For an unchanged PID the hint stays as it is, with whatever the last reading wrote into its
// second field; for a new PID that field goes back to -1.
void remember_listener(pid_t pid) {
    std::lock_guard lock(hint_mu);
    if (listener_hint.pid != pid) listener_hint = platform::ListenerHint{pid, -1};
}

// Answers the output path first and the error path second. Each falls back on its own, so an
// unusable gateway.err.log sends only that stream to /dev/null. A failed directory creation is not
// checked here, since it shows when the files are opened.
std::pair<std::string, std::string> prepare_log_files() {
    std::string logs = sandbox::get_quillmar_dir() + "/logs";
    (void)platform::create_dirs(logs, 0755);
    std::string out = gateway_log_path();
    std::string err = gateway_err_log_path();
    log::info(kShellLog, "[Shell] 日志输出到: {} / {}", out, err);
    return {usable_log_file(out), usable_log_file(err)};
}

}  // namespace

QH_JSON_RECORD(ServiceStatus, running, pid, port, uptime_seconds, memory_mb, cpu_percent)

namespace {

// One reading of the gateway port with the remembered holder: the whole table, or only the
// first listener.
platform::PortListeners read_with_hint(bool first_only) {
    // The lookup works on a copy of the hint, so the mutex is not held while the port is searched.
    // The copy is written back afterwards; when two readings overlap, the later write stays.
    platform::ListenerHint hint;
    {
        std::lock_guard lock(hint_mu);
        hint = listener_hint;
    }
    platform::PortListeners found = first_only ? platform::first_port_listener(kGatewayPort, &hint)
                                               : platform::port_listeners(kGatewayPort, &hint);
    std::lock_guard lock(hint_mu);
    listener_hint = hint;
    return found;
}

}  // namespace

platform::PortListeners gateway_port_listeners() { return read_with_hint(false); }

std::pair<bool, std::optional<pid_t>> check_port_listening() {
    auto found = read_with_hint(true);
    // The listener test has to come before the look at the PID list: an empty list alone does not
    // mean a free port, since the listener's process may be hidden from this user.
    if (!found.any()) return {false, std::nullopt};
    if (found.pids.empty()) return {true, std::nullopt};
    return {true, found.pids.front()};
}

std::string other_user_listener_text() {
    return fmt::format("无法停止服务：端口 {} 由其他用户的进程监听，无权结束该进程", kGatewayPort);
}

// The outcome is dropped because signal_and_look_again decides by who holds the port afterwards; a
// process that has already ended needs no special case.
void kill_process(pid_t pid, bool force) {
    log::info(kLog, "[服务] 杀死进程 PID: {}, force: {}", pid, force);
    auto r = force ? platform::kill_process(pid) : platform::terminate_process(pid);
    (void)r;
}

std::string format_pid_list(const std::vector<pid_t>& pids) { return fmt::format("[{}]", fmt::join(pids, ", ")); }

ServiceStatus get_service_status() {
    ServiceStatus status;
    auto [listening, pid] = check_port_listening();
    if (!listening) return status;
    status.running = true;  // a listener whose process cannot be seen still holds the port
    if (!pid) return status;
    status.pid = static_cast<std::uint32_t>(*pid);
    if (auto info = platform::process_info(*pid)) {
        // Bytes to MiB: 52428800 / 1048576 = 50.0.
        status.memory_mb = static_cast<double>(info->memory_bytes) / 1048576.0;
        // The difference is negative when the start time lies ahead of the wall clock, for
        // instance after the clock was set back. Uptime then stays empty, because the unsigned
        // cast would turn -5 into a huge number.
        std::int64_t up = now_unix() - info->start_time_unix;
        if (up >= 0) status.uptime_seconds = static_cast<std::uint64_t>(up);
    }
    return status;
}

// Returns once the process is spawned. Whether the gateway gets as far as listening is left to the
// caller, which start_service settles by polling the port.
Result<pid_t> start_gateway_detached() {
    log::info(kShellLog, "[Shell] 后台启动 quillmar gateway...");
    auto tool = runners::find_quillmar_path();
    if (!tool) {
        log::warn(kShellLog, "[Shell] 找不到 quillmar 命令");
        return Err("找不到 quillmar 命令，请确保已通过 npm install -g quillmar 安装");
    }
    log::info(kShellLog, "[Shell] quillmar 路径: {}", *tool);

    platform::RunOptions run;
    run.env = gateway_env_values();
    std::string path = runners::get_extended_path();
    log::info(kShellLog, "[Shell] 扩展 PATH: {}", path);
    log::info(kShellLog, "[Shell] Unix 模式: 直接执行");
    run.program = *tool;
    run.args = {"gateway", "--port", std::to_string(kGatewayPort)};
    // Token and PATH come last so the env file cannot replace them.
    for (auto& kv : runners::tool_environment()) run.env.push_back(std::move(kv));

    std::string app_dir = sandbox::ensure_sandbox_app_dir();
    (void)platform::create_dirs(app_dir, 0755);
    run.cwd = app_dir;

    auto [out_file, err_file] = prepare_log_files();
    log::info(kShellLog, "[Shell] 启动 gateway 进程...");
    auto pid = platform::spawn_detached(run, out_file, err_file);
    if (!pid) {
        log::warn(kShellLog, "[Shell] ✗ Gateway 启动失败: {}", pid.error());
        return Err(fmt::format("启动失败 (路径: {}): {}", *tool, pid.error()));
    }
    log::info(kShellLog, "[Shell] ✓ Gateway 进程已启动, PID: {}", *pid);
    // The new child is the likely next holder of the port, so the following probes look at it
    // first.
    remember_listener(*pid);
    return *pid;
}

Result<std::string> start_service() {
    log::info(kLog, "[服务] 启动服务...");
    // A port held by a process that cannot be seen also counts as running, so no gateway is
    // started against a taken port.
    if (get_service_status().running) {
        log::info(kLog, "[服务] 服务已在运行中");
        return Err("服务已在运行中");
    }
    // Looked up here although start_gateway_detached does it again, so that a missing tool gets
    // its own answer and not one wrapped as a failed start.
    auto tool = runners::find_quillmar_path();
    if (!tool) {
        log::info(kLog, "[服务] 找不到 quillmar 命令");
        return Err("找不到 quillmar 命令，请先通过 npm install -g quillmar 安装");
    }
    log::info(kLog, "[服务] quillmar 路径: {}", *tool);
    log::info(kLog, "[服务] 后台启动 gateway...");
    if (auto started = start_gateway_detached(); !started) return Err(fmt::format("启动服务失败: {}", started.error()));

    log::info(kLog, "[服务] 等待端口 {} 开始监听...", kGatewayPort);
    // Each round sleeps before it probes, so success is reported after 1 second at the earliest
    // and the last probe follows the 15th; the probes' own time comes on top. A listener without a
    // visible PID does not end the wait.
    for (int k = 1; k <= 15; ++k) {
        pause_seconds(1);
        auto [listening, pid] = check_port_listening();
        if (listening && pid) {
            log::info(kLog, "[服务] ✓ 启动成功 ({}秒), PID: {}", k, *pid);
            return fmt::format("服务已启动，PID: {}", *pid);
        }
        if (k % 3 == 0) log::debug(kLog, "[服务] 等待中... ({}秒)", k);
    }
    log::info(kLog, "[服务] 等待超时，端口仍未监听");
    return Err("服务启动超时（15秒），请检查 quillmar 日志");
}

namespace {

// The port is held by a socket whose process this user may not see, so cannot end.
Result<std::string> refuse_hidden_listener(const platform::PortListeners& found) {
    log::warn(kLog, "[服务] 端口 {} 的监听进程不可见 (属于用户 uid {})", kGatewayPort,
              fmt::join(found.hidden_owners, ", "));
    return Err(other_user_listener_text());
}

// Signals every process in `pids`, waits and looks at the port again (`pids` becomes what holds
// it then): the stop's answer once no process of this user holds the port, nothing while one does.
std::optional<Result<std::string>> signal_and_look_again(std::vector<pid_t>& pids, bool force, int wait_seconds,
                                                         const char* stopped_line) {
    for (pid_t p : pids) kill_process(p, force);
    pause_seconds(wait_seconds);
    auto found = gateway_port_listeners();
    pids = found.pids;
    if (!pids.empty()) return std::nullopt;
    if (found.any()) return refuse_hidden_listener(found);
    log::info(kLog, "{}", stopped_line);
    return Result<std::string>(std::string("服务已停止"));
}

}  // namespace

Result<std::string> stop_service() {
    log::info(kLog, "[服务] 停止服务...");
    log::info(kLog, "[服务] 尝试通过 quillmar gateway stop 停止...");
    // The tool's own stop command goes first. Its failure is not final, since signals follow
    // below, and only a successful command earns the 2 seconds for the processes to exit.
    if (auto cli = runners::run_quillmar({"gateway", "stop"}); !cli) {
        log::warn(kLog, "[服务] CLI 停止命令失败: {}, 将尝试物理杀死进程...", cli.error());
    } else {
        log::info(kLog, "[服务] CLI 停止命令执行成功，等待进程退出...");
        pause_seconds(2);
    }

    auto found = gateway_port_listeners();
    auto pids = found.pids;
    // The port decides, not the command's result: a failed command with a free port still answers
    // as stopped, and a successful one with listeners left goes on to the signals.
    if (pids.empty()) {
        if (found.any()) return refuse_hidden_listener(found);
        log::info(kLog, "[服务] 端口 {} 已无进程监听", kGatewayPort);
        return std::string("服务已停止");
    }
    log::info(kLog, "[服务] 发现 {} 个残留进程监听端口 {}: {}", pids.size(), kGatewayPort, format_pid_list(pids));
    // Escalates from SIGTERM to SIGKILL, each round working on the listeners found last. With
    // [4242, 4243] signalled and only 4243 still listening after 2 seconds, pids becomes [4243]
    // and the forced round kills just that one.
    if (auto done = signal_and_look_again(pids, false, 2, "[服务] ✓ 已停止")) return std::move(*done);
    log::info(kLog, "[服务] 仍有 {} 个进程存活，强制终止...", pids.size());
    if (auto done = signal_and_look_again(pids, true, 1, "[服务] ✓ 已强制停止")) return std::move(*done);
    return Err(fmt::format("无法停止服务，仍有进程: {}", format_pid_list(pids)));
}

// A failed stop is not reported here: if the port is still held, start_service refuses with its
// already-running error, and that becomes the answer.
Result<std::string> restart_service() {
    log::info(kLog, "[服务] 重启服务...");
    auto stopped = stop_service();
    (void)stopped;
    pause_seconds(1);
    return start_service();
}

void register_commands(CommandTable& table) {
    table.add("start_service", [](const Args&, AppHandle&) -> Result<Json> {
        QH_TRY(text, start_service());
        return Json(text);
    });
    table.add("stop_service", [](const Args&, AppHandle&) -> Result<Json> {
        QH_TRY(text, stop_service());
        return Json(text);
    });
    table.add("restart_service", [](const Args&, AppHandle&) -> Result<Json> {
        QH_TRY(text, restart_service());
        return Json(text);
    });
    // Status has no failure path; a stopped gateway is an ordinary answer with running false.
    table.add("get_service_status",
              [](const Args&, AppHandle&) -> Result<Json> { return to_json(get_service_status()); });
}

}  // namespace qh::commands::service

namespace qh::commands {

// The table keeps the first entry for a name and these registrations do not look at the result of
// add, so command names must differ across the three groups.
void register_service_commands(CommandTable& table) {
    service::register_commands(table);
    service::register_log_commands(table);
    tool_checks::register_commands(table);
}

}  // namespace qh::commands
