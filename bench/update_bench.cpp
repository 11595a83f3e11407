// The self-update's two costs against the programs that do the same work: the update check
// (manifest over HTTPS from a loopback server) beside `curl`, and the signature check of a
// 100 MB package beside `minisign -V` of the same file.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"
#include "platform/process.h"
#include "update_fixtures.h"
#include "updater/minisign.h"
#include "updater/updater.h"

namespace {

using namespace qh::testing;

// Members are built in the order they are declared: the key is made inside dir, so dir has to
// stand above it. Destruction runs the other way, so the server goes before the directory it was
// started on.
struct UpdateSite {
    TempDir dir;
    MinisignKey key = make_minisign_key(dir.path(), "bench");
    std::string package = dir / "package.tar.gz";
    std::string signature;
    std::unique_ptr<HttpsServer> server;

    UpdateSite() {
        std::vector<char> block(1 << 20);
        // A fixed pattern, the same on each run: at i = 1 the product 2654435761 shifted right by
        // 13 is 324027, whose low byte is 187.
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
        const int fd = ::open(package.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // 100 blocks of 1048576 bytes make 104857600 bytes; the loop number in the first byte
        // keeps the blocks from being identical.
        for (int i = 0; i < 100; ++i) {
            block[0] = static_cast<char>(i);
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
        }
        ::close(fd);
        signature = minisign_sign(key, package);
        // 2.6.2 lies above the 2.6.1 that BM_UpdateCheck sets as current, because that benchmark
        // takes an answer without an update as a failure.
        qh::Json manifest = {
            {"version", "2.6.2"},
            {"platforms",
             {{"linux-x86_64", {{"url", "https://127.0.0.1/p"}, {"signature", base64_encode(signature)}}}}}};
        write_text(dir / "latest.json", manifest.dump());
        server = std::make_unique<HttpsServer>(dir.path());
    }
};

// Built on the first call and shared by the four benchmarks, so the package is written and signed
// once. The callers take it before their timing loop, which keeps the set-up out of the measured
// time.
UpdateSite& site() {
    static UpdateSite s;
    return s;
}

void run_reference(benchmark::State& st, const qh::platform::RunOptions& options) {
    for (auto _ : st) {
        auto out = qh::platform::run_captured(options);
        // A program that could not be run gives the error's text; one that ran and failed gives
        // its own standard error.
        if (!out || out->exit_code != 0) {
            st.SkipWithError(out ? out->err.c_str() : out.error().c_str());
            break;
        }
    }
}

// Key and signature are parsed again in each iteration, as the reference program has to read both
// on each run.
void BM_UpdateSignatureCheck100MB(benchmark::State& st) {
    auto& s = site();
    for (auto _ : st) {
        auto key = qh::updater::parse_public_key(s.key.public_text());
        auto sig = qh::updater::parse_signature(s.signature);
        auto ok = key && sig ? qh::updater::verify_file(*key, *sig, s.package) : qh::Result<void>(qh::Err("parse"));
        if (!ok) {
            st.SkipWithError(ok.error().c_str());
            break;
        }
    }
}
BENCHMARK(BM_UpdateSignatureCheck100MB)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_UpdateSignatureCheck100MB_Reference(benchmark::State& st) {
    auto& s = site();
    run_reference(st, {"minisign",
                       {"-V", "-q", "-p", s.key.public_file, "-m", s.package, "-x", s.package + ".minisig"},
                       std::nullopt,
                       {}});
}
BENCHMARK(BM_UpdateSignatureCheck100MB_Reference)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_UpdateCheck(benchmark::State& st) {
    auto& s = site();
    qh::updater::UpdaterConfig config;
    config.endpoint = s.server->url("latest.json");
    config.current_version = "2.6.1";
    config.policy = qh::updater::transport_policy(true, s.server->ca_file().c_str());
    const qh::updater::Updater updater(config);
    for (auto _ : st) {
        auto found = updater.check();
        if (!found || !*found) {
            st.SkipWithError(found ? "no update" : found.error().c_str());
            break;
        }
    }
}
BENCHMARK(BM_UpdateCheck)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// -f turns an HTTP error status into a non-zero exit, which run_reference then reports; without it
// an error answer would be timed as a success.
void BM_UpdateCheck_Reference(benchmark::State& st) {
    auto& s = site();
    run_reference(st, {"curl",
                       {"-sf", "--cacert", s.server->ca_file(), "-o", "/dev/null", s.server->url("latest.json")},
                       std::nullopt,
                       {}});
}
BENCHMARK(BM_UpdateCheck_Reference)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
