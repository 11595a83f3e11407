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
        NullEventSink events;
        StateRegistry state;
        auto table = std::make_shared<CommandTable>();
        table->add("block", [&](const Args&, AppHandle&) -> Result<Json> {
            std::unique_lock lock(mu);
            cv.wait(lock, [&] { return open; });
            return Json("unblocked");
        });
        table->add("echo", [](const Args&, AppHandle&) -> Result<Json> { return Json("echo"); });
        auto pool = std::make_shared<WorkerPool>(1);
        Dispatcher dispatcher(table, pool, AppHandle{events, {}, state});

        std::promise<std::pair<bool, Json>> blocked, refused, later;
        auto answer_to = [](std::promise<std::pair<bool, Json>>& p) {
            return [&p](bool ok, Json v) { p.set_value({ok, std::move(v)}); };
        };
        dispatcher.invoke_handler(CommandCall{"block", Document::object(), answer_to(blocked)});
        if (!testing::limit_new_tasks(0)) return 10;
        // The only worker is busy: this call needs a thread that cannot start.
        dispatcher.invoke_handler(CommandCall{"echo", Document::object(), answer_to(refused)});
        auto r = refused.get_future().get();
        if (r.first || r.second != "内部错误: 无法启动命令任务的线程") {
            std::fprintf(stderr, "refused call answered %s\n", r.second.dump().c_str());
            return 11;
        }
        testing::lift_task_limit();
        dispatcher.invoke_handler(CommandCall{"echo", Document::object(), answer_to(later)});
        {
            std::lock_guard lock(mu);
            open = true;
        }
        cv.notify_all();
        if (blocked.get_future().get().second != "unblocked") return 12;
        if (later.get_future().get().second != "echo") return 13;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace qh
