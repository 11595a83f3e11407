#pragma once
// Restarting the program in place: the current version of the install, same environment, same process.

#include <string>

namespace qh::desktop {

// The running program's file inside its program folder; empty when it cannot be read.
std::string executable_path();

// Replaces this process by the version the install's link names (after an update the new one, while
// the folder of this one is gone), or by this image when there is no such link. Returns only when
// that fails, after logging why.
void restart_process(const std::string& executable);

}  // namespace qh::desktop
