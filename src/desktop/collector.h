#pragma once
// The web engine's JavaScript collector, as the program runs it: one marking thread. The pages' heaps are a few
// MB, and at rest waking a marking helper per core for each collection costs more than the marking they share.

namespace qh::desktop {

// Sets JSC_numberOfGCMarkers=1 when it is unset. Call before the engine starts; a value the user set stays.
void use_one_gc_marker();

}  // namespace qh::desktop
