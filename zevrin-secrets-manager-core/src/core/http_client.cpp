#include "zevrin_secrets_manager_core/core/http_client.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/http_test_hook.hpp"
#include "core/text.hpp"
#include "log.hpp"
#include "zevrindb/curl_share/share_pool.hpp"

namespace zevrin_secrets_manager_core::core {
namespace {

constexpr std::string_view kHttpLogTarget = "zevrin_secrets_manager_core::core::http";
constexpr std::chrono::milliseconds kTimeout{30000};
constexpr long kMaxRedirects = 10;

struct EasyFree {
  void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct ListFree {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct UrlFree {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct CurlTextFree {
  void operator()(char* text) const noexcept { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextFree>;

bool starts_with_https(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  return url.size() >= kScheme.size() && ascii_upper(url.substr(0, kScheme.size())) == "HTTPS://";
}

// The URL without its query and fragment, for log lines: presigned download
// and upload addresses carry credentials there.
std::string_view loggable(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

struct Collected {
  CURL* easy;
  Bytes* body;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  auto* collected = static_cast<Collected*>(out);
  Bytes& body = *collected->body;
  if (body.empty()) {
    // A large answer grows in one allocation rather than through a dozen
    // copies; the announced length is trusted only up to a bound.
    constexpr curl_off_t kMostReserved = curl_off_t{64} << 20;
    curl_off_t length = -1;
    if (curl_easy_getinfo(collected->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
      body.reserve(static_cast<std::size_t>(std::min(length, kMostReserved)));
    }
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  body.insert(body.end(), bytes, bytes + size * count);
  return size * count;
}

ZSMRError configuration_error(std::string message) { return {ZSMRErrorKind::ConfigurationError, std::move(message)}; }

}  // namespace

struct HttpClient::Handles {
  std::mutex lock;
  std::vector<std::unique_ptr<CURL, EasyFree>> idle;

  std::unique_ptr<CURL, EasyFree> take() {
    {
      std::scoped_lock guard(lock);
      if (!idle.empty()) {
        auto easy = std::move(idle.back());
        idle.pop_back();
        return easy;
      }
    }
    return std::unique_ptr<CURL, EasyFree>(curl_easy_init());
  }

  // Forgets the request's options first: they point into the request's own
  // buffers. The connections stay in the share pool.
  void give_back(std::unique_ptr<CURL, EasyFree> easy) {
    // As many as threads ever ran requests at once; a few at most.
    constexpr std::size_t kMostIdle = 16;
    curl_easy_reset(easy.get());
    std::scoped_lock guard(lock);
    if (idle.size() < kMostIdle) idle.push_back(std::move(easy));
  }
};

struct HttpClient::Proxy {
  std::string url;  // without user information
  SecretString user;
  SecretString password;
  bool authenticate = false;
};

HttpClient::HttpClient(bool verify, std::unique_ptr<Proxy> proxy)
    : verify_(verify),
      proxy_(std::move(proxy)),
      pool_(std::make_unique<zevrindb::curl_share::SharePool>()),
      handles_(std::make_unique<Handles>()) {}

HttpClient::~HttpClient() = default;

std::expected<std::shared_ptr<const HttpClient>, ZSMRError> HttpClient::build(
    const std::optional<SecretString>& proxy_url, bool verify_ssl_certs) {
  zevrindb::curl_share::global_init();
  std::unique_ptr<Proxy> proxy;
  if (proxy_url) {
    const std::string_view text(proxy_url->data(), proxy_url->size());
    std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    if (!parsed) return std::unexpected(configuration_error("Failed to configure proxy: out of memory"));
    const SecretString terminated(text);
    if (auto rc = curl_url_set(parsed.get(), CURLUPART_URL, terminated.c_str(), CURLU_NON_SUPPORT_SCHEME);
        rc != CURLUE_OK) {
      return std::unexpected(configuration_error(
          fmt::format("Invalid proxy URL '{}': {}", redact_proxy_text(text), curl_url_strerror(rc))));
    }
    auto part = [&](CURLUPart which, unsigned flags) -> CurlText {
      char* value = nullptr;
      return curl_url_get(parsed.get(), which, &value, flags) == CURLUE_OK ? CurlText(value) : CurlText();
    };
    const CurlText scheme = part(CURLUPART_SCHEME, 0);
    const std::string_view scheme_text = scheme ? scheme.get() : "";
    if (scheme_text != "http" && scheme_text != "https" && scheme_text != "socks5" && scheme_text != "socks5h") {
      return std::unexpected(configuration_error("Failed to configure proxy: unknown proxy scheme"));
    }
    proxy = std::make_unique<Proxy>();
    const CurlText user = part(CURLUPART_USER, CURLU_URLDECODE);
    const CurlText password = part(CURLUPART_PASSWORD, CURLU_URLDECODE);
    if (user && *user.get() != '\0') {
      proxy->authenticate = true;
      proxy->user = user.get();
      proxy->password = password ? password.get() : "";
    }
    if (user) secure_wipe(user.get(), std::char_traits<char>::length(user.get()));
    if (password) secure_wipe(password.get(), std::char_traits<char>::length(password.get()));
    curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
    const CurlText bare = part(CURLUPART_URL, 0);
    if (!bare) return std::unexpected(configuration_error("Failed to configure proxy: the URL has no host"));
    proxy->url = bare.get();
  }
  std::shared_ptr<const HttpClient> client(new HttpClient(verify_ssl_certs, std::move(proxy)));
  if (!client->pool_->shared()) {
    return std::unexpected(ZSMRError(ZSMRErrorKind::SecretManagerCreationError,
                                     "Failed to build HTTP client: connection pool could not be created"));
  }
  return client;
}

std::expected<HttpResponse, std::string> HttpClient::post(const std::string& url,
                                                          const std::vector<HttpHeader>& headers, ByteView body) const {
  return perform(Method::Post, url, headers, body);
}

std::expected<HttpResponse, std::string> HttpClient::get(const std::string& url) const {
  return perform(Method::Get, url, {}, {});
}

std::expected<HttpResponse, std::string> HttpClient::perform(Method method, const std::string& url,
                                                             const std::vector<HttpHeader>& headers,
                                                             ByteView body) const {
  const auto send_failure = [&] { return fmt::format("error sending request for url ({})", url); };
  auto logger = target_logger(kHttpLogTarget);
  if (!starts_with_https(url)) {
    logger->warn("refused a request to {}: only https URLs are allowed", loggable(url));
    return std::unexpected(fmt::format("refused to send a request to a URL that is not https ({})", url));
  }

  // Back to the idle list once this request no longer uses it, whatever the outcome.
  struct Lent {
    Handles& handles;
    std::unique_ptr<CURL, EasyFree> easy;
    ~Lent() {
      if (easy) handles.give_back(std::move(easy));
    }
  } lent{*handles_, handles_->take()};
  if (!lent.easy) return std::unexpected(send_failure());
  CURL* h = lent.easy.get();
  std::array<char, CURL_ERROR_SIZE> error{};
  HttpResponse response;

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  pool_->attach(h);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error.data());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  Collected collected{h, &response.body};
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &collected);
  const long verify = verify_ ? 1L : 0L;
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, verify);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, verify_ ? 2L : 0L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, verify);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, verify_ ? 2L : 0L);
  if (proxy_) {
    curl_easy_setopt(h, CURLOPT_PROXY, proxy_->url.c_str());
    if (proxy_->authenticate) {
      curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
      curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy_->user.c_str());
      curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy_->password.c_str());
    }
  }

