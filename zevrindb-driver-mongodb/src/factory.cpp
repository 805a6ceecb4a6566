#include "zevrindb/driver_mongodb/factory.hpp"

#include <fmt/format.h>

#include "zevrindb/core/logging.hpp"
#include "zevrindb/driver_mongodb/ca_stage.hpp"
#include "zevrindb/driver_mongodb/client.hpp"

namespace zevrindb::driver_mongodb {

using core::DbResult;
using core::ZevrinDbError;

namespace {

constexpr std::string_view kLogTarget = "zevrindb_driver_mongodb::factory";

}  // namespace

DbResult<std::unique_ptr<MongoDbDriver>> build_driver(const core::ConnectionInfo& info, const ClientLimits& limits) {
  init_mongoc();
  std::optional<StagedCa> ca;
  if (info.ssl_mode == core::SslMode::require) {
    const auto* options =
        info.advanced_options ? info.advanced_options->get_if<core::MongoDbAdvancedOptions>() : nullptr;
    if (options && options->allow_invalid_certificates == true) {
      core::logging::warn(kLogTarget,
                          "MongoDB TLS certificate verification disabled (allow_invalid_certificates) \u2014 testing "
                          "only, never use in production");
    }
    if (options && options->tls_ca_cert) {
      if (auto checked = check_ca_text(*options->tls_ca_cert); !checked) {
        return std::unexpected(std::move(checked.error()));
      }
      auto staged = StagedCa::stage(*options->tls_ca_cert);
      if (!staged) return std::unexpected(std::move(staged.error()));
      ca.emplace(std::move(*staged));
    }
  }

  auto uri = build_uri(info, limits, ca ? std::optional(ca->path()) : std::nullopt);
  if (!uri) return std::unexpected(std::move(uri.error()));
  bson_error_t error;
  mongoc_client_pool_t* pool = mongoc_client_pool_new_with_error(uri->get(), &error);
  if (pool == nullptr) {
    return std::unexpected(
        ZevrinDbError::connection("MongoDB client initialization failed (check connection parameters)"));
  }
  mongoc_client_pool_set_error_api(pool, MONGOC_ERROR_API_VERSION_2);
  auto shared = std::make_shared<const ClientPool>(pool, std::move(ca));
  return std::make_unique<MongoDbDriver>(std::move(shared), info.database.empty() ? "admin" : info.database);
}

core::DatabaseType MongoDbDriverFactory::database_type() const { return core::DatabaseType::MongoDb; }

std::string_view MongoDbDriverFactory::display_name() const { return "MongoDB"; }

std::optional<std::uint16_t> MongoDbDriverFactory::default_port() const { return 27017; }

DbResult<std::unique_ptr<core::DatabaseDriver>> MongoDbDriverFactory::create(const core::ConnectionInfo& info) const {
  auto driver = build_driver(info, ClientLimits{});
  if (!driver) return std::unexpected(std::move(driver.error()));
  return std::unique_ptr<core::DatabaseDriver>(std::move(*driver));
}

}  // namespace zevrindb::driver_mongodb
