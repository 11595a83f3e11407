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
    const int code = testing::exit_code_in_child([] {
        std::mutex mu;
        std::condition_variable cv;
        bool open = false;
        std::size_t running = 0;
        NullEventSink events;
        StateRegistry state;
        auto table = std::make_shared<CommandTable>();
        table->add("block", [&](const Args&, AppHandle&) -> Result<Json> {
            std::unique_lock lock(mu);
            ++running;
            cv.notify_all();
            cv.wait(lock, [&] { return open; });
            return Json("unblocked");
        });
        table->add("echo", [](const Args&, AppHandle&) -> Result<Json> { return Json("echo"); });
        auto pool = std::make_shared<WorkerPool>(1);
        Dispatcher dispatcher(table, pool, AppHandle{events, {}, state});
        auto ignore = [](bool, Json) {};
        auto open_gate = [&] {
            {
                std::lock_guard lock(mu);
                open = true;
            }
            cv.notify_all();
        };
        // Every worker the pool has is busy.
        for (;;) {
            std::unique_lock lock(mu);
            if (running >= pool->thread_count()) break;
            const std::size_t before = running;
            lock.unlock();
            dispatcher.invoke_handler(CommandCall{"block", Document::object(), ignore});
            lock.lock();
            cv.wait(lock, [&] { return running > before; });
        }
        if (!testing::limit_new_tasks(0)) {
            open_gate();
            return 10;
        }
        std::promise<std::pair<bool, Json>> refused, later;
        auto answer_to = [](std::promise<std::pair<bool, Json>>& p) {
            return [&p](bool ok, Json v) { p.set_value({ok, std::move(v)}); };
        };
        // This call needs a thread that cannot start.
        dispatcher.invoke_handler(CommandCall{"echo", Document::object(), answer_to(refused)});
        auto r = refused.get_future().get();
        testing::lift_task_limit();
        if (r.first || r.second != "内部错误: 无法启动命令任务的线程") {
            std::fprintf(stderr, "refused call answered %s\n", r.second.dump().c_str());
            open_gate();
            return 11;
        }
        dispatcher.invoke_handler(CommandCall{"echo", Document::object(), answer_to(later)});
        auto l = later.get_future().get();
        open_gate();
        return l.second == "echo" ? 0 : 12;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace qh
