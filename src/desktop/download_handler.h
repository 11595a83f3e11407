#pragma once
// The window's download handling: downloads the own pages make are saved in the user's download folder,
// every other download is cancelled. Each download of the own pages ends in one report to the pages: the
// suggested name with either the saved path or the failure's text.

#include <webkit2/webkit2.h>

#include <functional>

#include "core/json.h"

namespace qh::desktop {

inline constexpr const char* kDownloadEvent = "download-finished";

using DownloadReport = std::function<void(const Json& outcome)>;

void watch_downloads(WebKitWebContext* context, WebKitWebView* view, DownloadReport report);

}  // namespace qh::desktop
