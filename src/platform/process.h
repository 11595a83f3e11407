#pragma once
// Child processes (captured runs, streaming children, detached starts and signals) and what
// /proc tells of a running process.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/fd.h"

namespace qh::platform {

struct RunOptions {
    std::string program;  // a bare name (looked up in the child's PATH) or a path
    std::vector<std::string> args;
    std::optional<std::string> cwd;  // nothing = the program's own working directory
    // The child's environment is the parent's with these set (later entries win).
    std::vector<std::pair<std::string, std::string>> env;
};

struct ProcessOutput {
    int exit_code = -1;  // 128 + signal number when the child died of a signal
    std::string out;     // raw bytes
    std::string err;     // raw bytes
};

// Looks a bare name up as an executable file in the directories of `path` (":"-separated).
// A name with a "/" is answered unchanged.
std::optional<std::string> find_program(const std::string& name, const std::string& path);

// Runs the child with stdin from /dev/null, reads stdout and stderr to their ends concurrently
// and waits for it. Fails with the system's error text when the program cannot be started.
Result<ProcessOutput> run_captured(const RunOptions& options);

// A running child with pipes; the destructor kills and reaps a child that was not waited for.
class Child {
public:
    struct Pipes {
        bool in = false;  // false: stdin from /dev/null
        bool out = true;  // false: stdout to /dev/null
        bool err = true;  // false: stderr to /dev/null
    };

    static Result<Child> spawn(const RunOptions& options, Pipes pipes);

    Child(Child&&) noexcept = default;
    Child& operator=(Child&&) noexcept = default;

    pid_t pid() const { return process_.pid; }
    int stdin_fd() const { return in_.get(); }
    int stdout_fd() const { return out_.get(); }
    int stderr_fd() const { return err_.get(); }
    void close_stdin() { in_.reset(); }
    void close_stdout() { out_.reset(); }
    void close_stderr() { err_.reset(); }
    // Takes ownership of the pipe ends (the caller closes them).
    int release_stdin() { return in_.release(); }
    int release_stdout() { return out_.release(); }
    int release_stderr() { return err_.release(); }

    // Blocks until the child ends; answers its exit code (128 + signal when killed).
    Result<int> wait();

private:
    // The child's pid: killed and reaped when its holder goes before a wait.
    struct Process {
        pid_t pid = -1;
        bool waited = false;
        int exit_code = -1;
        Process() = default;
        explicit Process(pid_t p) : pid(p) {}
        Process(Process&& o) noexcept;
        Process& operator=(Process&& o) noexcept;
        ~Process();
        void reap();
    };

    Child() = default;
    Process process_;  // declared first: the pipes close before the child is killed
    UniqueFd in_, out_, err_;
};

// Starts the child in its own session, not waited for: stdin /dev/null, stdout and stderr
// appended to the two files (created 0644 when missing). No zombie is left behind.
Result<pid_t> spawn_detached(const RunOptions& options, const std::string& stdout_file, const std::string& stderr_file);

// SIGTERM / SIGKILL. Fails with the system's text (e.g. no such process).
Result<void> terminate_process(pid_t pid);
Result<void> kill_process(pid_t pid);

// --- /proc ---

// The process exists and is no zombie.
bool process_alive(pid_t pid);

struct ProcessInfo {
    std::uint64_t memory_bytes = 0;    // resident set size
    std::int64_t start_time_unix = 0;  // seconds since the epoch
};
std::optional<ProcessInfo> process_info(pid_t pid);

// The fields of /proc/<pid>/stat after the command name, from the state (field 3) on: [0] is the
// state, [1] the parent's pid. Nothing when the process is gone.
std::optional<std::vector<std::string>> process_stat_fields(pid_t pid);

}  // namespace qh::platform
