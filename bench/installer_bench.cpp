// Unpacking the shipped Node.js archive (.tar.zst) with extract_tar, beside `tar --zstd -xf` of
// the same file and beside `tar -xzf` of the official gzip form (made from it once per run).
//   QH_NODE_ARCHIVE  the archive (default: resources/node-linux-x64.tar.zst of the source tree)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "archive/archive.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

std::string node_archive() {
    if (const char* p = std::getenv("QH_NODE_ARCHIVE")) return p;
    for (fs::path dir = fs::current_path(); !dir.empty(); dir = dir.parent_path()) {
        fs::path candidate = dir / "resources/node-linux-x64.tar.zst";
        if (fs::exists(candidate)) return candidate.string();
        if (dir == dir.parent_path()) break;
    }
    return "resources/node-linux-x64.tar.zst";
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

// The same tar in the official gzip form, made once for the process and removed at its end.
class GzipForm {
public:
    static const GzipForm& of(const std::string& archive) {
        static GzipForm form(archive);
        return form;
    }
    const std::string& path() const { return path_; }
    bool ok() const { return ok_; }
    ~GzipForm() { fs::remove(path_); }

private:
    explicit GzipForm(const std::string& archive)
        : path_((fs::temp_directory_path() / ("qh-bench-node-" + std::to_string(::getpid()) + ".tar.gz")).string()) {
        auto out = qh::platform::run_captured(
            {"sh", {"-c", "zstd -dc \"$1\" | gzip -6 > \"$2\"", "sh", archive, path_}, std::nullopt, {}});
        ok_ = out && out->exit_code == 0;
    }
    std::string path_;
    bool ok_ = false;
};

void run_tar(benchmark::State& state, std::vector<std::string> args, const char* name) {
    for (auto _ : state) {
        state.PauseTiming();
        fs::path dest = fresh_dir(name);
        fs::create_directories(dest);
        state.ResumeTiming();
        qh::platform::RunOptions run;
        run.program = "tar";
        run.args = args;
        run.args.insert(run.args.end(), {"-C", dest.string(), "--strip-components=1"});
        auto out = qh::platform::run_captured(run);
        if (!out || out->exit_code != 0) state.SkipWithError("tar failed");
        ::sync();
        state.PauseTiming();
        fs::remove_all(dest);
        state.ResumeTiming();
    }
}

void BM_ExtractNodeArchive(benchmark::State& state) {
    const std::string archive = node_archive();
    if (!archive_present(state, archive)) return;
    for (auto _ : state) {
        state.PauseTiming();
        fs::path dest = fresh_dir("lib");
        state.ResumeTiming();
        auto file = qh::archive::ArchiveFile::open(archive);
        auto r = qh::archive::extract_tar(std::move(*file), dest.string());
        if (!r) state.SkipWithError(r.error().c_str());
        ::sync();
        state.PauseTiming();
        fs::remove_all(dest);
        state.ResumeTiming();
    }
}

// `tar --zstd -xf` of the shipped archive.
void BM_ExtractNodeArchive_Reference(benchmark::State& state) {
    const std::string archive = node_archive();
    if (!archive_present(state, archive)) return;
    run_tar(state, {"--zstd", "-xf", archive}, "tar-zst");
}

// `tar -xzf` of the official gzip form.
void BM_ExtractNodeArchive_GzipReference(benchmark::State& state) {
    const std::string archive = node_archive();
    if (!archive_present(state, archive)) return;
    const auto& gz = GzipForm::of(archive);
    if (!gz.ok()) {
        state.SkipWithError("cannot make the gzip form (zstd, gzip)");
        return;
    }
    run_tar(state, {"-xzf", gz.path()}, "tar-gz");
}

}  // namespace

BENCHMARK(BM_ExtractNodeArchive)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ExtractNodeArchive_Reference)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ExtractNodeArchive_GzipReference)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
