// The gateway status command with a running gateway (the tool double's, in a temporary HOME),
// against one run of `ss -ltnp` in the same process.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "commands/service/service.h"
#include "listeners.h"
#include "platform/net.h"
#include "platform/process.h"
#include "ss_reference.h"
#include "utils/sandbox.h"

namespace {

namespace fs = std::filesystem;
namespace svc = qh::commands::service;

// A temporary HOME with the tool double and its gateway running on 18789, for the process's life.
class RunningGateway {
public:
    static RunningGateway& get() {
        static RunningGateway instance;
        return instance;
    }
    const std::string& problem() const { return problem_; }

    ~RunningGateway() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        if (had_home_)
            ::setenv("HOME", old_home_.c_str(), 1);
        else
            ::unsetenv("HOME");
        std::error_code ec;
        if (!home_.empty()) fs::remove_all(home_, ec);
    }

private:
    RunningGateway() {
        if (qh::platform::port_listening(svc::kGatewayPort)) {
            problem_ = "port 18789 is taken by another program";
            return;
        }
        std::string tmpl = "/tmp/qh-bench-home-XXXXXX";
        if (!::mkdtemp(tmpl.data())) {
            problem_ = "mkdtemp failed";
            return;
        }
        home_ = tmpl;
        if (const char* h = std::getenv("HOME")) {
            had_home_ = true;
            old_home_ = h;
        }
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("QUILLMAR_DOUBLE_DIR", (home_ + "/.quillmar-double").c_str(), 1);

        fs::path script = fs::path(__FILE__).parent_path().parent_path() / "tests/fixtures/install-double.sh";
        auto installed = qh::platform::run_captured(
            {"sh", {script.string(), qh::sandbox::ensure_sandbox_app_dir()}, {}, {}});
        if (!installed || installed->exit_code != 0) {
            problem_ = "cannot install the tool double";
            return;
        }
        auto started = svc::start_service();
        if (!started) {
            problem_ = started.error();
            return;
        }
        auto pids = qh::platform::listening_pids(svc::kGatewayPort);
        if (!pids.empty()) pid_ = pids.front();
    }

    std::string home_, old_home_, problem_;
    bool had_home_ = false;
    pid_t pid_ = -1;
};

// One status poll an iteration; the counter says whether the last one saw the gateway running.
void poll_status_each_iteration(benchmark::State& st) {
    bool running = false;
    for (auto _ : st) {
        auto status = svc::get_service_status();
        running = status.running;
        benchmark::DoNotOptimize(status);
    }
    st.counters["running"] = running ? 1 : 0;
}

// False, with the benchmark skipped for the reason, where the gateway did not come up.
bool gateway_up(benchmark::State& st) {
    const auto& gateway = RunningGateway::get();
    if (gateway.problem().empty()) return true;
    st.SkipWithError(gateway.problem().c_str());
    return false;
}

// The status poll beside `others` listening sockets on other ports, with this process listening
// on 18789 or with nothing there: its cost must not grow with them. These run before the shared
// gateway above is started, which keeps the port for the rest of the process.
void status_poll_beside(benchmark::State& st, std::size_t others, bool gateway_listening) {
    std::optional<PortListener> gateway;
    if (gateway_listening) gateway.emplace(svc::kGatewayPort);
    if (gateway_listening ? !gateway->ours() : qh::platform::port_listening(svc::kGatewayPort)) {
        st.SkipWithError("port 18789 is taken by another program");
        return;
    }
    OtherListeners crowd(others);
    if (crowd.made() < others) {
        st.SkipWithError("cannot open the other listening sockets");
        return;
    }
    poll_status_each_iteration(st);
    st.counters["other_listeners"] = static_cast<double>(crowd.made());
}

void BM_ServiceStatusNoOtherListeners(benchmark::State& st) { status_poll_beside(st, 0, true); }
BENCHMARK(BM_ServiceStatusNoOtherListeners)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ServiceStatus10kOtherListeners(benchmark::State& st) { status_poll_beside(st, 10000, true); }
BENCHMARK(BM_ServiceStatus10kOtherListeners)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ServiceStatusStoppedNoOtherListeners(benchmark::State& st) { status_poll_beside(st, 0, false); }
BENCHMARK(BM_ServiceStatusStoppedNoOtherListeners)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_ServiceStatusStopped10kOtherListeners(benchmark::State& st) { status_poll_beside(st, 10000, false); }
BENCHMARK(BM_ServiceStatusStopped10kOtherListeners)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_GetServiceStatusRunningGateway(benchmark::State& st) {
    if (!gateway_up(st)) return;
    poll_status_each_iteration(st);
}
BENCHMARK(BM_GetServiceStatusRunningGateway)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The reference: spawning `ss -ltnp` once, output read whole, with the same gateway running.
void BM_GetServiceStatusRunningGateway_Reference(benchmark::State& st) {
    if (!gateway_up(st)) return;
    run_ss_each_iteration(st);
}
BENCHMARK(BM_GetServiceStatusRunningGateway_Reference)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
