/*
 * Settles where each navigation and window request of the view goes. on_decide_policy asks
 * decide_navigation or decide_new_window for a verdict and carries it out on the engine's decision
 * object; on_create_web_view answers a script's request for a window without making one. Addresses
 * meant for outside end in open_with_system, which can also be called directly and returns its
 * failure. Addresses pass through mask_link_secrets before they are logged.
 */
#include "desktop/link_policy.h"

#include <fmt/format.h>

#include "core/logger.h"
#include "desktop/navigation.h"

namespace qh::desktop {

namespace {

constexpr const char* kTarget = "quillmar_helper::desktop::window";

std::string request_uri(WebKitNavigationAction* action) {
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return raw ? raw : "";
}

// The result is dropped because open_with_system logs a failure itself.
void open_externally(const std::string& uri) {
    qh::log::info(kTarget, "[窗口] 在系统浏览器中打开: {}", mask_link_secrets(uri));
    (void)open_with_system(uri);
}

void log_refused(const std::string& uri) { qh::log::warn(kTarget, "[窗口] 已拒绝导航: {}", mask_link_secrets(uri)); }

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // Response decisions are left to the engine's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const std::string uri = request_uri(action);
    // Tells a clicked link from a load that a script or form began; only decide_navigation takes
    // it into account.
    const bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    const auto verdict = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? decide_new_window(uri)
                                                                               : decide_navigation(uri, clicked);
    qh::log::debug(kTarget, "[窗口] 导航请求: {} (类型 {})", mask_link_secrets(uri), static_cast<int>(type));
    switch (verdict) {
        case NavigationDecision::allow: webkit_policy_decision_use(decision); break;
        case NavigationDecision::open_externally:
            webkit_policy_decision_ignore(decision);
            open_externally(uri);
            break;
        // Turns the navigation into a download, which then starts on the view's web context.
        case NavigationDecision::download: webkit_policy_decision_download(decision); break;
        case NavigationDecision::refuse:
            webkit_policy_decision_ignore(decision);
            log_refused(uri);
            break;
    }
    return TRUE;
}

// A script's window.open: web addresses go to the system browser; no second window is made.
GtkWidget* on_create_web_view(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    const std::string uri = request_uri(action);
    // Every other verdict, allow included, is refused: with no second view there is nothing to
    // load the address into.
    if (decide_new_window(uri) == NavigationDecision::open_externally) {
        open_externally(uri);
    } else {
        log_refused(uri);
    }
    return nullptr;
}

}  // namespace

Result<void> open_with_system(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        std::string reason = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        const std::string shown = mask_link_secrets(uri);
        // The error text may quote the address, so each copy is masked before it is logged or
        // returned. The search resumes behind the inserted text, and an empty address is skipped
        // because it would match at every position.
        for (auto at = reason.find(uri); !uri.empty() && at != std::string::npos;
             at = reason.find(uri, at + shown.size())) {
            reason.replace(at, uri.size(), shown);
        }
        qh::log::warn(kTarget, "[Shell] 无法打开链接 {}: {}", shown, reason);
        return Err(fmt::format("无法打开链接: {}", reason));
    }
    qh::log::info(kTarget, "[Shell] 已用系统程序打开: {}", mask_link_secrets(uri));
    return Ok();
}

void apply_link_policy(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace qh::desktop
