// The listening-port lookup for the gateway port from /proc, against one run of `ss -ltnp`.
#include <benchmark/benchmark.h>

#include "listeners.h"
#include "platform/net.h"
#include "platform/process.h"
#include "ss_reference.h"

namespace {

constexpr std::uint16_t kGatewayPort = 18789;

struct GatewayPortListener : PortListener {
    GatewayPortListener() : PortListener(kGatewayPort) {}
};

void BM_ListeningPids18789(benchmark::State& st) {
    GatewayPortListener listener;
    std::size_t found = 0;
    for (auto _ : st) {
        auto pids = qh::platform::listening_pids(kGatewayPort);
        found = pids.size();
        benchmark::DoNotOptimize(pids);
    }
    st.counters["pids"] = static_cast<double>(found);
    st.counters["own_listener"] = listener.ours() ? 1 : 0;
}
BENCHMARK(BM_ListeningPids18789)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The reference: one child run of `ss -ltnp`, output read whole.
void BM_ListeningPids18789_Reference(benchmark::State& st) {
    GatewayPortListener listener;
    run_ss_each_iteration(st);
    st.counters["own_listener"] = listener.ours() ? 1 : 0;
}
BENCHMARK(BM_ListeningPids18789_Reference)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
