#include "startup/legacy_session_file.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "startup/error_text.hpp"
#include "zevrindb/base/settings.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/utf8_check.hpp"

namespace zevrindb::server {

namespace logging = core::logging;

namespace {

constexpr std::string_view kLegacySessionLogTarget = "zevrindb_server";

std::filesystem::path legacy_session_path() {
  const char* raw = base::raw("ZEVRINDB_SESSION_FILE");
  if (raw != nullptr && core::is_valid_utf8(raw)) return raw;
  return "/tmp/zevrindb-sessions.json";
}

// Blocking: run on the pool.
void remove_legacy_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) return;  // nothing there (or nothing readable): nothing to do
  // Only a file is removed; a link is removed itself, never its target.
  if (std::filesystem::is_directory(status)) {
    ec = std::make_error_code(std::errc::is_a_directory);
  } else if (std::filesystem::remove(path, ec) && !ec) {
    logging::info(kLegacySessionLogTarget, "Removed legacy /tmp session file (legacy plaintext-creds file)",
                  {logging::field("path", path.string())});
    return;
  }
  if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  logging::warn(kLegacySessionLogTarget, "Failed to remove legacy session file: " + ec.message(),
                {logging::field("path", path.string())});
}

}  // namespace

boost::asio::awaitable<void> cleanup_legacy_session_file(std::shared_ptr<core::StorageBackend> storage) {
  if (storage) {
    auto deleting = storage->delete_("sessions/active.json");
    auto deleted = co_await std::move(deleting);
    if (deleted) {
      logging::info(kLegacySessionLogTarget, "Removed legacy sessions/active.json (legacy plaintext-creds file)");
    } else {
      logging::debug(kLegacySessionLogTarget, "Legacy session file cleanup: " + log_text(deleted.error()));
    }
  }
  auto removing = core::run_blocking([path = legacy_session_path()] { remove_legacy_file(path); });
  co_await std::move(removing);
}

}  // namespace zevrindb::server
