// The app scheme: the embedded assets served on vesk://localhost/ with the content
// security policy as a response header.

#include <string>

#include <libsoup/soup.h>

#include "platform/gtk/host_state.hpp"
#include "shell/assets.hpp"

namespace vesk::platform::gtk {

// Answers one request of the app scheme, with data pointing to the host's Impl. Each path through
// it finishes the request exactly once: with a not-found error for a foreign URI or an asset that
// cannot be served, else with the body and its headers.
void DesktopHost::Impl::serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* m = static_cast<Impl*>(data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    GError* error = nullptr;
    if (!is_app_uri(uri)) {
        error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
        webkit_uri_scheme_request_finish_error(request, error);
        // The error stays ours after the call, so it is freed here.
        g_error_free(error);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A request without a path is served as "/".
    auto answer = shell::serve_asset(m->assets, m->config.policy, path ? path : "/");
    if (!answer) {
        error =
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, answer.error().message.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const gsize size = answer->body.size();
    // g_bytes_new copies the body, so the stream can be read after this function returns and
    // answer is gone.
    GBytes* bytes = g_bytes_new(answer->body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream keeps its own reference to the bytes, as the response does to the stream, so ours
    // are dropped at once.
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", answer->content_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // The policy header is sent only with answers that carry a policy.
    if (answer->policy)
        soup_message_headers_append(headers, "Content-Security-Policy", answer->policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace vesk::platform::gtk
