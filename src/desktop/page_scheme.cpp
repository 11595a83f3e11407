/*
 * Serves requests under the page scheme from the embedded assets. Registration gives the engine a
 * pointer to the asset span, which comes back as the handler's data argument. The handler decodes
 * the path, looks up the asset and finishes the request once, with either a response or an error.
 */
#include "desktop/page_scheme.h"

#include <string>
#include <utility>

#include "desktop/navigation.h"

namespace qh::desktop {

namespace {

std::string unescape_path(const char* path) {
    if (!path) return {};
    gchar* decoded = g_uri_unescape_string(path, nullptr);
    // Decoding fails on a malformed escape, and the path is then used as it came: "/a%20b" becomes
    // "/a b", while "/a%zz" stays unchanged.
    if (!decoded) return path;
    std::string out(decoded);
    g_free(decoded);
    return out;
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& assets = *static_cast<const std::span<const EmbeddedAsset>*>(data);
    auto served = serve_embedded_asset(assets, unescape_path(webkit_uri_scheme_request_get_path(request)));
    if (!served) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The body moves to the heap because the stream may be read after this function has returned.
    // The bytes object borrows the string's buffer without copying it and deletes the string when
    // its last reference goes.
    auto* body = new std::string(std::move(served->body));
    const auto size = static_cast<gint64>(body->size());
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    const std::string mime(served->mime);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These release only this function's own references; the request holds what it still needs.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const std::span<const EmbeddedAsset>& assets) {
    const std::string scheme(kPageScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_page_request,
                                           const_cast<std::span<const EmbeddedAsset>*>(&assets), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace qh::desktop
