#pragma once
// The page scheme of the web context: every request under it is answered from the embedded assets.

#include <webkit2/webkit2.h>

#include <span>

#include "desktop/assets.h"

namespace qh::desktop {

// Registers the page scheme on the context as secure and CORS-enabled. Requests are answered from
// `assets`, which must outlive the context; a path with no asset fails the request with its text.
void register_page_scheme(WebKitWebContext* context, const std::span<const EmbeddedAsset>& assets);

}  // namespace qh::desktop