  std::chrono::milliseconds timeout = kTimeout;
  std::unique_ptr<curl_slist, ListFree> connect_to;
  if (detail::http_test_routing != nullptr) {
    if (auto routing = detail::http_test_routing()) {
      curl_easy_setopt(h, CURLOPT_CAINFO, routing->ca_file.c_str());
      const std::string entry = fmt::format("::{}:{}", routing->connect_host, routing->connect_port);
      connect_to.reset(curl_slist_append(nullptr, entry.c_str()));
      curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get());
      if (routing->timeout.count() > 0) timeout = routing->timeout;
    }
  }
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));

  std::unique_ptr<curl_slist, ListFree> header_list;
  auto append = [&](const std::string& line) {
    curl_slist* extended = curl_slist_append(header_list.get(), line.c_str());
    if (extended != nullptr) {
      header_list.release();
      header_list.reset(extended);
    }
  };
  for (const auto& header : headers) append(header.name + ": " + header.value);
  append("Expect:");  // no 100-continue round trip for large bodies
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

  if (method == Method::Post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    const std::string reason = error[0] != '\0' ? std::string(error.data()) : curl_easy_strerror(rc);
    logger->warn("request to {} failed: {}", loggable(url), reason);
    // An answer whose status arrived but whose body did not is a read failure;
    // anything earlier (connection, TLS, proxy, redirects) a send failure.
    const bool answered = status >= 200 && !(status >= 300 && status < 400);
    if (answered) return std::unexpected(fmt::format("error reading the response body from url ({})", url));
    return std::unexpected(send_failure());
  }
  response.status = static_cast<std::uint16_t>(status);
  return response;
}

}  // namespace zevrin_secrets_manager_core::core
