#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "desktop/application.h"
#include "desktop/automation.h"
#include "desktop/collector.h"
#include "desktop/compositing.h"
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

// Sets or clears one environment variable for the scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Any value but "0" turns compositing off, so the pages are told not to animate.
TEST(Compositing, ThePagesLearnTheEnginesChoice) {
    const struct {
        const char* value;
        const char* script;
    } cases[] = {
        {nullptr, "window.__QH_COMPOSITING__=true;\n"},
        {"0", "window.__QH_COMPOSITING__=true;\n"},
        {"1", "window.__QH_COMPOSITING__=false;\n"},
        {"", "window.__QH_COMPOSITING__=false;\n"},
    };
    for (const auto& c : cases) {
        ScopedEnv env("WEBKIT_DISABLE_COMPOSITING_MODE", c.value);
        EXPECT_EQ(compositing_script(), c.script) << (c.value ? c.value : "(unset)");
    }
}

TEST(Compositing, AValueTheUserSetStays) {
    ScopedEnv env("WEBKIT_DISABLE_COMPOSITING_MODE", "0");
    choose_compositing();
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "0");
}

TEST(Collector, OneMarkerUnlessTheUserChoseACount) {
    const struct {
        const char* value;
        const char* after;
    } cases[] = {{nullptr, "1"}, {"4", "4"}, {"", ""}};
    for (const auto& c : cases) {
        ScopedEnv env("JSC_numberOfGCMarkers", c.value);
        use_one_gc_marker();
        EXPECT_STREQ(std::getenv("JSC_numberOfGCMarkers"), c.after) << (c.value ? c.value : "(unset)");
    }
}

TEST(Automation, OnlyTheValueOneAllowsIt) {
    const struct {
        const char* value;
        bool allowed;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"true", false}, {"1", true}};
    for (const auto& c : cases) {
        ScopedEnv env(kAutomationVar, c.value);
        EXPECT_EQ(automation_requested(), c.allowed) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
}  // namespace qh::desktop
