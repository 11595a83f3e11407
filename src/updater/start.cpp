/*
 * Holds the running program's folder and, when that folder went away first, replaces the process
 * with the version behind the link. A mark in the environment survives execv and limits this to
 * one repeat.
 */
#include "updater/start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/build_settings.h"
#include "platform/fd.h"

namespace qh::updater {

namespace {

void wait_at_start_gate() {
    const char* gate = std::getenv(kStartGateVariable);
    if (!gate || !*gate) return;
    const std::string path = gate;
    ::unsetenv(kStartGateVariable);
    // Opening a FIFO for reading blocks until a writer opens it; the read then ends at a byte or
    // when the writer closes.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    char byte = 0;
    if (fd.valid()) (void)!::read(fd.get(), &byte, 1);
}

// Whether this start was made again through the link; the mark is not handed on.
bool take_started_again_mark() {
    const char* mark = std::getenv(kStartedAgainVariable);
    const bool again = mark && *mark;
    ::unsetenv(kStartedAgainVariable);
    return again;
}

}  // namespace

OwnFolder hold_own_folder() {
    if constexpr (build::kDevelopmentBuild) wait_at_start_gate();
    const bool again = take_started_again_mark();
    StartHold start = hold_at_start();
    // Without the test of `again`, repeated switches could restart the program endlessly.
    if (start.start_again && !again && ::access(start.start_again->c_str(), X_OK) == 0) {
        ::setenv(kStartedAgainVariable, "1", 1);
        char* argv[] = {start.start_again->data(), nullptr};
        ::execv(start.start_again->c_str(), argv);
        ::unsetenv(kStartedAgainVariable);
    }
    return OwnFolder{std::move(start.running), again};
}

}  // namespace qh::updater
