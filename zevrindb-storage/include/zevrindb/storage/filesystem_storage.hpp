#pragma once

// The storage back end that keeps each document as one plain file under a
// root directory: a key is a relative path ("ns/profile.json"), so namespaces
// become folders and documents survive restarts. No cache, index or lock of
// its own: the file system is the store, and two writers of one key race
// (the last complete write wins).
//
// Keys never leave the root: every ".." is removed (left to right, without
// overlap) and leading "/" are dropped before the key is joined to the root.
// `list` and `delete_prefix` take a prefix as a path, not as text: "ns" and
// "ns/" name the folder ns, never ns2.
//
// A write goes to a temporary file in the document's folder that is then
// renamed over the document, so an interrupted or failed write leaves the
// previous document whole. Temporary files never show in `list`; their names
// start with `kTempPrefix`, which keys must therefore not use.
//
// Every file-system call runs on the blocking pool. Failures are Internal
// with a message naming the path and the system's error text.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "zevrindb/core/error.hpp"
#include "zevrindb/core/traits/storage.hpp"

namespace zevrindb::storage {

class FilesystemStorage final : public core::StorageBackend {
 public:
  static constexpr std::string_view kTempPrefix = ".zevrindb-tmp-";

  // Creates the root and its missing parents; an existing folder keeps its
  // content. The empty text creates nothing and maps keys relative to the
  // working directory. Fails with "Failed to create storage directory {}: {}".
  static std::expected<std::shared_ptr<FilesystemStorage>, core::ZevrinDbError> create(std::string root);

  // None when no file exists; a key that maps to a folder is an error.
  Result<std::optional<core::StorageBytes>> read(std::string key) override;
  // Creates missing folders first. A new file gets the default mode; a
  // replaced one keeps its mode.
  Result<void> write(std::string key, core::StorageBytes data) override;
  // A missing file counts as deleted; the folder stays even when emptied.
  Result<void> delete_(std::string key) override;
  // Every file at any depth below the folder the prefix maps to, relative to
  // the root with "/" separators, in no particular order. Follows links to
  // folders, visiting each folder once. A missing prefix, or one naming a
  // file, lists nothing.
  Result<std::vector<std::string>> list(std::string prefix) override;
  // Removes the one file, or the whole folder tree, that the prefix maps to;
  // a missing path succeeds. The empty prefix removes the root itself.
  Result<void> delete_prefix(std::string prefix) override;

  std::string_view backend_name() const override { return "filesystem"; }
  std::string backend_location() const override { return root_.string(); }

  const std::filesystem::path& root() const noexcept { return root_; }
  std::filesystem::path key_to_path(std::string_view key) const;

 private:
  explicit FilesystemStorage(std::filesystem::path root) : root_(std::move(root)) {}

  std::filesystem::path root_;
};

}  // namespace zevrindb::storage
