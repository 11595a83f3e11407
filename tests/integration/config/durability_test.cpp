// A save survives a power cut: the new bytes are synced before the rename that publishes them,
// and the directory that holds the renamed file is synced after it. Seen from outside: a child
// saves through the commands with a preloaded recorder of its fsync and rename calls.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/process.h"
#include "temp_home.h"

namespace qh::testing {
namespace {

namespace fs = std::filesystem;

struct Call {
    std::string kind;  // "sync" or "rename"
    std::string path;  // the synced file, or the rename's source
    std::string to;    // the rename's destination
};

std::string canonical_text(const std::string& path) { return fs::weakly_canonical(path).string(); }

std::vector<Call> read_calls(const std::string& log) {
    std::vector<Call> calls;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("sync ", 0) == 0) {
            calls.push_back({"sync", canonical_text(line.substr(5)), ""});
        } else if (line.rfind("rename ", 0) == 0) {
            const auto tab = line.find('\t');
            calls.push_back({"rename", canonical_text(line.substr(7, tab - 7)), canonical_text(line.substr(tab + 1))});
        }
    }
    return calls;
}

std::string describe(const std::vector<Call>& calls) {
    std::ostringstream out;
    for (const auto& c : calls) out << "  " << c.kind << " " << c.path << (c.to.empty() ? "" : " -> " + c.to) << "\n";
    return out.str();
}

// Checks the order for the file that `destinations` may name (the file itself, or where its link
// points): data synced under the temporary name before the rename, the directory synced after.
void expect_durable(const std::vector<Call>& calls, const std::vector<std::string>& destinations) {
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].kind == "rename" &&
            std::find(destinations.begin(), destinations.end(), calls[i].to) != destinations.end())
            at = i;
    ASSERT_TRUE(at) << "no rename onto " << destinations.front() << "\n" << describe(calls);
    const Call& rename = calls[*at];
    bool data_synced = false;
    for (std::size_t i = 0; i < *at; ++i) data_synced |= calls[i].kind == "sync" && calls[i].path == rename.path;
    EXPECT_TRUE(data_synced) << "the new bytes of " << rename.to << " were not synced before the rename\n"
                             << describe(calls);
    const std::string dir = fs::path(rename.to).parent_path().string();
    bool dir_synced = false;
    // ... before the next save publishes its own file.
    for (std::size_t i = *at + 1; i < calls.size() && calls[i].kind != "rename"; ++i)
        dir_synced |= calls[i].kind == "sync" && calls[i].path == dir;
    EXPECT_TRUE(dir_synced) << "the directory " << dir << " was not synced after the rename\n" << describe(calls);
}

struct Layout {
    const char* name;
    bool existing;  // the files are there before the save
    bool linked;    // the env file is a link to a file in another directory
};

void PrintTo(const Layout& layout, std::ostream* os) { *os << layout.name; }

class DurableSave : public ::testing::TestWithParam<Layout> {};

TEST_P(DurableSave, SyncsTheDataBeforeTheRenameAndTheDirectoryAfter) {
    const Layout& layout = GetParam();
    TempHome home;
    const std::string doc = home.config_dir() + "/quillmar.json";
    const std::string env = home.config_dir() + "/env";
    std::string env_target = env;
    if (layout.existing) {
        home.write_file(doc, "{\"old\": true}\n");
        home.write_file(env, "export OLD=\"1\"\n");
    }
    if (layout.linked) {
        env_target = home.home() + "/elsewhere/env-real";
        home.write_file(env_target, "export OLD=\"1\"\n");
        fs::create_directories(home.config_dir());
        fs::remove(env);
        fs::create_symlink(env_target, env);
    }
    const std::string log = home.home() + "/sync-order.log";
    const std::vector<std::string> doc_names{canonical_text(doc)};
    const std::vector<std::string> env_names{canonical_text(home.config_dir()) + "/env", canonical_text(env_target)};

    platform::RunOptions run;
    run.program = QH_SAVE_DOCUMENTS;
    run.env = {{"LD_PRELOAD", QH_SYNC_ORDER_SHIM}, {"QH_SYNC_ORDER_LOG", log}};
    auto child = platform::run_captured(run);
    ASSERT_TRUE(child.ok()) << child.error();
    ASSERT_EQ(child->exit_code, 0) << child->err;

    const auto calls = read_calls(log);
    {
        SCOPED_TRACE("quillmar.json");
        expect_durable(calls, doc_names);
    }
    {
        SCOPED_TRACE("env");
        expect_durable(calls, env_names);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DurableSave,
                         ::testing::Values(Layout{"fresh", false, false}, Layout{"existing", true, false},
                                           Layout{"linked", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qh::testing
