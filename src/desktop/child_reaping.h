#pragma once
// Children this process did not start itself: after a restart in place, the web-engine processes of
// the image it replaced. They end with their connection and the event loop reaps them.

#include <sys/types.h>

#include <vector>

namespace qh::desktop {

// The processes whose parent is this process, as /proc lists them now.
std::vector<pid_t> list_children();

// Reaps each of them from the main loop when it ends.
void reap_when_ended(const std::vector<pid_t>& pids);

}  // namespace qh::desktop
