#include <fmt/format.h>

#include "config/s3_init_thread.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/storage/filesystem_storage.hpp"
#include "zevrindb/storage/memory_storage.hpp"
#include "zevrindb/storage/s3_storage.hpp"
#include "zevrindb/storage/storage_config.hpp"
#include "zevrindb/storage/zsm_storage.hpp"

namespace zevrindb::storage {
namespace {

namespace logging = core::logging;
using core::ZevrinDbError;

constexpr std::string_view kTarget = "zevrindb_storage::config";

// A kind this build does not know fails plainly instead of falling back to another store.
ZevrinDbError not_built(std::string_view which) {
  return ZevrinDbError::internal(fmt::format("{} storage back end is not built yet", which));
}

detail::BackendResult build_s3(const StorageConfig& config) {
  if (!config.s3_bucket)
    return std::unexpected(ZevrinDbError::internal("S3 storage requires ZEVRINDB_S3_BUCKET env var"));
  std::string bucket = *config.s3_bucket;
  std::string prefix = config.s3_prefix.value_or("");
  std::optional<std::string> region = config.s3_region;
  logging::info(kTarget, "Storage: initializing S3...",
                {logging::field("bucket", bucket), logging::field("prefix", prefix)});
  auto built = detail::run_on_init_thread([bucket, prefix, region]() -> boost::asio::awaitable<detail::BackendResult> {
    auto storage = co_await S3Storage::create(bucket, prefix, region);
    if (!storage) co_return std::unexpected(std::move(storage.error()));
    co_return std::shared_ptr<core::StorageBackend>(std::move(*storage));
  });
  if (!built) return built;
  logging::info(kTarget, "Storage: S3 ready");
  return built;
}

// The configuration is a secret: it reaches the back end only, never a log line.
detail::BackendResult build_zsm(const StorageConfig& config) {
  logging::info(kTarget, "Storage: initializing ZSM (Zevrin Secrets Manager)...");
  auto storage = ZsmStorage::new_sync(config.zsm_config->expose_secret(), config.zsm_folder);
  if (!storage) return std::unexpected(std::move(storage.error()));
  logging::info(kTarget, "Storage: ZSM ready");
  return std::shared_ptr<core::StorageBackend>(std::move(*storage));
}

}  // namespace

std::expected<std::shared_ptr<core::StorageBackend>, ZevrinDbError> StorageConfig::build() const {
  switch (kind) {
    case StorageBackendKind::Memory:
      logging::warn(kTarget, "Storage: ephemeral (in-memory) \u2014 data will be lost on restart");
      return std::make_shared<InMemoryStorage>();
    case StorageBackendKind::Filesystem: {
      std::string root = data_dir.value_or("./zevrindb-data");
      logging::info(kTarget, "Storage: local filesystem", {logging::field("path", root)});
      auto storage = FilesystemStorage::create(std::move(root));
      if (!storage) return std::unexpected(std::move(storage.error()));
      return std::shared_ptr<core::StorageBackend>(std::move(*storage));
    }
    case StorageBackendKind::Zsm:
      if (!zsm_config) {
        return std::unexpected(ZevrinDbError::internal(
            "ZSM storage requires ZEVRINDB_ZSM_CONFIG, GATEWAY_CONFIG, or ZSM_STORAGE_ZSMCONFIG env var"));
      }
      return build_zsm(*this);
    case StorageBackendKind::S3:
      return build_s3(*this);
  }
  return std::unexpected(not_built("Unknown"));
}

}  // namespace zevrindb::storage
