/*
 * Limits collector marking to one thread through the environment, unless already set.
 */
#include "desktop/collector.h"

#include <cstdlib>

namespace qh::desktop {

void use_one_gc_marker() { ::setenv("JSC_numberOfGCMarkers", "1", 0); }

}  // namespace qh::desktop
