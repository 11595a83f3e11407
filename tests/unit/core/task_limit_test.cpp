// A command whose worker thread cannot be started fails alone, with an error answer, and the
// program goes on answering.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>

#include "core/dispatcher.h"
#include "task_limit.h"

namespace qh {
namespace {

TEST(TaskLimit, ACallWithoutAThreadIsAnsweredWithAnError) {
    // The body runs in a child process because the task limit would otherwise hit the whole test
    // program. The child's exit code tells what went wrong: 10 if the limit could not be set, 11
    // for a wrong refusal, 12 for a wrong later answer.
    const int code = testing::exit_code_in_child([] {
        testing::WorkerGate gate;
        NullEventSink events;
        StateRegistry state;
        auto table = std::make_shared<CommandTable>();
        table->add("block", [&](const Args&, AppHandle&) -> Result<Json> {
            gate.hold();
            return Json("unblocked");
        });
        table->add("echo", [](const Args&, AppHandle&) -> Result<Json> { return Json("echo"); });
        auto pool = std::make_shared<WorkerPool>(1);
        Dispatcher dispatcher(table, pool, AppHandle{events, {}, state});
        auto ignore = [](bool, Json) {};
        // Every worker the pool has is busy.
        gate.fill([&] { return pool->thread_count(); },
                  [&] {
                      dispatcher.invoke_handler(CommandCall{"block", Document::object(), ignore});
                  });
        if (!testing::limit_new_tasks(0)) {
            // The held bodies must be let go before returning, or their workers would stay
            // blocked.
            gate.open();
            return 10;
        }
        std::promise<std::pair<bool, Json>> refused, later;
        // The callback keeps a reference to the promise, so both promises have to live until their
        // answers have come.
        auto answer_to = [](std::promise<std::pair<bool, Json>>& p) {
            return [&p](bool ok, Json v) { p.set_value({ok, std::move(v)}); };
        };
        // This call needs a thread that cannot start.
        dispatcher.invoke_handler(CommandCall{"echo", Document::object(), answer_to(refused)});
        auto r = refused.get_future().get();
        // Lifted before the answer is judged, since the next call needs a new thread.
        testing::lift_task_limit();
        if (r.first || r.second != "内部错误: 无法启动命令任务的线程") {
            std::fprintf(stderr, "refused call answered %s\n", r.second.dump().c_str());
            gate.open();
            return 11;
        }
        // The gate is still closed, so this call cannot use a busy worker. Its answer shows that
        // the pool can grow again after a failed start.
        dispatcher.invoke_handler(CommandCall{"echo", Document::object(), answer_to(later)});
        auto l = later.get_future().get();
        gate.open();
        return l.second == "echo" ? 0 : 12;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace qh
