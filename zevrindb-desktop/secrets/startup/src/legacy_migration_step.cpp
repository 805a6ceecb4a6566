/*
 * Runs the one-time copy of keychain entries and records on disk that it is done. The marker and
 * the lock state are checked first, then the engine does the copy and hands back a report, and an
 * empty error list in that report is what leads to the marker being written. A failure at any of
 * these stages is logged and leaves no marker, so the next start tries again.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "startup_log.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/desktop/startup_unlock.hpp"
#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::desktop {

namespace {

namespace logging = core::logging;

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Only the marker's existence counts: any path whose metadata reads.
bool marker_present(const std::filesystem::path& marker) {
  // The error_code overload does not throw. If the status can't be read, the path counts as absent
  // and the copy stays due.
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::status(marker, ignored));
}

// Through a temporary file and a rename: a write that fails halfway must not
// leave a marker behind, or the due copy would never run again.
std::expected<void, std::string> write_marker(const std::filesystem::path& marker) {
  // The temporary file sits in the marker's own directory, so the rename stays within one file
  // system and replaces the name in a single step.
  const std::filesystem::path temp = marker.string() + ".tmp";
  // O_TRUNC clears whatever an interrupted earlier run left in the temporary file.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::string_view rest = kMigrationMarkerContent;
  int failure = 0;
  while (!rest.empty() && failure == 0) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      // An interrupted write leaves failure at 0, so the loop tries again with the same remaining
      // bytes. Any other error ends it.
      if (errno != EINTR) failure = errno;
      continue;
    }
    // A short write is legal, so only the bytes taken are dropped and the loop sends the rest.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The contents are flushed before the rename, so the final name does not appear ahead of its
  // data.
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  // The descriptor is closed on every path from here, but a close error is kept only if no earlier
  // step failed.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temp.c_str(), marker.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temp.c_str());
    // The error code was saved before the unlink, which may change errno.
    return std::unexpected(errno_text(failure));
  }
  return {};
}

}  // namespace

boost::asio::awaitable<void> run_legacy_migration_if_due(std::shared_ptr<sdk::ZevrinDb> engine,
                                                         std::filesystem::path data_dir,
                                                         std::shared_ptr<core::SecretStore> legacy) {
  const std::filesystem::path marker = data_dir / kMigrationMarkerName;
  if (marker_present(marker) || engine->master_key().is_locked()) co_return;

  auto report = co_await engine->master_key().migrate_legacy_keychain(std::move(legacy));
  if (!report) {
    logging::warn(kStartupTarget,
                  fmt::format("Legacy keychain migration failed: {}. Existing vault attachments and saved-connection "
                              "passwords will need to be re-entered. Migration will retry on next launch.",
                              report.error().message()));
    co_return;
  }
  logging::info(kStartupTarget, "Legacy keychain migration finished",
                {logging::field("migrated", report->migrated), logging::field("skipped", report->skipped),
                 logging::field("errors", report->errors.size())});
  for (const std::string& error : report->errors) {
    logging::warn(kStartupTarget, fmt::format("migration error: {}", error));
  }
  // One failed entry is enough to keep the whole copy due.
  if (!report->errors.empty()) co_return;
  if (auto written = write_marker(marker); !written) {
    logging::warn(kStartupTarget, fmt::format("Migration succeeded but writing marker failed: {}. Migration will "
                                              "re-run next launch (idempotent).",
                                              written.error()));
  }
}

}  // namespace zevrindb::desktop
