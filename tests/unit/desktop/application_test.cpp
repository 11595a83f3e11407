#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/application.h"
#include "platform/process.h"

namespace qh::desktop {
namespace {

bool holds(const std::vector<pid_t>& pids, pid_t pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); }

// Only children found when the builder is made are left to the event loop to reap; one started
// later (the early environment check's) stays with its own holder, which waits for it.
TEST(ApplicationBuilder, AdoptsOnlyTheChildrenThatCameBeforeIt) {
    auto before = platform::Child::spawn({"sleep", {"5"}, std::nullopt, {}}, {});
    ASSERT_TRUE(before.ok()) << before.error();
    ApplicationBuilder builder;
    auto after = platform::Child::spawn({"sleep", {"5"}, std::nullopt, {}}, {});
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_TRUE(holds(builder.inherited_children(), before->pid()));
    EXPECT_FALSE(holds(builder.inherited_children(), after->pid()));
}

}  // namespace
}  // namespace qh::desktop
