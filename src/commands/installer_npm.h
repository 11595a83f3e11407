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

// Splits a pipe's bytes into lines: LF ends a line, a CR before it goes, a last piece without
// LF counts, lines that are not valid UTF-8 are dropped.
class LineSplitter {
public:
    template <class Sink>
    void feed(std::string_view bytes, Sink&& sink) {
        for (char c : bytes) {
            if (c == '\n') {
                flush(sink);
            } else {
                pending_ += c;
            }
        }
    }
    template <class Sink>
    void finish(Sink&& sink) {
        if (!pending_.empty()) flush(sink);
    }

private:
    template <class Sink>
    void flush(Sink& sink) {
        if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
        if (valid_utf8(pending_)) sink(std::move(pending_));
        pending_.clear();
    }
    static bool valid_utf8(std::string_view s);
    std::string pending_;
};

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
