#pragma once

// Files the front-end holds (results as CSV) or a table export the server
// wrote, parked for a moment so that the browser can fetch them as a
// download: at most 64, each for 60 seconds, each only for the session that
// parked it. Texts are kept in memory; an export stays in its unlinked
// temporary file.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "zevrindb/server/http.hpp"

namespace zevrindb::server {

class DownloadStash {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::seconds kLifetime{60};
  static constexpr std::size_t kCapacity = 64;

  struct File {
    std::string filename;
    std::string content;
    std::shared_ptr<const FileBody> body;  // when set, the file instead of `content`
  };

  // `clock`: a test seam; the monotonic clock by default.
  explicit DownloadStash(Clock clock = {});

  // A new identifier (32 lower-case hex digits of a version-4 UUID), or
  // nothing when 64 live entries are held.
  std::optional<std::string> put(std::string owner, std::string filename, std::string content);
  std::optional<std::string> put(std::string owner, std::string filename, std::shared_ptr<const FileBody> body);
  // Copies of the file while it is younger than 60 seconds and `owner`
  // parked it; an unknown, expired or foreign identifier gives nothing.
  std::optional<File> get(const std::string& id, const std::string& owner);

  std::size_t size_for_testing() const;

 private:
  std::optional<std::string> park(std::string owner, File file);

  struct Entry {
    File file;
    std::string owner;
    std::chrono::steady_clock::time_point created;
  };

  Clock clock_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace zevrindb::server
