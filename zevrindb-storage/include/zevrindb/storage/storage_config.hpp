#pragma once

// Which storage back end keeps the settings documents, decided once at start
// from the environment.
//
// `from_env` reads every variable whatever the choice; a variable that is
// unset or not valid UTF-8 counts as absent, an empty one as present. Texts are
// kept exactly as the environment holds them (no trimming).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zevrindb/core/error.hpp"
#include "zevrindb/core/secret_string.hpp"
#include "zevrindb/core/traits/storage.hpp"

namespace zevrindb::storage {

enum class StorageBackendKind : std::uint8_t { Filesystem, Memory, S3, Zsm };

std::string_view kind_name(StorageBackendKind kind) noexcept;

struct StorageConfig {
  StorageBackendKind kind = StorageBackendKind::Filesystem;
  std::optional<std::string> data_dir;  // ZEVRINDB_DATA_DIR
  // The first of ZEVRINDB_ZSM_CONFIG, GATEWAY_CONFIG, ZSM_STORAGE_ZSMCONFIG that
  // is set. It carries the vault's keys, so it is held as a secret.
  std::optional<core::SecretString> zsm_config;
  std::optional<std::string> zsm_folder;  // ZEVRINDB_ZSM_FOLDER
  std::optional<std::string> s3_bucket;   // ZEVRINDB_S3_BUCKET
  std::optional<std::string> s3_prefix;   // ZEVRINDB_S3_PREFIX
  std::optional<std::string> s3_region;   // ZEVRINDB_S3_REGION

  // ZEVRINDB_STORAGE, lower-cased and compared exactly: "s3"; "zsm" or
  // "zevrin"; "file", "local" or "filesystem"; "memory" or "ephemeral" (with a
  // warning). Unset or empty: S3 when a bucket is set, else the vault when both
  // its configuration and folder are set, else the filesystem. Any other value
  // warns (without the value) and gives the filesystem. Never fails.
  static StorageConfig from_env();

  // Builds the chosen back end, shared by the repository, its flush task and
  // the engine. Blocking: S3 is built on a thread of its own with a private
  // run time (the vault back end on the calling thread), so call it from a
  // thread of its own, never from the asynchronous run time. Failures are
  // returned, never logged.
  std::expected<std::shared_ptr<core::StorageBackend>, core::ZevrinDbError> build() const;
};

}  // namespace zevrindb::storage
