#include "zevrindb/server/download_stash.hpp"

#include <openssl/crypto.h>

#include "lib/random_uuid.hpp"

namespace zevrindb::server {
namespace {

bool same_owner(const std::string& a, const std::string& b) {
  // CRYPTO_memcmp reads every byte and hides its result from the optimiser.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool expired(std::chrono::steady_clock::time_point created, std::chrono::steady_clock::time_point now) {
  return now > created && now - created >= DownloadStash::kLifetime;
}

}  // namespace

DownloadStash::DownloadStash(Clock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

std::optional<std::string> DownloadStash::put(std::string owner, std::string filename, std::string content) {
  return park(std::move(owner), File{std::move(filename), std::move(content), nullptr});
}

std::optional<std::string> DownloadStash::put(std::string owner, std::string filename,
                                              std::shared_ptr<const FileBody> body) {
  return park(std::move(owner), File{std::move(filename), {}, std::move(body)});
}

std::optional<std::string> DownloadStash::park(std::string owner, File file) {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  std::erase_if(entries_, [now](const auto& item) { return expired(item.second.created, now); });
  if (entries_.size() >= kCapacity) return std::nullopt;
  std::string id = random_uuid_v4(false);
  entries_.emplace(id, Entry{std::move(file), std::move(owner), now});
  return id;
}

std::optional<DownloadStash::File> DownloadStash::get(const std::string& id, const std::string& owner) {
  std::lock_guard lock(mutex_);
  if (entries_.empty()) return std::nullopt;
  const auto found = entries_.find(id);
  if (found == entries_.end()) return std::nullopt;
  if (expired(found->second.created, clock_())) {
    entries_.erase(found);
    return std::nullopt;
  }
  if (!same_owner(found->second.owner, owner)) return std::nullopt;
  return found->second.file;
}

std::size_t DownloadStash::size_for_testing() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace zevrindb::server
