// The environment check looks and changes nothing: on a fresh HOME nothing appears on disk, and
// config_dir_exists tells whether the configuration directory was there before.

#include <gtest/gtest.h>

#include <filesystem>

#include "commands/installer/installer.h"
#include "commands/registry.h"
#include "manual_clock.h"
#include "temp_home.h"
#include "test_client.h"

namespace {

namespace fs = std::filesystem;

TEST(EnvironmentCheck, ChangesNothingOnDisk) {
    struct Case {
        const char* name;
        bool config_dir;
    };
    for (const Case c : {Case{"fresh HOME", false}, Case{"configuration directory only", true}}) {
        qh::testing::TempHome home;
        if (c.config_dir) fs::create_directories(home.config_dir());
        qh::testing::TestClient client([](qh::CommandTable& t) { qh::commands::register_installer_commands(t); });
        auto env = client.call("check_environment");
        ASSERT_TRUE(env.ok) << c.name;
        EXPECT_EQ(env.value["config_dir_exists"], c.config_dir) << c.name;
        EXPECT_EQ(env.value["ready"], false) << c.name;
        EXPECT_EQ(fs::exists(home.config_dir()), c.config_dir) << c.name;
        EXPECT_FALSE(fs::exists(home.config_dir() + "/sandbox")) << c.name;
    }
}

// The check begun early answers the page's first call only; the next call looks afresh.
TEST(EnvironmentCheck, PrefetchedAnswerServesTheFirstCallOnly) {
    qh::testing::TempHome home;
    qh::testing::TestClient client([](qh::CommandTable& t) { qh::commands::register_installer_commands(t); });
    auto prefetch = std::make_shared<qh::commands::installer::EnvironmentPrefetch>();
    prefetch->start([] {
        qh::commands::installer::EnvironmentStatus early;
        early.os = "prefetched";
        return early;
    });
    client.state().manage(prefetch);
    auto first = client.call("check_environment");
    auto second = client.call("check_environment");
    ASSERT_TRUE(first.ok && second.ok);
    EXPECT_EQ(first.value["os"], "prefetched");
    EXPECT_EQ(second.value["os"], "linux");
}

// An answer begun longer than the freshness span before the first call is dropped for a fresh
// check; the span is read on the program's clock.
TEST(EnvironmentCheck, PrefetchOlderThanItsSpanIsNotUsed) {
    qh::testing::UseManualClock clock;
    qh::testing::TempHome home;
    qh::testing::TestClient client([](qh::CommandTable& t) { qh::commands::register_installer_commands(t); });
    using qh::commands::installer::EnvironmentPrefetch;
    auto prefetch = std::make_shared<EnvironmentPrefetch>();
    prefetch->start([] {
        qh::commands::installer::EnvironmentStatus early;
        early.os = "prefetched";
        return early;
    });
    client.state().manage(prefetch);
    clock.manual.sleep_for(EnvironmentPrefetch::kFreshFor + std::chrono::seconds(1));
    auto first = client.call("check_environment");
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.value["os"], "linux");
}

// A check started only after the page's first call (which looked afresh) is never used.
TEST(EnvironmentCheck, PrefetchStartedAfterTheFirstCallIsIgnored) {
    qh::testing::TempHome home;
    qh::testing::TestClient client([](qh::CommandTable& t) { qh::commands::register_installer_commands(t); });
    auto prefetch = std::make_shared<qh::commands::installer::EnvironmentPrefetch>();
    client.state().manage(prefetch);
    auto first = client.call("check_environment");
    prefetch->start([] {
        ADD_FAILURE() << "a late prefetch ran";
        return qh::commands::installer::EnvironmentStatus{};
    });
    auto second = client.call("check_environment");
    ASSERT_TRUE(first.ok && second.ok);
    EXPECT_EQ(first.value["os"], "linux");
    EXPECT_EQ(second.value["os"], "linux");
}

}  // namespace
