#pragma once
// WebDriver sessions: allowed only when the end-to-end harness asks for them, and driving the one view.

#include <webkit2/webkit2.h>

#include <string>

namespace qh::desktop {

// Environment variable the end-to-end harness sets to let WebDriver drive the window.
inline constexpr const char* kAutomationVar = "QUILLMAR_HELPER_AUTOMATION";

// True when kAutomationVar is "1".
bool automation_requested();

// What a session reports about the program and the view it drives; `view` may be set after the
// context is made, before the event loop runs.
struct AutomationTarget {
    std::string name;
    std::string version;  // "major.minor.micro"
    WebKitWebView* view = nullptr;
};

// Allows automation on the context; each session starts with the target's name and version and drives
// its view. The target must outlive the context.
void allow_automation(WebKitWebContext* context, AutomationTarget& target);

}  // namespace qh::desktop
