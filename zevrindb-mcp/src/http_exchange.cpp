#include "http_exchange.hpp"

#include <memory>
#include <new>

#include <curl/curl.h>

namespace zevrindb::mcp::detail {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

size_t append_body(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};

// Runs `curl` on a multi handle so that an abort wakes the wait at once
// instead of at libcurl's next progress tick.
std::expected<void, std::string> perform_abortable(CURL* curl, AbortSignal& abort) {
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi) return std::unexpected(std::string("could not create an HTTP handle"));
  if (curl_multi_add_handle(multi.get(), curl) != CURLM_OK)
    return std::unexpected(std::string("could not start the request"));
  abort.attach(multi.get());
  std::expected<void, std::string> outcome;
  for (;;) {
    if (abort.aborted()) {
      outcome = std::unexpected(std::string(kAbortedText));
      break;
    }
    int running = 0;
    if (const CURLMcode code = curl_multi_perform(multi.get(), &running); code != CURLM_OK) {
      outcome = std::unexpected(std::string(curl_multi_strerror(code)));
      break;
    }
    if (running == 0) {
      int left = 0;
      CURLcode result = CURLE_OK;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      }
      if (result != CURLE_OK) outcome = std::unexpected(std::string(curl_easy_strerror(result)));
      break;
    }
    curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }
  abort.detach();
  curl_multi_remove_handle(multi.get(), curl);
  return outcome;
}

}  // namespace

void AbortSignal::abort() {
  aborted_.store(true);
  const std::lock_guard lock(mutex_);
  if (multi_ != nullptr) curl_multi_wakeup(multi_);
}

void AbortSignal::attach(CURLM* multi) {
  const std::lock_guard lock(mutex_);
  multi_ = multi;
}

void AbortSignal::detach() {
  const std::lock_guard lock(mutex_);
  multi_ = nullptr;
}

std::string form_encode(const std::string& text) {
  // Everything but unreserved characters is percent-encoded (a space as %20).
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  if (escaped == nullptr) throw std::bad_alloc();
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

std::expected<HttpAnswer, std::string> http_exchange(const HttpExchange& request) {
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return std::unexpected(std::string("could not create an HTTP handle"));
  CURL* curl = handle.get();
  HttpAnswer answer;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& header : request.headers) {
    curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
    if (grown == nullptr) return std::unexpected(std::string("out of memory building headers"));
    headers.release();
    headers.reset(grown);
  }
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "GET") curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  if (request.has_body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (request.connect_timeout_ms > 0) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
  if (request.total_timeout_ms > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.total_timeout_ms);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  if (request.abort) {
    if (auto done = perform_abortable(curl, *request.abort); !done) return std::unexpected(std::move(done.error()));
  } else if (const CURLcode result = curl_easy_perform(curl); result != CURLE_OK) {
    return std::unexpected(std::string(curl_easy_strerror(result)));
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

}  // namespace zevrindb::mcp::detail
