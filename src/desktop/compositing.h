#pragma once
// Whether the web engine composites: only with a GPU render node this user may open, since software
// GL costs memory and start time. The pages learn the choice so that they animate only when it composites.

#include <string>

namespace qh::desktop {

// Sets WEBKIT_DISABLE_COMPOSITING_MODE=1 when no render node can be opened. Call before the engine
// starts; a value the user set stays.
void choose_compositing();

// The page script line that tells the pages the choice: "window.__QH_COMPOSITING__=true|false;".
std::string compositing_script();

}  // namespace qh::desktop
