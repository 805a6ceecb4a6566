/*
 * Issues random one-time tokens, each tying a statement to the session that has to confirm it, and
 * redeems them. Entries are kept in a list in order of issue, with one index by token and one by
 * session that hold iterators into it. The list and both indexes change together under one mutex.
 * Expired entries are dropped whenever a token is issued or redeemed.
 */
#include "zevrindb/ops/query/pending_confirmations.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace zevrindb::ops::query {
namespace {

// A multiple of three, which the encoder relies on; 24 bytes give a token of 32 characters.
constexpr std::size_t kTokenBytes = 24;

// Three bytes make one 24-bit group, read as four 6-bit digits from the top: the bytes 0, 0, 1
// give AAAB.
std::string url_safe_base64(const std::array<unsigned char, kTokenBytes>& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve(kTokenBytes / 3 * 4);
  // 24 bytes are whole groups of three: no padding ever arises.
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kDigits[(group >> shift) & 0x3F]);
  }
  return out;
}

core::ZevrinDbError confirmation_refused(const char* message) { return core::errors::Auth{message}; }

}  // namespace

PendingConfirmations::PendingConfirmations() : PendingConfirmations(Clock()) {}

PendingConfirmations::PendingConfirmations(Clock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

std::expected<std::string, core::ZevrinDbError> PendingConfirmations::issue(std::string_view session_id,
                                                                            std::string_view statement) {
  std::array<unsigned char, kTokenBytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return std::unexpected(core::ZevrinDbError::internal("random source failed for a confirmation token"));
  }
  std::string token = url_safe_base64(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());

  const auto now = clock_();
  std::lock_guard lock(mutex_);
  drop_expired(now);
  // This may create an empty list for the session, which is filled below.
  std::vector<Entries::iterator>& own = by_session_[std::string(session_id)];
  if (own.size() >= kMaxPerSession) erase(own.front());
  if (entries_.size() >= kMaxEntries) erase(entries_.begin());

  entries_.push_back(Entry{token, std::string(session_id), std::string(statement), now + kLifetime});
  const auto entry = std::prev(entries_.end());
  by_token_.emplace(entry->token, entry);
  // Looked up again instead of using own: either erase above may have removed the session's last
  // entry and with it the list that own refers to.
  by_session_[entry->session].push_back(entry);
  return token;
}

std::expected<void, core::ZevrinDbError> PendingConfirmations::consume(std::string_view token,
                                                                       std::string_view session_id,
                                                                       std::string_view statement) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  drop_expired(now);
  const auto found = by_token_.find(token);
  if (found == by_token_.end()) return std::unexpected(confirmation_refused("Confirmation token invalid or expired"));
  // Both comparisons come before the erase, which destroys the entry they read.
  const bool same_session = found->second->session == session_id;
  const bool same_statement = found->second->statement == statement;
  // The token is used up even when the session or statement does not match, so a wrong attempt
  // cannot be repeated with it.
  erase(found->second);
  if (!same_session) return std::unexpected(confirmation_refused("Confirmation token does not belong to this session"));
  if (!same_statement) {
    return std::unexpected(confirmation_refused("Confirmation SQL does not match the pending prompt"));
  }
  return {};
}

std::size_t PendingConfirmations::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// Looking at the front is enough because all entries get the same lifetime and are appended as
// issued. An entry whose time equals now is already expired. The caller must hold the mutex.
void PendingConfirmations::drop_expired(std::chrono::steady_clock::time_point now) {
  while (!entries_.empty() && entries_.front().expires_at <= now) erase(entries_.begin());
}

// The list node goes last, since its token and session are the keys for the two indexes. A session
// left without entries is removed, so by_session_ does not grow with old sessions. The caller must
// hold the mutex.
void PendingConfirmations::erase(Entries::iterator entry) {
  by_token_.erase(entry->token);
  const auto session = by_session_.find(entry->session);
  if (session != by_session_.end()) {
    auto& own = session->second;
    own.erase(std::find(own.begin(), own.end(), entry));
    if (own.empty()) by_session_.erase(session);
  }
  entries_.erase(entry);
}

}  // namespace zevrindb::ops::query
