/*
 * Answers web view requests on the program's own scheme from an in-memory asset table.
 * Registration hands WebKit a callback with the table as its data; for each request the callback
 * checks the address, asks the table for a decoded body and wraps it in a response with headers. A
 * foreign address, an absent path or an unmatched asset all end in the same "not found" error, so
 * every request is finished one way or the other.
 */
#include "asset_scheme.h"

#include <string>

#include "page_policy.h"

namespace wrenpost::desktop {

namespace {

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& table = *static_cast<const AssetTable*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!uri || !is_own_page(uri) || !path) return finish_not_found(request);
  auto answer = table.answer(path);
  if (!answer) return finish_not_found(request);

  const gsize size = answer->body.size();
  // The bytes are copied because the answer dies with this call, while WebKit may still be reading
  // the stream.
  GBytes* bytes = g_bytes_new_take(g_memdup2(answer->body.data(), size), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  const std::string content_type(answer->content_type);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // The header set replaces the content type given above, so it carries it as well.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (answer->is_page)
    soup_message_headers_append(headers, "Content-Security-Policy", table.content_security_policy().c_str());
  // This call takes ownership of the headers, so they are not released with the response, stream
  // and bytes below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const AssetTable& table) {
  const std::string scheme(kPageScheme);
  // No destroy callback is given: the context only borrows the table. The cast merely fits the
  // untyped pointer, and serve reads it back as const.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, const_cast<AssetTable*>(&table), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace wrenpost::desktop
