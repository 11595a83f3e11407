// The page tests' copy of the command table is the table the program registers.

#include <gtest/gtest.h>

#include <fstream>

#include "command_table_json.h"

namespace qh::testing {
namespace {

TEST(CommandTable, ThePagesCopyMatchesTheRegisteredTable) {
    std::ifstream in(std::string(QH_SOURCE_DIR) + "/ui/src/test/commandTable.json");
    ASSERT_TRUE(in) << "ui/src/test/commandTable.json is missing";
    const Document copy = Document::parse(in);
    const Document table = command_table_json();
    EXPECT_EQ(copy, table) << "regenerate it: build/ci/tests/qh_dump_command_table > ui/src/test/commandTable.json\n"
                           << table.dump(2);
}

}  // namespace
}  // namespace qh::testing
