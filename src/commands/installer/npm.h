#pragma once
// The installer's npm runner: npm's environment and .npmrc for a registry, and a run that reads
// both pipes line by line and keeps the last lines.

#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/process.h"

namespace qh::commands::installer {

// The environment of an npm install from `registry`: the extended PATH, no user configuration,
// and for the mirror its binary hosts and the code host's Git addresses rewritten.
std::vector<std::pair<std::string, std::string>> npm_environment(const std::string& registry);

// "registry={registry}" as `app_dir`/.npmrc; a failure is logged and otherwise ignored.
void write_npmrc(const std::string& app_dir, const std::string& registry);

struct NpmRun {
    int exit_code = 0;
    std::deque<std::string> kept;  // the last lines of both pipes, in arrival order
};

// Runs npm to its end; fails when it cannot start or its readers cannot.
Result<NpmRun> run_npm_keeping_lines(const platform::RunOptions& run);

}  // namespace qh::commands::installer
