/*
 * Keeps one factory per database kind and uses it to turn a connection record into a driver. Both
 * connects look up the factory first and go to the blocking pool only if that succeeds, so a
 * refused record never occupies a pool thread.
 */
#include "zevrindb/drivers/registry.hpp"

#include <string>
#include <utility>

#include <fmt/core.h>

#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::drivers {

namespace {
namespace logging = core::logging;
constexpr std::string_view kTarget = "zevrindb_drivers::registry";
}  // namespace

void DriverRegistry::register_(std::unique_ptr<core::DriverFactory> factory) {
  // The name and the kind are read before the factory moves into the map, which leaves this
  // pointer null. The factory must not be null on entry.
  const std::string name(factory->display_name());
  logging::info(kTarget, fmt::format("Registered driver: {}", name), {logging::field("database", name)});
  const core::DatabaseType kind = factory->database_type();
  // The replaced factory (if any) is destroyed here: the last registration wins.
  factories_.insert_or_assign(kind, std::move(factory));
}

// The pointer returned stays owned by the map. It is valid until the same kind is registered again
// or the registry is destroyed.
core::DbResult<const core::DriverFactory*> DriverRegistry::factory_for(const core::ConnectionInfo& info) const {
  if (auto checked = info.validate_mssql_auth(); !checked) return std::unexpected(std::move(checked.error()));
  const auto found = factories_.find(info.database_type);
  if (found == factories_.end()) return std::unexpected(core::errors::UnsupportedDatabase{info.database_type});
  return found->second.get();
}

std::vector<core::DatabaseType> DriverRegistry::supported_types() const {
  std::vector<core::DatabaseType> kinds;
  kinds.reserve(factories_.size());
  for (const auto& [kind, factory] : factories_) kinds.push_back(kind);
  return kinds;
}

// The body starts only when awaited and `info` is a reference, so the caller's record must live
// until the copy below is made.
DriverRegistry::Result<DriverRegistry::Driver> DriverRegistry::connect(const core::ConnectionInfo& info) const {
  auto factory = factory_for(info);
  if (!factory) co_return std::unexpected(std::move(factory.error()));
  // The pool thread owns its copy of the record: a caller that stops waiting
  // leaves the call running to its end, and the driver is then released.
  auto create = [factory = *factory, info = info] { return factory->create(info); };
  co_return co_await core::run_blocking(std::move(create));
}

DriverRegistry::Result<std::optional<DriverRegistry::Driver>> DriverRegistry::connect_read_only(
    const core::ConnectionInfo& info) const {
  auto factory = factory_for(info);
  if (!factory) co_return std::unexpected(std::move(factory.error()));
  auto create = [factory = *factory, info = info] { return factory->create_read_only(info); };
  auto created = co_await core::run_blocking(std::move(create));
  if (!created) co_return std::unexpected(std::move(created.error()));
  // An empty result is not an error: it means the kind has no read-only mode. Callers have to
  // check both the result and the optional inside it.
  if (!*created) co_return std::optional<Driver>();
  co_return std::optional<Driver>(std::move(*created));
}

}  // namespace zevrindb::drivers
