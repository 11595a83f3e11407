// The listening-port lookup for the gateway port from /proc, against one run of `ss -ltnp`.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/net.h"
#include "platform/process.h"
#include "ss_reference.h"

namespace {

constexpr std::uint16_t kGatewayPort = 18789;

// Listens on 127.0.0.1:18789 for the benchmark's length when the port is free.
class GatewayPortListener {
public:
    GatewayPortListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(kGatewayPort);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0)) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~GatewayPortListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ours() const { return fd_ >= 0; }

private:
    int fd_ = -1;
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
