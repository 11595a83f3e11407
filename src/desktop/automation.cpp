/*
 * Lets WebDriver sessions drive the program's existing view. The environment test and the enabling
 * call are separate: allow_automation() does not consult the variable, so its caller decides. One
 * target pointer travels as user data from the context's signal to each session's own signal.
 */
#include "desktop/automation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/logger.h"

namespace qh::desktop {

namespace {

constexpr const char* kTarget = "quillmar_helper::desktop::window";

// Reads the view when the session asks for one, so a view set after allow_automation() is still
// found.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<AutomationTarget*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* target = static_cast<AutomationTarget*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, target->name.c_str());
    // sscanf leaves the parts it cannot read untouched, so "2.5" is reported as 2, 5, 0.
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(target->version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    // The session holds its own reference, so the local one is released here.
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), target);
    qh::log::info(kTarget, "[窗口] 自动化会话已开始");
}

}  // namespace

bool automation_requested() {
    const char* value = std::getenv(kAutomationVar);
    // Only the exact text "1" counts; an unset variable, "true" or "01" leaves automation off.
    return value && std::strcmp(value, "1") == 0;
}

void allow_automation(WebKitWebContext* context, AutomationTarget& target) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &target);
}

}  // namespace qh::desktop
