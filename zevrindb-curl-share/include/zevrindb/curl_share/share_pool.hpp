#pragma once

#include <array>
#include <mutex>

#include <curl/curl.h>

namespace zevrindb::curl_share {

// libcurl's process-wide start-up, done once whoever asks first.
void global_init();

// Connections, DNS answers and TLS sessions shared by the requests attached to
// it, from any thread. Without one (libcurl could not make it) requests still
// run, each on its own connection.
class SharePool {
 public:
  SharePool();
  ~SharePool();
  SharePool(const SharePool&) = delete;
  SharePool& operator=(const SharePool&) = delete;

  // Whether libcurl made the pool; without it attach does nothing.
  bool shared() const noexcept { return share_ != nullptr; }

  // Lets `easy` use the pool; the pool must outlive the request.
  void attach(CURL* easy) const noexcept;

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock(CURL*, curl_lock_data data, void* self);

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

}  // namespace zevrindb::curl_share
