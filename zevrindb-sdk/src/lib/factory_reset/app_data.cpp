#include "lib/factory_reset/reset_steps.hpp"
#include "zevrindb/sdk/storage_repo.hpp"

namespace zevrindb::sdk::detail {

namespace fs = std::filesystem;

namespace {

using Count = std::expected<std::uint64_t, std::error_code>;

// Settings documents sit at most two folders deep: "{ns}/profile.json",
// "{ns}/{workspace}/workspace.json".
constexpr int kDocumentDepth = 2;

// The entry's own status; a missing entry is not an error.
std::expected<fs::file_status, std::error_code> own_status(const fs::path& path) {
  std::error_code error;
  fs::file_status status = fs::symlink_status(path, error);
  if (error && error != std::errc::no_such_file_or_directory) return std::unexpected(error);
  return status;
}

// Whether every folder between the data directory and `entry` is a real
// folder, so that removing `entry` cannot reach through a link.
std::expected<bool, std::error_code> reached_without_links(const fs::path& data_dir, const fs::path& entry) {
  fs::path at = data_dir;
  for (auto part = entry.begin(); std::next(part) != entry.end(); ++part) {
    at /= *part;
    auto status = own_status(at);
    if (!status) return std::unexpected(status.error());
    if (!fs::is_directory(*status)) return false;  // missing, a file or a link
  }
  return true;
}

Count remove_listed(const fs::path& data_dir, const fs::path& entry) {
  if (entry.empty() || entry.is_absolute() || entry.lexically_normal() != entry || *entry.begin() == "..") {
    return 0;  // only names inside the data directory count
  }
  auto reachable = reached_without_links(data_dir, entry);
  if (!reachable) return std::unexpected(reachable.error());
  if (!*reachable) return 0;
  const fs::path path = data_dir / entry;
  auto status = own_status(path);
  if (!status) return std::unexpected(status.error());
  if (!fs::exists(*status)) return 0;
  std::error_code error;
  fs::remove_all(path, error);  // a link goes as a link
  if (error) return std::unexpected(error);
  return 1;
}

// Removes the documents below `folder` (whose key is `prefix`), then the
// folder itself when that left it empty.
Count remove_documents(const fs::path& folder, const std::string& prefix, int depth) {
  std::uint64_t removed = 0;
  bool removed_here = false;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return std::unexpected(error);
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    const fs::file_status status = entries->symlink_status(error);
    if (error) return std::unexpected(error);
    const std::string name = entries->path().filename().string();
    const std::string key = prefix.empty() ? name : prefix + "/" + name;
    if (fs::is_directory(status)) {
      if (depth == 0) continue;
      auto below = remove_documents(entries->path(), key, depth - 1);
      if (!below) return below;
      removed += *below;
    } else if ((fs::is_regular_file(status) || fs::is_symlink(status)) && is_document_key(key)) {
      fs::remove(entries->path(), error);
      if (error) return std::unexpected(error);
      ++removed;
      removed_here = true;
    }
  }
  if (error) return std::unexpected(error);
  if (!prefix.empty() && (removed_here || removed > 0) && fs::is_empty(folder, error) && !error) {
    fs::remove(folder, error);
  }
  if (error) return std::unexpected(error);
  return removed;
}

}  // namespace

Count remove_app_data(const fs::path& data_dir, const std::vector<fs::path>& entries) {
  // The data directory itself may be a link the user chose; what lies in it
  // is never followed.
  std::error_code error;
  const fs::file_status status = fs::status(data_dir, error);
  if (error == std::errc::no_such_file_or_directory) return 0;
  if (error) return std::unexpected(error);
  if (!fs::is_directory(status)) return 0;

  std::uint64_t removed = 0;
  for (const fs::path& entry : entries) {
    auto one = remove_listed(data_dir, entry);
    if (!one) return one;
    removed += *one;
  }
  auto documents = remove_documents(data_dir, "", kDocumentDepth);
  if (!documents) return documents;
  return removed + *documents;
}

}  // namespace zevrindb::sdk::detail
