#pragma once
// The script put into every document of the program's own origin before its page script runs:
// the internal bridge object, the global page API and the shell plug-in's link script.

#include <string>

#include "desktop/invoke_key.h"

namespace qh::desktop {

// Name of the script message channel the bridge posts to.
inline constexpr const char* kMessageChannel = "qh";

// The most values (elements and members at every level) the bridge takes in one call's arguments;
// an array longer than this is refused before any of it is read.
inline constexpr unsigned long kMaxArgumentValues = 1UL << 20;

// `delivery_key` is the key the back end's drains carry (OrderedChannel).
std::string bridge_script(const InvokeKey& key, const InvokeKey& delivery_key, bool global_page_api);

}  // namespace qh::desktop
