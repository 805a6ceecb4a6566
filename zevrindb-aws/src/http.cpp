/*
 * Sends one HTTP request through libcurl and waits for the answer. Each call uses its own easy
 * handle, attached to a pool that the transport keeps across calls. The overload with a sink does
 * the work and passes body bytes on as they arrive; the other collects them into the response. An
 * error status such as 404 is still a normal response, and only a request that could not be set up
 * or completed gives an AwsError.
 */
#include "zevrindb/aws/http.hpp"

#include <array>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "zevrindb/curl_share/share_pool.hpp"

namespace zevrindb::aws {
namespace {

// Folds ASCII letters only, so the result does not depend on the locale.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

struct EasyFree {
  void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct ListFree {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

// No exception may cross curl's C frames: a sink that throws ends the transfer.
std::size_t hand_body(char* data, std::size_t size, std::size_t count, void* sink) noexcept {
  try {
    (*static_cast<const HttpTransport::BodySink*>(sink))(std::string_view(data, size * count));
  } catch (...) {
    // Reporting fewer bytes than were handed over makes curl stop with a write error, which send()
    // returns as its failure.
    return 0;
  }
  return size * count;
}

// Keeps the headers of the last response only (a 100 Continue comes first).
std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* out) {
  auto* headers = static_cast<std::vector<HttpHeader>*>(out);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A status line opens a new response, so whatever was collected before it belongs to an
    // earlier one.
    headers->clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    // Splits at the first colon, so a value like "10:30" stays whole.
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    headers->push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return size * count;
}

}  // namespace

// Ignores case and returns the first match. The view points into this response.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

HttpTransport::HttpTransport(TransportOptions options) : options_(options) {
  pool_ = std::make_unique<curl_share::SharePool>();
}

// Destroying the pool needs the full SharePool type, which is included here.
HttpTransport::~HttpTransport() = default;

// The body is attached only on success; what arrived before a failure is dropped.
std::expected<HttpResponse, AwsError> HttpTransport::send(const HttpRequest& request) const {
  std::string body;
  auto answer = send(request, [&body](std::string_view bytes) { body.append(bytes); });
  if (answer) answer->body = std::move(body);
  return answer;
}

// The sink also receives the bodies of error statuses, and may have been given part of a body
// before an error is returned. response.body stays empty here.
std::expected<HttpResponse, AwsError> HttpTransport::send(const HttpRequest& request, const BodySink& body_sink) const {
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return std::unexpected(AwsError::transport("could not create an HTTP request handle"));
  CURL* h = easy.get();
  std::array<char, CURL_ERROR_SIZE> error_text{};
  HttpResponse response;

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect comes back as its 3xx status. Following it would send signed headers to a URL they
  // were not made for.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // curl would otherwise resolve "/./" and "/../", and the path sent would differ from the one
  // that was signed.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  // Keeps curl from using signals for its time limits, which would disturb a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  // Without its time limit a request could hang for ever: refuse to send it.
  if (curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.request_timeout.count())) != CURLE_OK) {
    return std::unexpected(AwsError::transport("could not set the request time limit"));
  }
  curl_easy_setopt(h, CURLOPT_USERAGENT, "zevrindb-aws/1");
  pool_->attach(h);
  // Neither takes an existing connection nor leaves this one behind for a later request.
  if (request.fresh_connection) {
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  }
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text.data());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &hand_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body_sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &collect_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);

  const bool has_body = request.method == "PUT" || request.method == "POST";
  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // Changes only the method name. For PUT and POST the body options below make curl send a body
    // under that name.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (has_body) {
    // The explicit size lets the body hold zero bytes. curl does not copy the data, so
    // request.body must stay unchanged until the transfer ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  }

  // Only headers the caller gave (and signed) plus curl's Accept and
  // Content-Length go out: no form content type, no Expect handshake.
  bool has_content_type = false;
  std::unique_ptr<curl_slist, ListFree> list;
  // On failure the old list is untouched and still owned. On success it must be released before
  // the reset, which would otherwise free the entries just extended.
  auto append = [&](const std::string& line) {
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (head == nullptr) return false;
    (void)list.release();  // the same list, now with one more entry
    list.reset(head);
    return true;
  };
  bool appended = true;
  for (const auto& header : request.headers) {
    if (iequals(header.name, "content-type")) has_content_type = true;
    // "Name:" would make libcurl drop the header; "Name;" sends it empty.
    appended = appended && append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  // A name with nothing after the colon tells curl to leave out the header it would add itself.
  if (!has_content_type) appended = appended && append("Content-Type:");
  appended = appended && append("Expect:");
  if (!appended) return std::unexpected(AwsError::transport("out of memory while building request headers"));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  // Stays 0 when no response arrived, for example when the connection was refused.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    const std::string detail = error_text[0] != '\0' ? std::string(error_text.data()) : curl_easy_strerror(rc);
    AwsError error = AwsError::transport(detail);
    // A success status followed by a failure means the answer broke off, or the sink threw, after
    // the headers. That becomes a Body error with its status; others stay transport errors.
    if (status >= 200 && status < 300) {
      error.kind = AwsErrorKind::Body;
      error.status = status;
    }
    return std::unexpected(std::move(error));
  }
  response.status = status;
  return response;
}

}  // namespace zevrindb::aws
