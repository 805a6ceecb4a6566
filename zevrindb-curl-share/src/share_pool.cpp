#include "zevrindb/curl_share/share_pool.hpp"

#include <cstddef>

namespace zevrindb::curl_share {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

SharePool::SharePool() {
  global_init();
  share_ = curl_share_init();
  if (share_ == nullptr) return;
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharePool::lock);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharePool::unlock);
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

SharePool::~SharePool() {
  if (share_ != nullptr) curl_share_cleanup(share_);
}

void SharePool::attach(CURL* easy) const noexcept {
  if (share_ != nullptr) curl_easy_setopt(easy, CURLOPT_SHARE, share_);
}

void SharePool::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<SharePool*>(self)->locks_[static_cast<std::size_t>(data)].lock();
}

void SharePool::unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<SharePool*>(self)->locks_[static_cast<std::size_t>(data)].unlock();
}

}  // namespace zevrindb::curl_share
