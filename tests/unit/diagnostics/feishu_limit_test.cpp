// An onboarding start whose reader thread cannot be started fails, and leaves no session behind:
// the next start runs instead of answering "安装进程已在运行中".

#include <cstdio>

#include <gmock/gmock.h>

#include "service_test_support.h"
#include "task_limit.h"

namespace {

TEST(OnboardingTaskLimit, AStartWithoutItsReadersLeavesTheSessionIdle) {
    qh::testing::TempHome home;
    const std::string resources = home.home() + "/resources";
    qh::testing::keep_npm_offline();
    qh::testing::install_sandbox_node(home);
    qh::testing::pack_lark_tools(resources);
    home.write_file(home.double_dir() + "/lark-control.json", R"({"prompt": false, "until_eof": true})");

    const int code = qh::testing::exit_code_in_child([&] {
        qh::testing::LogCapture log;
        qh::testing::TestClient client{qh::commands::register_diagnostics_commands, 2};
        client.set_resource_dir(resources);
        const bool as_root = ::geteuid() == 0;
        // The child process may start, its reader thread may not.
        if (!qh::testing::limit_new_tasks(1, {home.home()})) return 10;
        auto failed = client.call("start_feishu_interactive_install");
        qh::testing::lift_task_limit();
        if (failed.ok || failed.error().rfind("无法启动安装进程: ", 0) != 0) {
            std::fprintf(stderr, "limited start answered %s\n", failed.value.dump().c_str());
            return 11;
        }
        // As root the child runs as a user of its own, and the limit falls on the reader thread.
        if (as_root && !log.has("[飞书安装] ✗ 无法启动读取线程: ")) return 15;
        if (client.call("send_feishu_install_input", {{"input", "x"}}).error() != "没有正在运行的安装进程") return 12;
        auto started = client.call("start_feishu_interactive_install");
        if (!started.ok) {
            std::fprintf(stderr, "second start: %s\n", started.error().c_str());
            return 13;
        }
        if (!client.call("stop_feishu_install").ok) return 14;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
