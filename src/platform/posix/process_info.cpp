/*
 * Answers whether a process is alive, when it started and how much memory it holds, from /proc and
 * signal 0. Both process_alive and process_info read the stat file through process_stat_fields;
 * process_info then adds the boot time to the start ticks and takes the memory from statm. It
 * returns nothing when the start time cannot be worked out, while an unreadable statm just gives 0
 * bytes.
 */
#include "platform/process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/files.h"

namespace qh::platform {

namespace {

std::optional<std::int64_t> boot_time() {
    auto text = read_file("/proc/stat");
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("btime ", 0) == 0) return std::strtoll(line.c_str() + 6, nullptr, 10);
    }
    return std::nullopt;
}

// Resident pages from /proc/<pid>/statm (the same figure as VmRSS, at a fraction of the cost).
std::uint64_t resident_bytes(pid_t pid) {
    auto text = read_file("/proc/" + std::to_string(pid) + "/statm");
    if (!text) return 0;
    std::istringstream in(*text);
    std::uint64_t size = 0, resident = 0;
    if (!(in >> size >> resident)) return 0;
    static const long page = ::sysconf(_SC_PAGESIZE);
    return resident * static_cast<std::uint64_t>(page > 0 ? page : 4096);
}

}  // namespace

bool process_alive(pid_t pid) {
    if (pid <= 0) return false;
    // EPERM proves that the process exists but may not be signalled from here, so it counts as
    // alive.
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    // A zombie has ended; it only waits to be reaped.
    auto fields = process_stat_fields(pid);
    return !(fields && !fields->empty() && (*fields)[0] == "Z");
}

std::optional<ProcessInfo> process_info(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    auto fields = process_stat_fields(pid);
    constexpr std::size_t kStartTime = 22 - 3;  // field 22, counted from field 3
    if (!fields || fields->size() <= kStartTime) return std::nullopt;
    static const std::optional<std::int64_t> btime = boot_time();  // fixed while the system runs
    static const long ticks = ::sysconf(_SC_CLK_TCK);
    if (!btime || ticks <= 0) return std::nullopt;
    ProcessInfo info;
    std::uint64_t start_ticks = std::strtoull((*fields)[kStartTime].c_str(), nullptr, 10);
    // Ticks count from boot: with btime 1700000000, 100 ticks a second and 12345 start ticks,
    // 12345 / 100 = 123 and the result is 1700000123.
    info.start_time_unix = *btime + static_cast<std::int64_t>(start_ticks / static_cast<std::uint64_t>(ticks));
    info.memory_bytes = resident_bytes(pid);
    return info;
}

std::optional<std::vector<std::string>> process_stat_fields(pid_t pid) {
    auto text = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!text) return std::nullopt;
    // The command name may itself hold spaces and brackets, so the last ')' ends it: "7 (a) b) S
    // 1" gives S and 1.
    auto close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text->substr(close + 1));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    return fields;
}

}  // namespace qh::platform
