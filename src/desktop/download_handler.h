#pragma once
// The window's download handling: downloads the own pages make are saved in the user's download folder,
// every other download is cancelled.

#include <webkit2/webkit2.h>

namespace qh::desktop {

void watch_downloads(WebKitWebContext* context, WebKitWebView* view);

}  // namespace qh::desktop
