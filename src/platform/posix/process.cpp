/*
 * Starts programs as child processes and follows them to their end. Each start first builds an
 * ExecPlan, which resolves the program and lays out argv and envp while allocation is still
 * allowed. Child::spawn, and run_captured through it, hand the plan to posix_spawn and keep pipe
 * ends for the child's streams, while spawn_detached forks twice and learns of an exec failure
 * through a pipe that closes on exec. A Child owns its pid until it is waited for, and dropping it
 * earlier kills the process. Errors travel as the system's text inside a Result.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/errors.h"
#include "platform/fd.h"
#include "platform/files.h"

extern char** environ;

namespace qh::platform {

namespace {

struct PipePair {
    UniqueFd read, write;
};

Result<PipePair> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Err(error_text(errno));
    return PipePair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// A pipe when `wanted`, else two empty ends.
Result<PipePair> make_pipe_if(bool wanted) {
    if (!wanted) return PipePair{};
    return make_pipe();
}

// Everything the child needs, prepared before fork (no allocation after it).
struct ExecPlan {
    std::string path;
    std::vector<std::string> argv_storage;
    std::vector<std::string> env_storage;
    // Pointers into the strings of argv_storage and env_storage, each list closed by a null.
    // Growing or copying the storage would leave them dangling; moving the whole plan keeps the
    // vectors' buffers and thus the pointers.
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::optional<std::string> cwd;
};

// PATH as the child will see it: the last PATH in options.env, else this process's own, else a
// fixed list. Scanning from the back matches the later-entries-win rule of child_environment. A
// PATH that is set but empty is kept, and then no bare name is found.
std::string child_path_variable(const RunOptions& options) {
    for (auto it = options.env.rbegin(); it != options.env.rend(); ++it) {
        if (it->first == "PATH") return it->second;
    }
    const char* parent = std::getenv("PATH");
    return parent ? parent : "/usr/local/bin:/usr/bin:/bin";
}

std::vector<std::string> child_environment(const RunOptions& options) {
    std::vector<std::string> env;
    auto overridden = [&](std::string_view entry) {
        auto eq = entry.find('=');
        std::string_view key = entry.substr(0, eq);
        for (const auto& [k, v] : options.env) {
            if (k == key) return true;
        }
        return false;
    };
    for (char** e = environ; e && *e; ++e) {
        if (!overridden(*e)) env.emplace_back(*e);
    }
    // Later entries win: keep only the last value of each key.
    for (std::size_t i = 0; i < options.env.size(); ++i) {
        // With A=1 inherited and (A,2), (A,3) in options.env, the inherited entry is dropped
        // above, (A,2) sees a later A and is skipped, and only A=3 is passed on.
        bool later = false;
        for (std::size_t j = i + 1; j < options.env.size(); ++j) {
            if (options.env[j].first == options.env[i].first) later = true;
        }
        if (!later) env.push_back(options.env[i].first + "=" + options.env[i].second);
    }
    return env;
}

// A bare name that is not found fails here with ENOENT. A name with a slash passes unchecked, so a
// bad path shows up only at exec, and a relative one is resolved there, after the change to cwd.
Result<ExecPlan> plan_exec(const RunOptions& options) {
    auto found = find_program(options.program, child_path_variable(options));
    if (!found) return Err(error_text(ENOENT));
    ExecPlan plan;
    plan.path = *found;
    plan.argv_storage.push_back(options.program);
    plan.argv_storage.insert(plan.argv_storage.end(), options.args.begin(), options.args.end());
    plan.env_storage = child_environment(options);
    for (auto& a : plan.argv_storage) plan.argv.push_back(a.data());
    plan.argv.push_back(nullptr);
    for (auto& e : plan.env_storage) plan.envp.push_back(e.data());
    plan.envp.push_back(nullptr);
    plan.cwd = options.cwd;
    return plan;
}

// --- code run in the child between fork and exec: async-signal-safe calls only ---

void close_other_fds(int keep) {
    // close_range is on every kernel this runs on; the loop is the fallback.
    if (keep > 3 && ::close_range(3, static_cast<unsigned>(keep - 1), 0) == 0 &&
        ::close_range(static_cast<unsigned>(keep + 1), ~0u, 0) == 0)
        return;
    // With keep at 3 there is nothing below it to close, and a range from 3 to 2 would be refused
    // as invalid. With keep at 7 the calls above close 3 to 6 and then 8 upwards.
    if (keep == 3 && ::close_range(4, ~0u, 0) == 0) return;
    struct rlimit rl {};
    long max = 4096;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < 65536)
        max = static_cast<long>(rl.rlim_cur);
    for (long fd = 3; fd < max; ++fd) {
        if (fd != keep) ::close(static_cast<int>(fd));
    }
}

// Signals a child starts with at their default action, whatever this process does with them.
constexpr int kDefaultSignals[] = {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP, SIGQUIT};

// Ignored signals and the blocked mask survive exec, so without this a program would start with,
// say, SIGPIPE ignored because Child::spawn ignores it here.
void reset_signals() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : kDefaultSignals) sigaction(sig, &dfl, nullptr);
}

// Moves `fd` onto `target` (or /dev/null when fd < 0). Returns false on failure.
bool place_fd(int fd, int target, int null_flags) {
    if (fd < 0) {
        int n = ::open("/dev/null", null_flags);
        if (n < 0) return false;
        if (n != target) {
            if (::dup2(n, target) < 0) return false;
            ::close(n);
        }
        return true;
    }
    return ::dup2(fd, target) >= 0;  // dup2 clears CLOEXEC on the copy
}

[[noreturn]] void fail_child(int report_fd) {
    int err = errno;
    ssize_t ignored = ::write(report_fd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

// Sets up fds 0-2, the working directory and execs; reports errno through `report_fd`.
[[noreturn]] void exec_child(const ExecPlan& plan, int in, int out, int err, int report_fd) {
    reset_signals();
    // Lift every source fd above 2 first so that no dup2 below overwrites another source.
    for (int* fd : {&report_fd, &in, &out, &err}) {
        // F_DUPFD_CLOEXEC with 3 picks a free number of 3 or more. It also makes source and target
        // differ in place_fd, where dup2 onto the same number would leave close-on-exec set and
        // the stream would vanish at exec.
        if (*fd >= 0 && *fd <= 2) {
            int moved = ::fcntl(*fd, F_DUPFD_CLOEXEC, 3);
            if (moved < 0) ::_exit(127);
            *fd = moved;
        }
    }
    if (!place_fd(in, 0, O_RDONLY) || !place_fd(out, 1, O_WRONLY) || !place_fd(err, 2, O_WRONLY)) fail_child(report_fd);
    if (plan.cwd && ::chdir(plan.cwd->c_str()) != 0) fail_child(report_fd);
    // report_fd stays open for the failure report; being close-on-exec, it vanishes when execve
    // succeeds, and the parent reads end of file.
    close_other_fds(report_fd);
    ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
    fail_child(report_fd);
}

// Reads the exec report: 0 bytes = exec succeeded; otherwise the child's errno.
std::optional<int> read_exec_report(int fd) {
    int err = 0;
    std::size_t got = 0;
    while (got < sizeof err) {
        ssize_t n = ::read(fd, reinterpret_cast<char*>(&err) + got, sizeof err - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got == 0) return std::nullopt;
    return err;
}

// Exit code 3 gives 3; death by SIGKILL, signal 9, gives 128 + 9 = 137, as shells report it. -1
// covers a status that is neither.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

pid_t wait_pid(pid_t pid, int* status) {
    pid_t r;
    do {
        r = ::waitpid(pid, status, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

void set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Reads both pipes to their ends without letting either fill up.
void drain_both(int out_fd, int err_fd, std::string& out, std::string& err) {
    set_nonblocking(out_fd);
    set_nonblocking(err_fd);
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    char buf[65536];
    int open = 2;
    while (open > 0) {
        int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // poll skips negative descriptors, so a finished stream no longer wakes the loop
                // while the other one goes on. EAGAIN and EINTR leave it open for the next round.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

// Starts the child without copying this process's memory map (posix_spawn clones the address
// space and waits for the exec), so a start never slows the threads that keep running here.
// fds 0-2 come from the given ends or /dev/null; every other descriptor is closed.
Result<pid_t> spawn_child(const ExecPlan& plan, int in, int out, int err) {
    // A source end on 0-2 could be overwritten by an earlier dup2 of the file actions.
    UniqueFd lifted[3];
    int sources[3] = {in, out, err};
    for (int i = 0; i < 3; ++i) {
        if (sources[i] >= 0 && sources[i] <= 2) {
            int moved = ::fcntl(sources[i], F_DUPFD_CLOEXEC, 3);
            if (moved < 0) return Err(error_text(errno));
            lifted[i] = UniqueFd(moved);
            sources[i] = moved;
        }
    }
    posix_spawn_file_actions_t actions;
    if (int e = posix_spawn_file_actions_init(&actions); e != 0) return Err(error_text(e));
    posix_spawnattr_t attr;
    if (int e = posix_spawnattr_init(&attr); e != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return Err(error_text(e));
    }
    const int null_flags[3] = {O_RDONLY, O_WRONLY, O_WRONLY};
    // The posix_spawn functions return the error number instead of setting errno. The first
    // failure stays in e and skips the later steps, yet both destroy calls below still run.
    int e = 0;
    for (int target = 0; target < 3 && e == 0; ++target) {
        e = sources[target] >= 0
                ? posix_spawn_file_actions_adddup2(&actions, sources[target], target)
                : posix_spawn_file_actions_addopen(&actions, target, "/dev/null", null_flags[target], 0);
    }
    if (e == 0 && plan.cwd) e = posix_spawn_file_actions_addchdir_np(&actions, plan.cwd->c_str());
    // Actions run in the order added: closing from 3 up has to come last, after the sources have
    // been copied to 0-2.
    if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : kDefaultSignals) sigaddset(&defaults, sig);
    if (e == 0) e = posix_spawnattr_setsigmask(&attr, &none);
    if (e == 0) e = posix_spawnattr_setsigdefault(&attr, &defaults);
    // Without these flags the mask and the default set stored above would be ignored.
    if (e == 0) e = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    if (e == 0) e = posix_spawn(&pid, plan.path.c_str(), &actions, &attr, plan.argv.data(), plan.envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0) return Err(error_text(e));
    return pid;
}

}  // namespace

std::optional<std::string> find_program(const std::string& name, const std::string& path) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) return name;
    // For "/bin:/usr/bin" the entries are [0, 4) and [5, 13); start then becomes 14, past the size
    // of 13, and the search ends. The first match wins.
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        // An empty entry would mean the working directory; it is not searched.
        if (!dir.empty()) {
            std::string candidate = dir;
            if (candidate.back() != '/') candidate += '/';
            candidate += name;
            if (is_executable_file(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// --- Child ---

Result<Child> Child::spawn(const RunOptions& options, Pipes pipes) {
    QH_TRY(plan, plan_exec(options));
    if (pipes.in) {
        // A write to a child that has gone must fail with EPIPE, not end this process.
        static std::once_flag once;
        std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
    }
    QH_TRY(in, make_pipe_if(pipes.in));
    QH_TRY(out, make_pipe_if(pipes.out));
    QH_TRY(err, make_pipe_if(pipes.err));
    QH_TRY(pid, spawn_child(plan, in.read.get(), out.write.get(), err.write.get()));
    // The child has its own copies now. An output write end kept here would stop the reader from
    // ever seeing end of file, and a kept stdin read end would hide from writers that the child
    // has gone.
    in.read.reset();
    out.write.reset();
    err.write.reset();
    Child child;
    child.process_ = Process(pid);
    child.in_ = std::move(in.write);
    child.out_ = std::move(out.read);
    child.err_ = std::move(err.read);
    return child;
}

Child::Process::Process(Process&& o) noexcept
    : pid(std::exchange(o.pid, -1)), waited(std::exchange(o.waited, false)), exit_code(o.exit_code) {}

Child::Process& Child::Process::operator=(Process&& o) noexcept {
    if (this != &o) {
        // Assigning over a child still running kills it and blocks until it is reaped.
        reap();
        pid = std::exchange(o.pid, -1);
        waited = std::exchange(o.waited, false);
        exit_code = o.exit_code;
    }
    return *this;
}

Child::Process::~Process() { reap(); }

// Once waited for, the pid may already belong to another process, so it is not signalled. SIGKILL
// cannot be caught, so the child cannot refuse to end, and the wait after it removes the zombie.
void Child::Process::reap() {
    if (pid > 0 && !waited) {
        ::kill(pid, SIGKILL);
        int status = 0;
        wait_pid(pid, &status);
    }
    pid = -1;
    waited = false;
}

Result<int> Child::wait() {
    if (process_.pid <= 0) return Err(error_text(ECHILD));
    if (process_.waited) return process_.exit_code;
    int status = 0;
    if (wait_pid(process_.pid, &status) < 0) return Err(error_text(errno));
    process_.waited = true;
    process_.exit_code = decode_status(status);
    return process_.exit_code;
}

// --- captured runs ---

Result<ProcessOutput> run_captured(const RunOptions& options) {
    QH_TRY(child, Child::spawn(options, Child::Pipes{false, true, true}));
    ProcessOutput output;
    // Comes before the wait: a child blocked on a full pipe would never exit. End of file needs
    // every holder of a write end to have closed it, the child's own children included.
    drain_both(child.stdout_fd(), child.stderr_fd(), output.out, output.err);
    child.close_stdout();
    child.close_stderr();
    QH_TRY(code, child.wait());
    output.exit_code = code;
    return output;
}

// --- detached starts ---

namespace {

Result<UniqueFd> open_append(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Err(error_text(errno));
    return UniqueFd(fd);
}

}  // namespace

Result<pid_t> spawn_detached(const RunOptions& options, const std::string& stdout_file,
                             const std::string& stderr_file) {
    QH_TRY(plan, plan_exec(options));
    QH_TRY(out, open_append(stdout_file));
    QH_TRY(err, open_append(stderr_file));
    QH_TRY(pid_pipe, make_pipe());
    QH_TRY(report, make_pipe());

    // The middle process exits at once, so the grandchild passes to init or another reaper, and
    // waiting for the middle one here is all the reaping this process has to do.
    pid_t middle = ::fork();
    if (middle < 0) return Err(error_text(errno));
    if (middle == 0) {
        // Intermediate child: start the grandchild in a session of its own, pass its pid back, leave.
        pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::setsid();
            exec_child(plan, -1, out.get(), err.get(), report.write.get());
        }
        if (grandchild < 0) {
            // Sent on the report pipe, so a failed second fork reaches the caller just like a
            // failed exec.
            int e = errno;
            (void)write_all(report.write.get(), std::string_view(reinterpret_cast<const char*>(&e), sizeof e));
            ::_exit(1);
        }
        (void)write_all(pid_pipe.write.get(),
                        std::string_view(reinterpret_cast<const char*>(&grandchild), sizeof grandchild));
        ::_exit(0);
    }
    // The reads below can meet end of file only when no write end is left open in this process.
    pid_pipe.write.reset();
    report.write.reset();
    out.reset();
    err.reset();

    int status = 0;
    wait_pid(middle, &status);

    pid_t grandchild = -1;
    std::size_t got = 0;
    while (got < sizeof grandchild) {
        ssize_t n = ::read(pid_pipe.read.get(), reinterpret_cast<char*>(&grandchild) + got, sizeof grandchild - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // Checked before the pid: a failed exec has still delivered a pid, and a failed second fork
    // has delivered none but left its errno here.
    if (auto failure = read_exec_report(report.read.get())) return Err(error_text(*failure));
    if (got != sizeof grandchild || grandchild <= 0) return Err(error_text(ECHILD));
    return grandchild;
}

// --- signals ---

namespace {
Result<void> send_signal(pid_t pid, int sig) {
    // 0 and negative ids would address process groups.
    if (pid <= 0) return Err(error_text(ESRCH));
    if (::kill(pid, sig) != 0) return Err(error_text(errno));
    return Ok();
}
}  // namespace

// Success means the signal was sent, not that the process has ended.
Result<void> terminate_process(pid_t pid) { return send_signal(pid, SIGTERM); }
Result<void> kill_process(pid_t pid) { return send_signal(pid, SIGKILL); }

}  // namespace qh::platform
