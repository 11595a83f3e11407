/*
 * Pins down the permission table from three sides: the resolved list as a whole with its split
 * over areas, a few operations that must pass, and others that must be refused with an error
 * quoting their name. A separate rule decides from the shape of a name alone whether it is a
 * facility operation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "desktop/permissions.h"

namespace qh::desktop {
namespace {

TEST(Permissions, MainWindowHoldsTheResolvedListPerArea) {
    const auto list = main_window_permissions();
    ASSERT_EQ(list.size(), 126u);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    // adjacent_find only sees equal neighbours, so this rules out duplicates only together with
    // the sort order checked above.
    EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
    std::map<std::string, int> per_area;
    // The area is the text before the first colon. The expected counts add up to 126, so a new
    // permission changes both its area's count and the total.
    for (auto name : list) per_area[std::string(name.substr(0, name.find(':')))]++;
    const std::map<std::string, int> expected = {
        {"app", 7},           {"event", 4},   {"image", 5},   {"menu", 22},   {"path", 8},
        {"resources", 1},     {"tray", 11},   {"webview", 4}, {"window", 26}, {"fs", 11},
        {"notification", 16}, {"process", 2}, {"shell", 5},   {"updater", 4},
    };
    EXPECT_EQ(per_area, expected);
}

TEST(Permissions, OperationsThePagesUseArePermitted) {
    for (const char* name : {"event:listen", "event:unlisten", "app:version", "updater:check",
                             "updater:download_and_install", "process:restart", "shell:open"}) {
        EXPECT_TRUE(check_permission(name).ok()) << name;
    }
}

TEST(Permissions, UnlistedOperationsAreRefusedByName) {
    for (const char* name : {"window:set_title", "window:close", "window:start_dragging", "app:app_hide", "fs:remove",
                             "fs:write_file", "shell:open_devtools", "fs:scope_app_recursive", "nope:x"}) {
        auto r = check_permission(name);
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error(), std::string("Command ") + name + " not allowed by ACL");
    }
}

TEST(Permissions, OnlyAreaPrefixedNamesAreFacilityOperations) {
    EXPECT_TRUE(is_facility_operation("app:version"));
    // Nothing has to follow the colon, but ":version" below shows that something has to stand
    // before it.
    EXPECT_TRUE(is_facility_operation("x:"));
    EXPECT_FALSE(is_facility_operation("get_service_status"));
    EXPECT_FALSE(is_facility_operation(":version"));
    EXPECT_FALSE(is_facility_operation(""));
}

}  // namespace
}  // namespace qh::desktop
