#pragma once
// Which addresses the window shows, which go to the system's handler, and which are refused.

#include <string>
#include <string_view>

namespace qh::desktop {

// The program's own page origin (served from the embedded assets).
inline constexpr std::string_view kPageScheme = "quillmar";
inline constexpr std::string_view kPageOrigin = "quillmar://localhost";
inline constexpr std::string_view kStartPage = "quillmar://localhost/";

// True for documents of the program's own origin.
bool is_own_origin(std::string_view uri);

// Links the window may hand to the system's handler: http, https, mailto and tel only.
bool is_openable_link(std::string_view uri);

// The address with the value of every query or fragment parameter whose name holds "token", "secret", "key" or
// "password" (any case) replaced by "***", for log lines and texts the user sees.
std::string mask_link_secrets(std::string_view uri);

enum class NavigationDecision { allow, open_externally, download, refuse };

// Main-frame and sub-frame navigations: the own origin (and empty inline frames) is shown; an object address made by the
// own pages is downloaded, never shown; a clicked http(s) link goes to the system browser; everything else is refused.
NavigationDecision decide_navigation(std::string_view uri, bool link_clicked);

// Requests for a new window: http(s) goes to the system browser, the rest is refused.
NavigationDecision decide_new_window(std::string_view uri);

}  // namespace qh::desktop
