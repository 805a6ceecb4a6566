#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/clock.hpp"

namespace zevrindb::server {

// Short-lived tokens by which the desktop window proves that a request comes
// from it: the shell mints one on the window's request, the window sends it
// in "x-zevrindb-ui-approval", and the authentication gate checks it. A token
// is live for 30 seconds or until 32 newer ones were minted; checking does
// not consume it. Exists only in the desktop program.
class UiApprovalTokens {
 public:
  static constexpr std::chrono::seconds kLifetime{30};
  static constexpr std::size_t kMaxLive = 32;

  explicit UiApprovalTokens(std::shared_ptr<const core::Clock> clock = core::system_clock());

  std::string mint();
  // Whether `presented` equals a live token, compared in time independent of
  // where the texts differ. The empty text matches nothing.
  bool check(std::string_view presented);

 private:
  struct Entry {
    std::string token;
    std::chrono::nanoseconds expires_at;
  };
  void drop_expired(std::chrono::nanoseconds now);

  std::shared_ptr<const core::Clock> clock_;
  std::mutex mutex_;
  std::vector<Entry> entries_;  // oldest first
};

}  // namespace zevrindb::server
