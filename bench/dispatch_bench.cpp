// Dispatch of a trivial command end to end: name lookup, task on the pool, argument reading,
// answer back to the caller.
#include <benchmark/benchmark.h>

#include <future>

#include "core/dispatcher.h"

namespace {

struct Fixture {
    qh::NullEventSink events;
    qh::StateRegistry state;
    std::shared_ptr<qh::CommandTable> table = std::make_shared<qh::CommandTable>();
    std::shared_ptr<qh::WorkerPool> pool = std::make_shared<qh::WorkerPool>();
    qh::AppHandle app{events, [](std::string_view) { return std::optional<std::string>{}; }, state};
    std::unique_ptr<qh::Dispatcher> dispatcher;

    Fixture() {
        table->add("echo", [](const qh::Args& a, qh::AppHandle&) -> qh::Result<qh::Json> {
            QH_TRY(s, a.string("key"));
            return qh::Json(s);
        });
        dispatcher = std::make_unique<qh::Dispatcher>(table, pool, app);
    }
};

void BM_DispatchTrivialCommand(benchmark::State& st) {
    Fixture f;
    const qh::Document args = {{"key", "value"}};
    for (auto _ : st) {
        std::promise<qh::Json> done;
        auto answer = done.get_future();
        f.dispatcher->invoke_handler(
            qh::CommandCall{"echo", args, [&done](bool, qh::Json v) { done.set_value(std::move(v)); }});
        benchmark::DoNotOptimize(answer.get());
    }
}
BENCHMARK(BM_DispatchTrivialCommand)->Repetitions(5)->ReportAggregatesOnly(true);

// The floor: the same body called directly on this thread.
void BM_DirectBodyCall(benchmark::State& st) {
    Fixture f;
    const qh::Document args = {{"key", "value"}};
    const auto* body = f.table->find("echo");
    for (auto _ : st) {
        qh::run_command_body(*body, "echo", args, f.app, [](bool, qh::Json v) { benchmark::DoNotOptimize(v); });
    }
}
BENCHMARK(BM_DirectBodyCall)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
