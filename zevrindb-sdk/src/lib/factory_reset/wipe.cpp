/*
 * Empties a directory but keeps the directory itself, counting top-level entries: a folder with
 * ten files inside counts as one. A missing directory gives 0, and the first failure ends the walk
 * with its error, leaving earlier removals done.
 */
#include "zevrindb/sdk/factory_reset.hpp"

namespace zevrindb::sdk {

namespace fs = std::filesystem;

std::expected<std::uint64_t, std::error_code> wipe_directory_contents(const fs::path& directory) {
  std::error_code error;
  fs::directory_iterator entries(directory, error);
  if (error == std::errc::no_such_file_or_directory) return 0;
  if (error) return std::unexpected(error);

  std::uint64_t removed = 0;
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return std::unexpected(error);
    // The entry's own type: a link is removed as a link, never followed.
    const fs::file_status status = entries->symlink_status(error);
    if (error) return std::unexpected(error);
    if (fs::is_directory(status))
      fs::remove_all(entries->path(), error);
    else
      fs::remove(entries->path(), error);
    if (error) return std::unexpected(error);
    ++removed;
  }
  // A failed increment makes the iterator equal to end, so the loop stops as if finished; this
  // check tells the two apart.
  if (error) return std::unexpected(error);
  return removed;
}

}  // namespace zevrindb::sdk
