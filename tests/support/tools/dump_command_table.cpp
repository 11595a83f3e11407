// Prints the command table record that ui/src/test/commandTable.json holds:
//   build/ci/tests/qh_dump_command_table > ui/src/test/commandTable.json

#include <iostream>

#include "command_table_json.h"

int main() {
    std::cout << qh::testing::command_table_json().dump(2) << '\n';
    return 0;
}
