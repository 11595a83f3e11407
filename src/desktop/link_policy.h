#pragma once
// The view's answer to navigations and new-window requests, as the navigation rules decide them:
// shown, handed to the system's handler, downloaded or refused.

#include <webkit2/webkit2.h>

#include <string>

#include "core/result.h"

namespace qh::desktop {

// Opens the address with the system's default handler. Fails with "无法打开链接: {reason}",
// secrets masked in the reason as in the log line.
Result<void> open_with_system(const std::string& uri);

// Connects the view's "decide-policy" and "create" signals; a script's window.open never makes a
// second window.
void apply_link_policy(WebKitWebView* view);

}  // namespace qh::desktop
