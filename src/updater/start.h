#pragma once
// The first step of a start: holding the folder the program runs from, before anything else is
// built, so that no other instance's switch removes it while the program runs.

#include "updater/install.h"

namespace qh::updater {

// Set on the start made again through the link; read and cleared by that start.
inline constexpr const char* kStartedAgainVariable = "QUILLMAR_HELPER_STARTED_AGAIN";
// Development builds only: the path of a FIFO from which a start reads one byte before it
// holds its folder (tests hold a start there, between exec and the lock).
inline constexpr const char* kStartGateVariable = "QUILLMAR_HELPER_START_GATE";

struct OwnFolder {
    RunningFolder running;
    bool started_again = false;  // this is the start made again through the link
};

// Holds the folder of the running program (hold_at_start). When another instance's switch took
// that folder away between exec and the hold, starts the program again, once, through the link:
// this does not return then, unless the exec fails.
OwnFolder hold_own_folder();

}  // namespace qh::updater
