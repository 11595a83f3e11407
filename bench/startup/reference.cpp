// A bare GTK window with one WebKitWebView showing the program's built pages from memory, through
// the same custom scheme and the same Brotli table. A stand-in bridge object lets the page behave
// as in the program with a finished installation: it answers the environment check as ready, so
// the main layout is drawn, and the overview's reads as the program answers them with the gateway
// stopped; "page ready" is printed on standard error when the sidebar asks for the version (the
// program's bench marker is the same call in its bridge log). Every other call stays pending. The view
// draws in the program's compositing mode (the program's own choice of it).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "desktop/assets.h"
#include "desktop/compositing.h"

namespace {

void on_request(WebKitURISchemeRequest* request, gpointer) {
    auto served = qh::desktop::serve_embedded_asset(qh::desktop::embedded_assets(),
                                                    webkit_uri_scheme_request_get_path(request));
    if (!served) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    const std::string mime(served->mime);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), mime.c_str());
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) std::fprintf(stderr, "page loaded\n");
}

void on_ready(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) { std::fprintf(stderr, "page ready\n"); }

// Answers the environment check and the overview's reads, reports the version request and leaves the rest pending.
constexpr const char* kStandInBridge = R"JS(
(function () {
  var reported = false;
  var pending = function () { return new Promise(function () {}); };
  var ready = { node_installed: true, node_version: 'v22.16.0', node_version_ok: true, git_installed: true,
    quillmar_installed: true, qq_plugin_installed: true, wecom_plugin_installed: true,
    ddingtalk_plugin_installed: true, quillmar_version: '2026.1.15', config_dir_exists: true, ready: true,
    os: 'linux' };
  // The overview of a fresh installation with the gateway stopped, as the program shows it.
  var answers = { check_environment: ready,
    get_service_status: { running: false, pid: null, port: 18789, uptime_seconds: null, memory_mb: null, cpu_percent: null },
    get_ai_config: { primary_model: null, configured_providers: [], available_models: [] },
    get_channels_config: [] };
  window.__QH_IPC__ = {
    invoke: function (cmd) {
      if (cmd in answers) return Promise.resolve(answers[cmd]);
      if (cmd === 'app:version' && !reported) {
        reported = true;
        window.webkit.messageHandlers.ready.postMessage(String(cmd));
      }
      return pending();
    },
    listen: pending,
    deliver: function () {}
  };
})();
)JS";
}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    qh::desktop::choose_compositing();
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "quillmar", on_request, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "quillmar");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::ready", G_CALLBACK(on_ready), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "ready");
    WebKitUserScript* watch = webkit_user_script_new(kStandInBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, watch);
    webkit_user_script_unref(watch);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "quillmar://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
