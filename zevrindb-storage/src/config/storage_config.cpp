#include "zevrindb/storage/storage_config.hpp"

#include <cstdlib>

#include "zevrindb/base/settings.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/unicode.hpp"
#include "zevrindb/core/utf8_check.hpp"

namespace zevrindb::storage {
namespace {

namespace logging = core::logging;

constexpr std::string_view kConfigLogTarget = "zevrindb_storage::config";

std::optional<std::string> env_text(base::Setting setting) {
  const char* value = base::raw(setting);
  if (value == nullptr || !core::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<core::SecretString> env_secret(base::Setting setting) {
  const char* value = base::raw(setting);
  if (value == nullptr || !core::is_valid_utf8(value)) return std::nullopt;
  return core::SecretString(value);
}

}  // namespace

std::string_view kind_name(StorageBackendKind kind) noexcept {
  switch (kind) {
    case StorageBackendKind::Filesystem:
      return "Filesystem";
    case StorageBackendKind::Memory:
      return "Memory";
    case StorageBackendKind::S3:
      return "S3";
    case StorageBackendKind::Zsm:
      return "Zsm";
  }
  return "Filesystem";
}

StorageConfig StorageConfig::from_env() {
  const std::string choice = core::unicode_lower(env_text("ZEVRINDB_STORAGE").value_or(""));

  StorageConfig config;
  config.data_dir = env_text("ZEVRINDB_DATA_DIR");
  config.zsm_config = env_secret("ZEVRINDB_ZSM_CONFIG");
  if (!config.zsm_config) config.zsm_config = env_secret("GATEWAY_CONFIG");
  if (!config.zsm_config) config.zsm_config = env_secret("ZSM_STORAGE_ZSMCONFIG");
  config.zsm_folder = env_text("ZEVRINDB_ZSM_FOLDER");
  config.s3_bucket = env_text("ZEVRINDB_S3_BUCKET");
  config.s3_prefix = env_text("ZEVRINDB_S3_PREFIX");
  config.s3_region = env_text("ZEVRINDB_S3_REGION");

  if (choice.empty()) {
    if (config.s3_bucket) {
      config.kind = StorageBackendKind::S3;
    } else if (config.zsm_config && config.zsm_folder) {
      config.kind = StorageBackendKind::Zsm;
    } else {
      config.kind = StorageBackendKind::Filesystem;
    }
  } else if (choice == "s3") {
    config.kind = StorageBackendKind::S3;
  } else if (choice == "zsm" || choice == "zevrin") {
    config.kind = StorageBackendKind::Zsm;
  } else if (choice == "file" || choice == "local" || choice == "filesystem") {
    config.kind = StorageBackendKind::Filesystem;
  } else if (choice == "memory" || choice == "ephemeral") {
    logging::warn(kConfigLogTarget, "Storage: ephemeral mode \xE2\x80\x94 data will be lost on restart");
    config.kind = StorageBackendKind::Memory;
  } else {
    // The value may be anything a user typed; it stays out of the log.
    logging::warn(kConfigLogTarget, "Unknown ZEVRINDB_STORAGE value, defaulting to local filesystem");
    config.kind = StorageBackendKind::Filesystem;
  }
  return config;
}

}  // namespace zevrindb::storage
