// The log tail (`get_logs`) of a log whose last line is 1, 4 or 16 MB long, against
// `tail -n 100` of the same file run as a child with its output read whole.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "commands/service/logs.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
namespace svc = qh::commands::service;

// A temporary HOME whose gateway log holds 200 short lines and then one line of `mb` MB.
class LongLineLog {
public:
    explicit LongLineLog(std::size_t mb) {
        std::string tmpl = "/tmp/qh-bench-logs-XXXXXX";
        // mkdtemp rewrites the X's of the string in place, so the buffer must be writable and
        // holds the real directory name afterwards.
        if (!::mkdtemp(tmpl.data())) return;
        home_ = tmpl;
        if (const char* h = std::getenv("HOME")) old_home_ = h;
        ::setenv("HOME", home_.c_str(), 1);
        // Asked for only after HOME has been switched, so that the log is written under the
        // temporary directory.
        path_ = svc::gateway_log_path();
        fs::create_directories(fs::path(path_).parent_path());
        std::ofstream out(path_, std::ios::binary);
        for (int i = 0; i < 200; ++i) out << "2026-12-16T08:00:00Z gateway line " << i << "\n";
        // Shifting by 20 turns megabytes into bytes: 4 gives 4,194,304 characters. The stream
        // closes as the constructor ends, so the file is complete before timing starts.
        out << std::string(mb << 20, 'x') << "\n";
    }
    ~LongLineLog() {
        ::setenv("HOME", old_home_.c_str(), 1);
        // The error_code form reports a failed removal without throwing, as an exception leaving a
        // destructor would end the program.
        std::error_code ec;
        if (!home_.empty()) fs::remove_all(home_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string home_, old_home_, path_;
};

// The log is built before the loop and removed after it, so only the reads are timed. The line
// count of the last answer is reported as a counter.
void get_logs_of(benchmark::State& st, std::size_t mb) {
    LongLineLog log(mb);
    std::size_t lines = 0;
    for (auto _ : st) {
        auto answer = svc::get_logs(std::nullopt);
        lines = answer.size();
        benchmark::DoNotOptimize(answer);
    }
    st.counters["lines"] = static_cast<double>(lines);
}

void tail_of(benchmark::State& st, std::size_t mb) {
    LongLineLog log(mb);
    const qh::platform::RunOptions tail{"tail", {"-n", "100", log.path()}, std::nullopt, {}};
    for (auto _ : st) {
        auto out = qh::platform::run_captured(tail);
        if (!out) {
            st.SkipWithError(out.error().c_str());
            // SkipWithError only marks the run as failed, so the loop has to be left by hand.
            break;
        }
        benchmark::DoNotOptimize(out->out);
    }
}

void BM_GetLogsLastLine1MB(benchmark::State& st) { get_logs_of(st, 1); }
void BM_GetLogsLastLine1MB_Reference(benchmark::State& st) { tail_of(st, 1); }
void BM_GetLogsLastLine4MB(benchmark::State& st) { get_logs_of(st, 4); }
void BM_GetLogsLastLine4MB_Reference(benchmark::State& st) { tail_of(st, 4); }
void BM_GetLogsLastLine16MB(benchmark::State& st) { get_logs_of(st, 16); }
void BM_GetLogsLastLine16MB_Reference(benchmark::State& st) { tail_of(st, 16); }

// The benchmark function is called anew for each repetition, so each one writes its own log.
#define QH_LOGS_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)
QH_LOGS_BENCH(BM_GetLogsLastLine1MB);
QH_LOGS_BENCH(BM_GetLogsLastLine1MB_Reference);
QH_LOGS_BENCH(BM_GetLogsLastLine4MB);
QH_LOGS_BENCH(BM_GetLogsLastLine4MB_Reference);
QH_LOGS_BENCH(BM_GetLogsLastLine16MB);
QH_LOGS_BENCH(BM_GetLogsLastLine16MB_Reference);

}  // namespace
