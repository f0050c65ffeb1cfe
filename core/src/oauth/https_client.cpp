/*
 * Sends one blocking HTTPS request per call through libcurl and returns the status with the whole
 * body. Both public calls end in perform(), which builds a new curl handle each time, so no
 * connection or cookie carries over from one request to the next. The reply is gathered by
 * write_body in a ReplySink on perform()'s stack, and its flag tells an oversized reply from other
 * transport failures.
 */
#include "oauth/https_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>

#include "net/trust_anchors.h"

namespace wrenpost::oauth {
namespace {

// Called from the constructor, so libcurl is set up before any client can create a handle, and
// once only however many clients there are.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct ReplySink {
  std::string body;
  std::size_t limit = 0;
  bool too_large = false;
};

// curl may call this many times per reply. The size is checked before appending, so the body never
// grows past the limit; a reply of exactly limit bytes still passes.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<ReplySink*>(user);
  std::size_t n = size * count;
  if (sink->body.size() + n > sink->limit) {
    sink->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  sink->body.append(data, n);
  return n;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

HttpsClient::HttpsClient(HttpsOptions options) : options_(std::move(options)) { global_init_once(); }

Result<HttpReply> HttpsClient::post_form(const std::string& url, const std::string& body) const {
  return perform(url, {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"},
                 &body);
}

Result<HttpReply> HttpsClient::get(const std::string& url, const std::vector<std::string>& headers) const {
  return perform(url, headers, nullptr);
}

Result<HttpReply> HttpsClient::perform(const std::string& url, const std::vector<std::string>& headers,
                                       const std::string* post_body) const {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Error("не удалось создать HTTPS-клиент");
  CURL* c = curl.get();

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  for (const auto& h : headers) {
    curl_slist* next = curl_slist_append(header_list.get(), h.c_str());
    if (!next) return Error("не удалось создать HTTPS-запрос");
    (void)header_list.release();
    // curl_slist_append returns the head of the list, which after the first header is the pointer
    // already owned. Without the release above, reset would free the list it is about to keep. If
    // the append fails, header_list still owns the earlier entries and frees them.
    header_list.reset(next);
  }

  ReplySink sink;
  sink.limit = options_.max_reply_bytes;
  char error_buffer[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // A 3xx answer therefore comes back to the caller as a reply with that status.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for its timeouts, which would be unsuitable in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate match the host name in the address.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Only the embedded anchors (or the tests' own CA): the system's certificate folders are never read.
  std::string_view anchors = options_.ca_pem.empty() ? net::embedded_trust_anchors_pem() : options_.ca_pem;
  // CURL_BLOB_COPY makes curl take its own copy, so the handle does not depend on the anchors'
  // memory.
  curl_blob blob{const_cast<char*>(anchors.data()), anchors.size(), CURL_BLOB_COPY};
  curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  // Clears the default bundle path that curl may have been built with; the same goes for the
  // folder below.
  curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  // This limit covers the whole transfer, connecting included, so the connect limit below cannot
  // extend it.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &write_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  if (post_body) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // curl keeps only the pointer, so the body must live until the transfer ends. The explicit
    // size makes it send exactly that many bytes instead of looking for a terminating zero.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, post_body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
  }

  CURLcode code = curl_easy_perform(c);
  // The error texts name the address only: bodies and headers carry secrets.
  if (sink.too_large)
    return Error(fmt::format("ответ {} длиннее {} байт", url, options_.max_reply_bytes));
  if (code != CURLE_OK) {
    // curl does not fill the buffer for every failure; the general text for the code stands in
    // then.
    std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    if (code == CURLE_OPERATION_TIMEDOUT)
      return Error(fmt::format("таймаут HTTPS-запроса к {}", url));
    return Error(detail).context(fmt::format("запрос к {} не удался", url));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return HttpReply{static_cast<std::uint16_t>(status), std::move(sink.body)};
}

}  // namespace wrenpost::oauth
