/*
 * Prepares real programs for tests and turns what they leave behind into values that are easy to
 * compare. The set-up helpers link node and npm into a TempHome's sandbox, pack the tool archive
 * with tar and set npm's switches through the process environment, which children started later
 * can inherit. The remaining helpers poll for a condition or convert payloads and journal lines. A
 * TempHome must exist before its sandbox is filled.
 */
#pragma once
// Shared pieces of the service, diagnostics and onboarding tests.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "commands/diagnostics/feishu.h"
#include "commands/registry.h"
#include "core/json.h"
#include "log_capture.h"
#include "platform/process.h"
#include "temp_home.h"
#include "test_client.h"

namespace qh::testing {

// Polls until `done` holds; false after `limit` (a safety net, not a measured bound).
inline bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last check after the deadline counts a condition that came true during the final sleep,
    // and still tests once when the limit is zero.
    return done();
}

// Falls back to /usr/bin/NAME without checking that it exists, so a link made from the answer may
// dangle.
inline std::string program_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    auto found = platform::find_program(name, path ? path : "/usr/bin:/bin");
    return found ? *found : "/usr/bin/" + name;
}

// The machine's node and npm linked in as the sandbox runtime.
inline void install_sandbox_node(const TempHome& home) {
    namespace fs = std::filesystem;
    fs::path bin = fs::path(home.config_dir()) / "sandbox" / "node" / "bin";
    fs::create_directories(bin);
    // create_symlink throws when the name already exists, so this can run only once per home.
    fs::create_symlink(program_on_path("node"), bin / "node");
    fs::create_symlink(program_on_path("npm"), bin / "npm");
}

// Packs the onboarding tool double as {dir}/larksuite-quillmar-lark-tools.tgz.
inline void pack_lark_tools(const std::string& dir) {
    std::filesystem::create_directories(dir);
    // The transform renames the leading lark-tools directory to package inside the archive, the
    // top directory npm uses in its own tarballs.
    auto packed = platform::run_captured({"tar",
                                          {"-czf", dir + "/" + commands::feishu::kToolPackage, "-C", fixture_path(""),
                                           "--transform", "s,^lark-tools,package,", "lark-tools"},
                                          std::nullopt,
                                          {}});
    // A fatal assertion leaves only this function, so the calling test goes on unless it checks
    // for the failure itself.
    ASSERT_TRUE(packed.ok() && packed->exit_code == 0) << (packed ? packed->err : packed.error());
}

// npm runs offline and quiet in tests: no registry traffic.
inline void keep_npm_offline() {
    ::setenv("npm_config_offline", "true", 1);
    ::setenv("npm_config_update_notifier", "false", 1);
    ::setenv("npm_config_fund", "false", 1);
    ::setenv("npm_config_audit", "false", 1);
}

inline std::vector<std::string> strings_of(const std::vector<Json>& payloads) {
    std::vector<std::string> out;
    // Strings are taken as they are, because dump() would add quotes and escapes; other values
    // become JSON text.
    for (const auto& p : payloads) out.push_back(p.is_string() ? p.get<std::string>() : p.dump());
    return out;
}

inline bool any_contains(const std::vector<std::string>& texts, const std::string& part) {
    for (const auto& t : texts)
        if (t.find(part) != std::string::npos) return true;
    return false;
}

inline std::vector<Document> journal_docs(const TempHome& home) {
    std::vector<Document> out;
    // A line that is not valid JSON makes parse throw, so a damaged journal fails the test instead
    // of being skipped.
    for (const auto& line : home.journal()) out.push_back(Document::parse(line));
    return out;
}

}  // namespace qh::testing
