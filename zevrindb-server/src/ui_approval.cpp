/*
 * Issues short-lived approval tokens and checks presented ones against a list in memory. One mutex
 * guards the list, and both paths purge expired entries before using it.
 */
#include "zevrindb/server/ui_approval.hpp"

#include <algorithm>

#include <openssl/crypto.h>

#include "zevrindb/auth/token.hpp"

namespace zevrindb::server {

UiApprovalTokens::UiApprovalTokens(std::shared_ptr<const core::Clock> clock) : clock_(std::move(clock)) {}

void UiApprovalTokens::drop_expired(std::chrono::nanoseconds now) {
  std::erase_if(entries_, [now](const Entry& entry) { return entry.expires_at <= now; });
}

std::string UiApprovalTokens::mint() {
  // Same form as a session token; drawn before the lock is taken.
  std::string token = auth::generate_session_token();
  std::lock_guard lock(mutex_);
  const auto now = clock_->elapsed();
  drop_expired(now);
  // New entries go to the back, so the front is the oldest; at the cap its token stops working
  // before its lifetime is over.
  if (entries_.size() >= kMaxLive) entries_.erase(entries_.begin());
  entries_.push_back({token, now + kLifetime});
  return token;
}

bool UiApprovalTokens::check(std::string_view presented) {
  std::lock_guard lock(mutex_);
  drop_expired(clock_->elapsed());
  // Sizes must match first because CRYPTO_memcmp reads the same length from both buffers. A match
  // leaves the entry in place.
  return std::any_of(entries_.begin(), entries_.end(), [presented](const Entry& entry) {
    return entry.token.size() == presented.size() && !presented.empty() &&
           CRYPTO_memcmp(entry.token.data(), presented.data(), presented.size()) == 0;
  });
}

}  // namespace zevrindb::server
