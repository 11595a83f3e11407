// Dispatch of a trivial command end to end: name lookup, task on the pool, argument reading,
// answer back to the caller.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/dispatcher.h"

namespace {

// Times one echo command in three ways over the same setup: through the dispatcher, through a
// hand-written pool, and as a direct call on the benchmark thread. In the two pooled forms each
// iteration blocks on a future that the command's responder fulfils, so one call is in flight at a
// time and the figure is latency, not throughput. Every benchmark builds its own setup ahead of
// its timed loop, which keeps that cost out of the result.
struct Fixture {
    qh::NullEventSink events;
    qh::StateRegistry state;
    std::shared_ptr<qh::CommandTable> table = std::make_shared<qh::CommandTable>();
    std::shared_ptr<qh::WorkerPool> pool = std::make_shared<qh::WorkerPool>();
    qh::AppHandle app{events, [](std::string_view) { return std::optional<std::string>{}; }, state};
    // Declared last so that it is destroyed first, while the table, pool and app it was built from
    // still exist.
    std::unique_ptr<qh::Dispatcher> dispatcher;

    Fixture() {
        table->add("echo", {"key"}, [](const qh::Args& a, qh::AppHandle&) -> qh::Result<qh::Json> {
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
        // A promise can be fulfilled only once, so each iteration makes a new one. The responder
        // captures it by reference, which relies on get() below blocking until the value is set.
        std::promise<qh::Json> done;
        auto answer = done.get_future();
        f.dispatcher->invoke_handler(
            qh::CommandCall{"echo", args, [&done](bool, qh::Json v) { done.set_value(std::move(v)); }});
        benchmark::DoNotOptimize(answer.get());
    }
}
BENCHMARK(BM_DispatchTrivialCommand)->Repetitions(5)->ReportAggregatesOnly(true);

// The reference: a minimal condition-variable pool (one queue, fixed threads) running the same
// body through the same body runner.
class MinimalPool {
public:
    explicit MinimalPool(unsigned n) {
        // Threads start in the constructor body, when the mutex, condition variable and queue they
        // use are already built.
        for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { run(); });
    }
    ~MinimalPool() {
        {
            // Setting the flag under the mutex keeps a worker from testing the condition, missing
            // the notify and then sleeping forever.
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_) t.join();
    }
    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mu_);
            queue_.push_back(std::move(task));
        }
        cv_.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(mu_);
        for (;;) {
            cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            // Empty after a wake means stop_ is set; tasks still queued at shutdown are run first.
            if (queue_.empty()) return;
            auto task = std::move(queue_.front());
            queue_.pop_front();
            // The lock is released while the task runs, so other workers can take tasks and post()
            // is not held up.
            lock.unlock();
            task();
            lock.lock();
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

void BM_DispatchTrivialCommand_Reference(benchmark::State& st) {
    Fixture f;
    // hardware_concurrency() may return 0; with no worker, get() would never return. The pool is
    // declared after the fixture, so its threads are joined before the fixture they use goes.
    MinimalPool pool(std::max(1u, std::thread::hardware_concurrency()));
    const qh::Document args = {{"key", "value"}};
    for (auto _ : st) {
        std::promise<qh::Json> done;
        auto answer = done.get_future();
        qh::CommandCall call{"echo", args, [&done](bool, qh::Json v) { done.set_value(std::move(v)); }};
        // The lookup is done here, on the calling thread, before the call is moved into the task.
        const auto* body = f.table->find(call.name);
        pool.post([&f, body, call = std::move(call)]() mutable {
            qh::run_command_body(*body, call.name, call.args, f.app, call.respond);
        });
        benchmark::DoNotOptimize(answer.get());
    }
}
BENCHMARK(BM_DispatchTrivialCommand_Reference)->Repetitions(5)->ReportAggregatesOnly(true);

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
