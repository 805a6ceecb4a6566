#include "zevrindb/storage/filesystem_storage.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filesystem/file_ops.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/private_folder.hpp"

namespace zevrindb::storage {

namespace fs = std::filesystem;
using core::StorageBytes;
using core::ZevrinDbError;

namespace {

constexpr std::string_view kFilesystemLogTarget = "zevrindb_storage::filesystem";

ZevrinDbError failure(std::string_view what, const fs::path& path, std::string_view text) {
  return ZevrinDbError::internal(fmt::format("{} {}: {}", what, path.string(), text));
}

ZevrinDbError write_failure(std::string_view what, const fs::path& path, const std::string& text) {
  core::logging::warn(kFilesystemLogTarget, fmt::format("{} {}", what, path.string()),
                      {core::logging::field("error", text)});
  return core::errors::StorageWrite{text};
}

std::string errno_message(int code) { return std::error_code(code, std::generic_category()).message(); }

// The file's key: its path relative to the root, "/"-separated.
std::string key_of(const fs::path& file, const fs::path& root) {
  fs::path relative = root.empty() ? file : file.lexically_relative(root);
  if (relative.empty()) relative = file;
  return detail::lossy_utf8(relative.generic_string());
}

}  // namespace

std::expected<std::shared_ptr<FilesystemStorage>, ZevrinDbError> FilesystemStorage::create(std::string root) {
  fs::path path(std::move(root));
  if (!path.empty()) {
    const std::error_code ec = core::make_private_folder(path);
    if (ec) return std::unexpected(failure("Failed to create storage directory", path, ec.message()));
  }
  core::logging::info(kFilesystemLogTarget, "Filesystem storage initialized",
                      {core::logging::field("path", path.string())});
  return std::shared_ptr<FilesystemStorage>(new FilesystemStorage(std::move(path)));
}

fs::path FilesystemStorage::key_to_path(std::string_view key) const {
  std::string cleaned;
  cleaned.reserve(key.size());
  for (std::size_t i = 0; i < key.size();) {
    if (key.compare(i, 2, "..") == 0) {
      i += 2;
    } else {
      cleaned.push_back(key[i]);
      ++i;
    }
  }
  const std::size_t start = cleaned.find_first_not_of('/');
  if (start == std::string::npos) return root_;
  return root_ / cleaned.substr(start);
}

FilesystemStorage::Result<std::optional<StorageBytes>> FilesystemStorage::read(std::string key) {
  fs::path path = key_to_path(key);
  // Named before it is awaited: GCC 12 destroys a closure built inside a
  // co_await expression twice.
  auto work = [path] { return detail::read_file(path); };
  auto content = co_await core::run_blocking(std::move(work));
  if (!content) co_return std::unexpected(failure("Failed to read", path, content.error()));
  co_return std::move(*content);
}

FilesystemStorage::Result<void> FilesystemStorage::write(std::string key, StorageBytes data) {
  fs::path path = key_to_path(key);
  // The user is told the system's reason (a full disk, a read-only folder);
  // the log keeps the path.
  auto work = [path, data = std::move(data)]() -> std::expected<void, ZevrinDbError> {
    if (path.has_parent_path()) {
      const std::error_code ec = core::make_private_folder(path.parent_path());
      if (ec) return std::unexpected(write_failure("Failed to create dir", path.parent_path(), ec.message()));
    }
    if (auto written = detail::replace_file(path, data, kTempPrefix); !written) {
      return std::unexpected(write_failure("Failed to write", path, written.error()));
    }
    return {};
  };
  auto done = co_await core::run_blocking(std::move(work));
  co_return done;
}

FilesystemStorage::Result<void> FilesystemStorage::delete_(std::string key) {
  fs::path path = key_to_path(key);
  auto work = [path]() -> std::expected<void, ZevrinDbError> {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(failure("Failed to delete", path, errno_message(errno)));
    }
    return {};
  };
  auto done = co_await core::run_blocking(std::move(work));
  co_return done;
}

FilesystemStorage::Result<std::vector<std::string>> FilesystemStorage::list(std::string prefix) {
  fs::path dir = key_to_path(prefix);
  auto work = [dir, root = root_]() -> std::expected<std::vector<std::string>, ZevrinDbError> {
    std::vector<std::string> keys;
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return keys;
    auto files = detail::walk_files(dir, kTempPrefix);
    if (!files) return std::unexpected(failure("Failed to list", dir, files.error()));
    keys.reserve(files->size());
    for (const fs::path& file : *files) keys.push_back(key_of(file, root));
    return keys;
  };
  auto keys = co_await core::run_blocking(std::move(work));
  co_return keys;
}

FilesystemStorage::Result<void> FilesystemStorage::delete_prefix(std::string prefix) {
  fs::path path = key_to_path(prefix);
  auto work = [path]() -> std::expected<void, ZevrinDbError> {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return {};
    if (S_ISREG(st.st_mode)) {
      if (::unlink(path.c_str()) != 0) {
        return std::unexpected(failure("Failed to delete file", path, errno_message(errno)));
      }
      return {};
    }
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return std::unexpected(failure("Failed to remove dir tree", path, ec.message()));
    return {};
  };
  auto done = co_await core::run_blocking(std::move(work));
  co_return done;
}

}  // namespace zevrindb::storage
