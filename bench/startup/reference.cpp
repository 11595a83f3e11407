// A bare GTK window with one WebKitWebView showing the program's built pages from memory, through
// the same custom scheme and the same Brotli table. Prints "page loaded" on standard error when
// the page has finished loading, followed by the page's ready marker.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "desktop/assets.h"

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

void on_marker(GObject* view, GAsyncResult* result, gpointer) {
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    char* text = value ? jsc_value_to_string(value) : nullptr;
    std::fprintf(stderr, "ready marker: %s\n", text ? text : "(none)");
    g_free(text);
    if (value) g_object_unref(value);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    std::fprintf(stderr, "page loaded\n");
    const char* script = "document.documentElement.dataset.qhReady";
    webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, on_marker, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "quillmar", on_request, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "quillmar");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "quillmar://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
