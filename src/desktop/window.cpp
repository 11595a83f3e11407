#include "desktop/window.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/logger.h"
#include "desktop/bridge_script.h"
#include "desktop/collector.h"
#include "desktop/compositing.h"
#include "desktop/download_handler.h"
#include "desktop/link_policy.h"
#include "desktop/navigation.h"
#include "desktop/page_scheme.h"

namespace qh::desktop {

namespace {

constexpr const char* kTarget = "quillmar_helper::desktop::window";

// Each part of the drain goes back through the reply of the call whose answer ends it; a part without one
// (events after the last answer, or an answer whose reply is gone) goes as a delivery script. A reply costs
// the engine less than a script, and both travel in order to the page.
gboolean drain_channel(gpointer data) {
    auto* ws = static_cast<WindowState*>(data);
    for (auto& part : ws->channel.take_parts()) {
        if (!ws->view) break;
        if (part.answer && ws->replies.answer(*part.answer, part.items)) continue;
        const std::string script = ws->channel.delivery_script(part.items);
        webkit_web_view_evaluate_javascript(ws->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }
    return G_SOURCE_REMOVE;
}

struct GCharsFree {
    void operator()(char* p) const { g_free(p); }
};
using GChars = std::unique_ptr<char, GCharsFree>;

// A message the bridge will answer keeps its reply until the answer goes back through it; any other
// reply is let go, which settles the page's promise of that message with nothing. The bridge posts each
// message as JSON text, which reaches this process as it is; an object would be copied into this
// process's script engine and written out again for every call.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* ws = static_cast<WindowState*>(data);
    if (!value || !jsc_value_is_string(value)) {
        qh::log::warn(kTarget, "[Bridge] 丢弃无效消息: bridge message is not JSON text");
        return TRUE;
    }
    GChars text(jsc_value_to_string(value));
    const auto id = ws->bridge->handle_message(text ? std::string_view(text.get()) : std::string_view());
    if (id) ws->replies.keep(*id, reply, jsc_value_get_context(value));
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    qh::log::debug(kTarget, "[窗口] 页面已加载: {}", webkit_web_view_get_uri(view));
    auto* ws = static_cast<WindowState*>(data);
    if (auto callback = std::exchange(ws->page_loaded, nullptr)) callback();
}

gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    qh::log::error(kTarget, "[窗口] 网页进程意外退出 (原因 {})", static_cast<int>(reason));
    return FALSE;
}

GdkPixbuf* window_icon(const AppContext& ctx) {
    if (ctx.window_icon_rgba.size() != std::size_t{32} * 32 * 4) return nullptr;
    GBytes* bytes = g_bytes_new_static(ctx.window_icon_rgba.data(), ctx.window_icon_rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

// The engine's context: the page scheme, and automation when a test drives the window.
Result<void> make_web_context(WindowState& ws) {
    ws.web_context = webkit_web_context_new();
    if (!ws.web_context) return Err("无法创建网页上下文");
    register_page_scheme(ws.web_context, ws.context.assets);
    if (ws.automation) {
        ws.automation_target.name = ws.context.package_name;
        ws.automation_target.version = ws.context.version;
        allow_automation(ws.web_context, ws.automation_target);
    }
    return Ok();
}

// The message channel of the bridge and its script, injected into the program's own pages only.
void make_content_manager(WindowState& ws) {
    ws.content = webkit_user_content_manager_new();
    g_signal_connect(ws.content, (std::string("script-message-with-reply-received::") + kMessageChannel).c_str(),
                     G_CALLBACK(on_script_message), &ws);
    webkit_user_content_manager_register_script_message_handler_with_reply(ws.content, kMessageChannel, nullptr);
    const std::string script = compositing_script() +
                               bridge_script(ws.key, ws.delivery_key, ws.context.global_page_api);
    const std::string allow = std::string(kPageOrigin) + "/*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                                           nullptr);
    webkit_user_content_manager_add_script(ws.content, user_script);
    webkit_user_script_unref(user_script);
}

Result<void> make_view(WindowState& ws) {
    ws.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ws.web_context, "user-content-manager",
                                           ws.content, "is-controlled-by-automation", ws.automation ? TRUE : FALSE,
                                           nullptr));
    if (!ws.view) return Err("无法创建网页视图");
    ws.automation_target.view = ws.view;
    WebKitSettings* settings = webkit_web_view_get_settings(ws.view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, ws.context.window.devtools ? TRUE : FALSE);
    // A script's window.open, also after an awaited call (when the click's gesture is gone), reaches
    // the "create" handler, which opens web addresses in the system browser and makes no window.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    apply_link_policy(ws.view);
    g_signal_connect(ws.view, "load-changed", G_CALLBACK(on_load_changed), &ws);
    g_signal_connect(ws.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &ws);
    watch_downloads(ws.web_context, ws.view,
                    [&ws](const Json& outcome) { ws.channel.push_event(kDownloadEvent, outcome); });
    return Ok();
}

// The GTK window around the view, as the window settings give it.
Result<void> make_window(WindowState& ws) {
    const auto& win = ws.context.window;
    ws.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!ws.window) return Err("无法创建窗口");
    GtkWindow* window = GTK_WINDOW(ws.window);
    gtk_window_set_title(window, win.title.c_str());
    gtk_window_set_default_size(window, win.width, win.height);
    GdkGeometry hints{};
    hints.min_width = win.min_width;
    hints.min_height = win.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, win.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(window, win.decorations ? TRUE : FALSE);
    if (win.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (GdkPixbuf* icon = window_icon(ws.context)) {
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(ws.window), GTK_WIDGET(ws.view));
    g_signal_connect(ws.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    return Ok();
}

}  // namespace

std::function<void()> drain_on_main_loop(WindowState* ws) {
    return [ws] { g_idle_add_full(G_PRIORITY_DEFAULT, drain_channel, ws, nullptr); };
}

Result<void> build_window(WindowState& ws) {
    choose_compositing();
    use_one_gc_marker();
    QH_CHECK(make_web_context(ws));
    make_content_manager(ws);
    QH_CHECK(make_view(ws));
    QH_CHECK(make_window(ws));
    webkit_web_view_load_uri(ws.view, (std::string(kStartPage)).c_str());
    gtk_widget_show_all(ws.window);
    gtk_widget_grab_focus(GTK_WIDGET(ws.view));
    return Ok();
}

}  // namespace qh::desktop
