// Unpacking the shipped Node.js archive: extract_tar_gz beside `tar -xzf` of the same file.
//   QH_NODE_ARCHIVE  the archive (default: resources/node-linux-x64.tar.gz of the source tree)
// Built when the bench target links the installer (qh_commands carries QH_INSTALLER_AVAILABLE).
#if QH_INSTALLER_AVAILABLE
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "commands/archive.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

std::string node_archive() {
    if (const char* p = std::getenv("QH_NODE_ARCHIVE")) return p;
    for (fs::path dir = fs::current_path(); !dir.empty(); dir = dir.parent_path()) {
        fs::path candidate = dir / "resources/node-linux-x64.tar.gz";
        if (fs::exists(candidate)) return candidate.string();
        if (dir == dir.parent_path()) break;
    }
    return "resources/node-linux-x64.tar.gz";
}

// Skips the benchmark when the archive is not there.
bool archive_present(benchmark::State& state, const std::string& archive) {
    if (fs::exists(archive)) return true;
    state.SkipWithError("Node.js archive missing: run scripts/package-resources");
    return false;
}

fs::path fresh_dir(const char* name) {
    fs::path dir = fs::temp_directory_path() / (std::string("qh-bench-") + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    return dir;
}

void BM_ExtractTarGz(benchmark::State& state) {
    const std::string archive = node_archive();
    if (!archive_present(state, archive)) return;
    for (auto _ : state) {
        state.PauseTiming();
        fs::path dest = fresh_dir("lib");
        state.ResumeTiming();
        auto file = qh::commands::archive::ArchiveFile::open(archive);
        auto r = qh::commands::archive::extract_tar_gz(std::move(*file), dest.string());
        if (!r) state.SkipWithError(r.error().c_str());
        ::sync();
        state.PauseTiming();
        fs::remove_all(dest);
        state.ResumeTiming();
    }
}

void BM_ExtractTarGz_Reference(benchmark::State& state) {
    const std::string archive = node_archive();
    if (!archive_present(state, archive)) return;
    for (auto _ : state) {
        state.PauseTiming();
        fs::path dest = fresh_dir("tar");
        fs::create_directories(dest);
        state.ResumeTiming();
        qh::platform::RunOptions run;
        run.program = "tar";
        run.args = {"-xzf", archive, "-C", dest.string(), "--strip-components=1"};
        auto out = qh::platform::run_captured(run);
        if (!out || out->exit_code != 0) state.SkipWithError("tar failed");
        ::sync();
        state.PauseTiming();
        fs::remove_all(dest);
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_ExtractTarGz)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractTarGz_Reference)->Unit(benchmark::kMillisecond);
#endif
